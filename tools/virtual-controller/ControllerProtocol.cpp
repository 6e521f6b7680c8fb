// SPDX-License-Identifier: GPL-3.0-or-later
#include "ControllerProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

// Plays the device end of a firmware transfer as a state machine that does no I/O. handleReport
// numbers each output report, looks up the faults set for that number, advances the transfer and
// returns what the transport has to queue, delay or fail. A 0xF0 report resets one component and
// opens it; 0xF1 records then fill its image in order until the announced count is reached. A
// fault has to be added before its report arrives, as the lookup happens once per report. The
// parse functions at the end turn command-line text into such faults.
ControllerProtocol::ControllerProtocol (int blockSize, int replyDelayMs)
    : m_blockSize (blockSize)
    , m_replyDelayMs (replyDelayMs)
{
}

void ControllerProtocol::addFault (int reportNumber, Fault fault)
{
    // Several faults may share a report number: they are kept and later applied in the order they
    // were added.
    m_faults.emplace (reportNumber, std::move (fault));
}

void ControllerProtocol::setReplyDelay (int milliseconds)
{
    m_replyDelayMs = milliseconds;
}

ControllerProtocol::Component ControllerProtocol::getComponent (int component) const
{
    return component == 1 || component == 2 ? m_components[component - 1] : Component();
}

std::string ControllerProtocol::describe() const
{
    std::ostringstream text;
    text << m_reports.size() << " reports, " << m_errors << " errors";

    for (int c = 1; c <= 2; ++c)
    {
        const auto& component = m_components[c - 1];
        char sum[8];
        // The sum covers the whole image, so while records are missing it includes their 0xFF
        // filler.
        std::snprintf (sum, sizeof (sum), "0x%04x", crc (component.image.data(), component.image.size()));
        text << "; component " << c << ": " << component.recordsReceived << "/" << component.recordCount << " records"
             << (component.complete ? ", complete" : ", incomplete") << ", CRC " << sum;
    }

    return text.str();
}

// Works bit by bit from the top, starting at 0, so no data gives 0. For the single byte 0x01 the
// sum starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth drops the top bit and
// leaves 0x1021.
uint16_t ControllerProtocol::crc (const uint8_t* data, size_t length)
{
    uint16_t sum = 0;

    for (size_t i = 0; i < length; ++i)
    {
        sum ^= (uint16_t) (data[i] << 8);

        for (int bit = 0; bit < 8; ++bit)
            sum = (uint16_t) ((sum & 0x8000) != 0 ? (sum << 1) ^ 0x1021 : sum << 1);
    }

    return sum;
}

std::vector<uint8_t> ControllerProtocol::makeReply (int code, int value)
{
    std::vector<uint8_t> report (reportSize, 0);
    report[0] = (uint8_t) code;
    // Low byte first: 300 (0x012C) is sent as 0x2C, 0x01. Byte 1 stays 0.
    report[2] = (uint8_t) (value & 0xFF);
    report[3] = (uint8_t) ((value >> 8) & 0xFF);
    return report;
}

ControllerProtocol::Response ControllerProtocol::handleReport (const std::vector<uint8_t>& report)
{
    // Stored before any check, so malformed and unanswered reports count too when faults are
    // matched by number.
    m_reports.push_back (report);
    const int number = (int) m_reports.size();

    Response response;
    bool refuseRecord = false;
    int forcedIndex = 0;
    int forcedCode = -1;
    int replies = 1;
    const auto faults = m_faults.equal_range (number);

    for (auto iter = faults.first; iter != faults.second; ++iter)
    {
        const auto& fault = iter->second;

        switch (fault.kind)
        {
            case Fault::wrongCode:
                forcedCode = fault.value & 0xFF;
                break;
            case Fault::wrongIndex:
                refuseRecord = true;
                forcedIndex = fault.value;
                break;
            case Fault::silence:
                m_silent = true;
                break;
            case Fault::inputFirst:
                response.inputs.push_back (fault.input);
                break;
            case Fault::replyTwice:
                replies = 2;
                break;
            case Fault::unplug:
            case Fault::vanish:
            case Fault::replug:
                response.disconnect = fault.kind;
                // Leaves before the report is interpreted: the transfer state and error count stay
                // as they were, though inputs from faults added earlier for this report are still
                // delivered.
                return response;
            case Fault::stall:
                // At least 1, because a stallMs of 0 tells the transport that there is no stall.
                response.stallMs = std::max (fault.value, 1);
                return response;
        }
    }

    int code = 0;
    int value = 0;

    // Tested first so that the record is neither stored nor counted as an error, and the expected
    // index stays put for a repeat. The size test precedes report[0], which an empty report does
    // not have.
    if (refuseRecord && report.size() == reportSize && report[0] == 0xF1)
    {
        code = 0xF9;
        value = forcedIndex;
    }
    else if (report.size() != reportSize)
    {
        ++m_errors;
        return response;
    }
    else if (report[0] == 0xF0)
    {
        const int component = report[1];

        if (component != 1 && component != 2)
        {
            ++m_errors;
            return response;
        }

        auto& target = m_components[component - 1];
        // A repeated start throws away what this component had received; the other component keeps
        // its data.
        target = Component();
        target.recordCount = report[2] | (report[3] << 8);
        // Sized for every announced record up front. While a component is active m_nextRecord is
        // below recordCount, so the copy further down stays inside the image.
        target.image.assign ((size_t) target.recordCount * recordSize, 0xFF);
        // With no records to wait for, the component must not become active: the first record
        // would move m_nextRecord to 1, past a count of 0.
        target.complete = target.recordCount == 0;
        m_activeComponent = target.complete ? 0 : component;
        m_nextRecord = 0;
        m_expectedIndex = 1;

        code = 0xF8;
        value = m_blockSize;
    }
    else if (report[0] == 0xF1 && m_activeComponent != 0 && report[1] == m_activeComponent)
    {
        auto& target = m_components[m_activeComponent - 1];
        const int index = report[2] | (report[3] << 8);
        const int sum = report[30] | (report[31] << 8);

        // The sum covers the 26 bytes at offsets 4 to 29; the two bytes after them carry it, low
        // byte first.
        if (index != m_expectedIndex || sum != crc (report.data() + 4, recordSize))
        {
            // Not taken: the host sends the same record again when the index it reads differs.
            ++m_errors;
            code = 0xF9;
            value = m_expectedIndex - 1;
        }
        else
        {
            std::copy (report.begin() + 4, report.begin() + 4 + recordSize,
                       target.image.begin() + (long) m_nextRecord * recordSize);
            ++target.recordsReceived;
            ++m_nextRecord;
            value = index;

            // Tested before the block end, so a last record that also fills a block gets 0xFC, not
            // 0xFB. With blocks of 16 and 20 records, record 16 is answered with 0xFB, the next
            // four carry indexes 1 to 4, and the last gets 0xFC.
            if (m_nextRecord == target.recordCount)
            {
                target.complete = true;
                m_activeComponent = 0;
                code = 0xFC;
            }
            else if (index == m_blockSize)
            {
                m_expectedIndex = 1;
                code = 0xFB;
            }
            else
            {
                ++m_expectedIndex;
                code = 0xF9;
            }
        }
    }
    else
    {
        ++m_errors;
        return response;
    }

    if (forcedCode >= 0)
        code = forcedCode;

    // Silence only suppresses the replies; records are still checked and stored above.
    for (int i = 0; i < replies && ! m_silent; ++i)
        response.replies.push_back (makeReply (code, value));

    response.replyDelayMs = m_replyDelayMs;
    return response;
}

//==============================================================================
std::optional<long> parseControllerNumber (const std::string& text)
{
    // strtol would read an empty text as 0 with nothing left over, and it would pass as a number.
    if (text.empty())
        return std::nullopt;

    char* end = nullptr;
    // strtol does not clear errno on success, so an older error would look like an overflow here.
    errno = 0;
    const long value = std::strtol (text.c_str(), &end, 0);

    if (errno != 0 || *end != '\0')
        return std::nullopt;

    return value;
}

std::optional<std::pair<int, Fault>> parseFault (const std::string& setting)
{
    const auto equals = setting.find ('=');

    if (equals == std::string::npos)
        return std::nullopt;

    const auto key = setting.substr (0, equals);
    const auto value = setting.substr (equals + 1);

    if (key == "wrong-code" || key == "wrong-index" || key == "stall")
    {
        const auto colon = value.find (':');

        if (colon == std::string::npos)
            return std::nullopt;

        const auto reportNumber = parseControllerNumber (value.substr (0, colon));
        const auto faultValue = parseControllerNumber (value.substr (colon + 1));

        if (! reportNumber || ! faultValue)
            return std::nullopt;

        const auto kind = key == "wrong-code"    ? Fault::wrongCode
                          : key == "wrong-index" ? Fault::wrongIndex
                                                 : Fault::stall;
        return std::make_pair ((int) *reportNumber, Fault{ kind, (int) *faultValue });
    }

    // inputFirst and replyTwice have no text form; only addFault can set them.
    const std::map<std::string, Fault::Kind> kinds = {
        { "silence", Fault::silence },
        { "unplug", Fault::unplug },
        { "vanish", Fault::vanish },
        { "replug", Fault::replug },
    };
    const auto kind = kinds.find (key);
    const auto reportNumber = parseControllerNumber (value);

    // Reports are counted from 1, so a fault at 0 or below could not fire.
    if (kind == kinds.end() || ! reportNumber || *reportNumber <= 0)
        return std::nullopt;

    return std::make_pair ((int) *reportNumber, Fault{ kind->second });
}
