// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HidHandler.h"

#include <atomic>
#include <cstdint>
#include <memory>

class HidUtil;

/**
    The application's view of the controller connection: owns the HID device manager, keeps the
    connection state, the controller's firmware version and a copy of its last input report, sends
    output reports, and passes the three notifications on to the application's handler after its
    own fields are up to date.

    Everything runs on the message thread except setData, which the transfer worker calls.
*/
class HidCtrl : public HidHandler
{
public:
    HidCtrl();

    /** Creates the HID device manager for the model and looks for the controller once; false only
        when another manager is active. The handler hears nothing during this call. */
    bool initialize (HidHandler* handler, int model);

    /** A HidCtrlState: every value but HID_STATE_DISCONNECTED means a controller is held. */
    int getState() const noexcept
    {
        return m_state.load();
    }
    int getVersion() const noexcept
    {
        return m_version;
    }
    /** Where the held controller is plugged in (its bus and ports); 0 without one. */
    uint64_t getLocation() const noexcept
    {
        return m_location;
    }
    unsigned char* getData() noexcept
    {
        return m_data;
    }
    int getLength() const noexcept
    {
        return m_length;
    }

    /** Sends one output report when a controller is held; true when the system accepted it.
        Runs on the worker thread; never after finalize. */
    bool setData (unsigned char* data, unsigned int size);

    /** Stops the notifications and destroys the HID device manager; a second call does nothing. */
    void finalize();

    void removalCallBack() override;
    void matchingCallBack() override;
    void inputCallBack() override;

    virtual ~HidCtrl();

private:
    bool deviceMatching();
    int deviceVersion();
    uint64_t deviceLocation();
    unsigned int deviceInput (unsigned char* dst, unsigned int size);
    bool deviceOutput (unsigned char* data, unsigned int size);

    HidHandler* m_handler = nullptr;
    std::unique_ptr<HidUtil> m_hidUtil;
    // setData tests and updates it on the worker thread while a removal may clear it on the
    // message thread: one atomic step, so that a removal is never undone.
    std::atomic<int> m_state{ 0 };
    int m_version = 0;
    uint64_t m_location = 0;
    unsigned char m_data[256] = {};
    int m_length = 0;

    HidCtrl (const HidCtrl&) = delete;
    HidCtrl& operator= (const HidCtrl&) = delete;
};
