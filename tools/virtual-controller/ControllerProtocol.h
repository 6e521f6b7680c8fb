// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/** A misbehaviour, triggered by the controller's Nth output report (counted from 1, over its life). */
struct Fault
{
    enum Kind
    {
        wrongCode,  // the reply carries value as its code
        wrongIndex, // the record is not taken, and 0xF9 carries value as its index
        silence,    // from this report on, nothing is answered
        unplug,     // no reply; the controller is unplugged
        vanish,     // no reply; the controller is unplugged and no udev event tells of it
        replug,     // no reply; the controller is unplugged and plugged in again as a new node
        inputFirst, // input goes out as an input report of its own just before the reply
        replyTwice, // the reply goes out twice, the second answering no report
        stall       // the write does not return for value ms, then fails with ETIMEDOUT, the report
                    // not taken: a controller that stops taking reports, where usbhid gives up after 5 s
    };

    Kind kind;
    int value = 0;
    std::vector<uint8_t> input = {};
};

/**
    The controller's side of the firmware transfer, whatever carries its reports: it answers each
    output report, checks the index and the CRC of every record, keeps what it received of each
    component, and plays the faults it was given.

    Not thread-safe: its owner serialises the calls.
*/
class ControllerProtocol
{
public:
    static constexpr int reportSize = 32;
    static constexpr int recordSize = 26;

    struct Component
    {
        int recordCount = 0;        // from the start command
        int recordsReceived = 0;    // taken in order with a good index and CRC
        std::vector<uint8_t> image; // recordCount * 26 bytes, 0xFF where nothing arrived yet
        bool complete = false;
    };

    /** What the transport does about one output report, in this order. */
    struct Response
    {
        std::vector<std::vector<uint8_t>> inputs;  // input reports to queue at once
        std::vector<std::vector<uint8_t>> replies; // to queue replyDelayMs later, at once for 0
        int replyDelayMs = 0;
        std::optional<Fault::Kind> disconnect = {}; // unplug, vanish or replug; then there is no reply
        int stallMs = 0; // the write returns this much later, and fails; then there is no reply
    };

    /** blockSize is the block size announced after a start command. */
    explicit ControllerProtocol (int blockSize = 16, int replyDelayMs = 0);

    /** Adds a misbehaviour; see Fault. */
    void addFault (int reportNumber, Fault fault);
    void setReplyDelay (int milliseconds);

    /** Takes one output report as the controller receives it (without a report number). */
    Response handleReport (const std::vector<uint8_t>& report);

    /** Every output report received, in order. */
    const std::vector<std::vector<uint8_t>>& getReports() const noexcept
    {
        return m_reports;
    }

    /** Records with a wrong index or CRC, and reports that fit nowhere in the protocol. */
    int getErrorCount() const noexcept
    {
        return m_errors;
    }

    /** Component 1 (MAIN) or 2 (USB); an empty one for any other number. */
    Component getComponent (int component) const;

    /** What arrived, e.g. "17 reports, 0 errors; component 1: 10/10 records, complete, CRC 0x1234; ...". */
    std::string describe() const;

    /** CRC-16/XMODEM, as the records carry it. */
    static uint16_t crc (const uint8_t* data, size_t length);

private:
    static std::vector<uint8_t> makeReply (int code, int value);

    int m_blockSize;
    int m_replyDelayMs;

    std::multimap<int, Fault> m_faults;
    bool m_silent = false;

    std::vector<std::vector<uint8_t>> m_reports;
    int m_errors = 0;

    Component m_components[2];
    int m_activeComponent = 0; // 1 or 2 between a start command and the component's last record
    int m_nextRecord = 0;
    int m_expectedIndex = 1;
};

/** A whole text as a number in C's notation (42, 0x2a, 052). */
std::optional<long> parseControllerNumber (const std::string& text);

/**
    A misbehaviour as the controller programs take it on their command lines, with the number of
    the report that triggers it: "wrong-code=N:CODE", "wrong-index=N:INDEX", "silence=N",
    "unplug=N", "vanish=N", "replug=N" or "stall=N:MS".
*/
std::optional<std::pair<int, Fault>> parseFault (const std::string& setting);
