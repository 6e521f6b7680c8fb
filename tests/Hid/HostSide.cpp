// SPDX-License-Identifier: GPL-3.0-or-later
#include "HostSide.h"

#include "Common/UpdateFiles.h"
#include "HidTestSupport.h"

namespace
{
// Plays the sender in a firmware transfer: it starts a component, then sends its records one at a
// time and lets each reply decide the next step. Inputs are queued by the callback and taken out
// by nextInput(), which runs the message loop while it waits; exchange() is one send followed by
// one such wait. open() must succeed before anything is sent.
constexpr int recordSize = 26;
} // namespace

HostSide::~HostSide()
{
    m_ctrl.finalize();
}

bool HostSide::open (int model, int timeoutMs)
{
    if (! m_ctrl.initialize (this, model))
        return false;

    // A controller already there causes no matching notice, so the state is asked first. With a
    // time-out of 0 there is no wait.
    return m_ctrl.getState() != 0 || (timeoutMs > 0 && runUntil ([this] { return matchings > 0; }, timeoutMs));
}

std::optional<std::vector<uint8_t>> HostSide::exchange (const std::vector<uint8_t>& report, int timeoutMs)
{
    auto bytes = report;

    if (! m_ctrl.setData (bytes.data(), (unsigned int) bytes.size()))
        return std::nullopt;

    return nextInput (timeoutMs);
}

std::optional<std::vector<uint8_t>> HostSide::nextInput (int timeoutMs)
{
    const int removalsBefore = removals;

    // Only a removal during this wait ends it, and an input already queued is still returned
    // first.
    if (! runUntil ([&] { return ! m_inputs.empty() || removals != removalsBefore; }, timeoutMs) || m_inputs.empty())
        return std::nullopt;

    auto input = m_inputs.front();
    m_inputs.pop_front();
    return input;
}

std::vector<uint8_t> HostSide::startCommand (int component, int recordCount)
{
    std::vector<uint8_t> report (32, 0);
    report[0] = 0xF0;
    report[1] = (uint8_t) component;
    // Low byte first: 300 records go out as 0x2C, 0x01.
    report[2] = (uint8_t) (recordCount & 0xFF);
    report[3] = (uint8_t) (recordCount >> 8);
    return report;
}

std::vector<uint8_t> HostSide::dataReport (int component, int index, const uint8_t* record)
{
    std::vector<uint8_t> report (32, 0);
    report[0] = 0xF1;
    report[1] = (uint8_t) component;
    report[2] = (uint8_t) (index & 0xFF);
    report[3] = (uint8_t) (index >> 8);
    std::copy (record, record + recordSize, report.begin() + 4);
    const auto crc = UpdateFileSet::calcCRC (record, recordSize);
    report[30] = (uint8_t) (crc & 0xFF);
    report[31] = (uint8_t) (crc >> 8);
    return report;
}

bool HostSide::sendComponent (int component, const std::vector<uint8_t>& records)
{
    const int count = (int) records.size() / recordSize;
    const auto ready = exchange (startCommand (component, count));

    if (! ready || (*ready)[0] != 0xF8)
        return false;

    const int blockSize = (*ready)[2] | ((*ready)[3] << 8);

    if (blockSize == 0)
        return false;

    for (int n = 0; n < count;)
    {
        // The index starts at 1 in each block: with blocks of 4, records 0 to 4 get 1, 2, 3, 4, 1.
        const int index = n % blockSize + 1;
        const auto reply = exchange (dataReport (component, index, records.data() + (size_t) n * recordSize));

        if (! reply)
            return false;

        const int code = (*reply)[0];
        const int value = (*reply)[2] | ((*reply)[3] << 8);

        // Tested before the end of a block, because a last record that also fills its block is
        // answered with 0xFC, not 0xFB.
        if (n == count - 1)
            return code == 0xFC;

        // Within a block, 0xF9 with another index leaves n alone, so the same record is sent
        // again.
        if (index == blockSize)
        {
            if (code != 0xFB)
                return false;

            ++n;
        }
        else if (code != 0xF9)
            return false;
        else if (value == index)
            ++n;
    }

    // Reached only when there are no records, since the last record returns from inside the loop.
    return false;
}

std::vector<uint8_t> HostSide::makeRecords (int component, int count)
{
    std::vector<uint8_t> records ((size_t) count * recordSize);

    for (size_t i = 0; i < records.size(); ++i)
        records[i] = (uint8_t) (component * 31 + i * 7 + i / recordSize);

    return records;
}

void HostSide::removalCallBack()
{
    ++removals;
}

void HostSide::matchingCallBack()
{
    ++matchings;
}

void HostSide::inputCallBack()
{
    // Copied at once, so each queued input keeps its bytes when the next report arrives.
    m_inputs.emplace_back (m_ctrl.getData(), m_ctrl.getData() + m_ctrl.getLength());
}
