// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Common/HidCtrl.h"

#include <deque>
#include <optional>
#include <vector>

/**
    The host's side of the firmware transfer, for testing the virtual controller through the real
    HID path: it sends through HidCtrl and collects the replies on the message loop, which it runs
    while it waits. Everything runs on the message thread.
*/
class HostSide : public HidHandler
{
public:
    ~HostSide();

    /** Starts HidCtrl for the model; true when a controller is held, at once or within the time-out. */
    bool open (int model, int timeoutMs = 0);

    HidCtrl& getCtrl() noexcept
    {
        return m_ctrl;
    }

    /** Sends one 32-byte report and waits for the next input report; nullopt when the controller
        went or nothing came in time. */
    std::optional<std::vector<uint8_t>> exchange (const std::vector<uint8_t>& report, int timeoutMs = 20000);

    /** Waits for the next input report without sending. */
    std::optional<std::vector<uint8_t>> nextInput (int timeoutMs = 20000);

    static std::vector<uint8_t> startCommand (int component, int recordCount);
    static std::vector<uint8_t> dataReport (int component, int index, const uint8_t* record);

    /** Sends a component's 26-byte records in the blocks the controller asks for; true when every
        reply was the one expected and 0xFC came last. */
    bool sendComponent (int component, const std::vector<uint8_t>& records);

    /** Records whose bytes follow from their number, for checking what arrived. */
    static std::vector<uint8_t> makeRecords (int component, int count);

    int removals = 0;
    int matchings = 0;

private:
    void removalCallBack() override;
    void matchingCallBack() override;
    void inputCallBack() override;

    HidCtrl m_ctrl;
    std::deque<std::vector<uint8_t>> m_inputs;
};
