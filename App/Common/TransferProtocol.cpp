// SPDX-License-Identifier: GPL-3.0-or-later
#include "TransferProtocol.h"

#include <cerrno>
#include <cstring>

namespace
{
constexpr unsigned char commandStart = 0xF0;
constexpr unsigned char commandData = 0xF1;
constexpr int replyReady = 0xF8;
constexpr int replyRecordTaken = 0xF9;
constexpr int replyBlockComplete = 0xFB;
constexpr int replyComponentComplete = 0xFC;

using Outcome = TransferProtocol::Outcome;
using Wait = TransferProtocol::Transport::Wait;

// Low byte first: 300 (0x012C) is stored as 2C 01. Bits above the lowest 16 are dropped.
void putLittleEndian16 (unsigned char* where, int value)
{
    where[0] = (unsigned char) (value & 0xFF);
    where[1] = (unsigned char) ((value >> 8) & 0xFF);
}
} // namespace

// Strictly one report at a time: the next one is built only after the reply to the last has been
// judged. The outcome is filled in along the way, so an early return carries the position and
// counts reached.
TransferProtocol::Outcome TransferProtocol::run (const UpdateFileSet& files, Transport& transport,
                                                 const Timeouts& timeouts)
{
    Outcome outcome;
    // Zero when there are no records, but both components are then skipped and nothing is divided
    // by it.
    const double total = (double) (files.recordCount[0] + files.recordCount[1]);
    unsigned char report[reportLength] = {};

    transport.setProgress (0.0);

    const auto failWith = [&outcome] (Outcome::Reason reason)
    {
        outcome.result = Outcome::failed;
        outcome.reason = reason;
        return outcome;
    };

    // A report that did not go out can have no reply: the transfer has failed, whatever the wait.
    const auto exchange = [&] (int timeoutMs, int& code, int& value)
    {
        transport.setPosition (outcome);

        if (! transport.send (report))
        {
            // Read at once, before another call can overwrite errno. The reason stays none here,
            // which exchangeFailure turns into sendFailed.
            outcome.error = errno;
            return false;
        }

        switch (transport.waitForReply (timeoutMs, code, value))
        {
            case Wait::reply:
                outcome.code = code;
                outcome.value = value;
                return true;
            case Wait::timedOut:
                outcome.reason = Outcome::noReply;
                outcome.timeoutMs = timeoutMs;
                break;
            case Wait::removed:
                outcome.reason = Outcome::removed;
                break;
            case Wait::stopped:
                // Only the result is set: stopping is no failure and has no reason.
                outcome.result = Outcome::stopped;
                break;
        }

        return false;
    };

    const auto exchangeFailure = [&]
    {
        if (outcome.result == Outcome::stopped)
            return outcome;

        return failWith (outcome.reason == Outcome::none ? Outcome::sendFailed : outcome.reason);
    };

    // Index 0 is MAIN and 1 is USB; the protocol numbers them 1 and 2. A component without records
    // gets no start command.
    for (int j = 0; j < 2; ++j)
    {
        const int count = files.recordCount[j];

        if (count == 0)
            continue;

        outcome.component = j + 1;
        outcome.record = -1;
        outcome.block = -1;

        // Clears what the previous component's last data report left behind, since the start
        // command fills only the first four bytes.
        std::memset (report, 0, sizeof (report));
        report[0] = commandStart;
        report[1] = (unsigned char) (j + 1);
        putLittleEndian16 (report + 2, count);

        int code = 0, value = 0;

        if (! exchange (timeouts.afterStartCommand, code, value))
            return exchangeFailure();

        // The value of the ready reply is the block size in records, and the division below needs
        // it to be nonzero.
        if (code != replyReady || value == 0)
            return failWith (Outcome::wrongReply);

        const int blockSize = value;
        // Rounded up so that a short last block counts: 100 records in blocks of 32 give 131 / 32
        // = 4 blocks, the last with 4 records.
        const int blocks = (count + blockSize - 1) / blockSize;
        bool componentDone = false;

        for (int i = 0; i < blocks && ! componentDone; ++i)
        {
            // No increment here: k moves on only when the controller has acknowledged the record,
            // so a repeat request runs the body again with the same k.
            for (int k = 0; k < blockSize;)
            {
                transport.setProgress ((double) (outcome.acknowledged[0] + outcome.acknowledged[1] + j) / total);

                // The record's index in the whole component: with blocks of 32, i = 2 and k = 5
                // give record 69.
                const int n = i * blockSize + k;
                const bool lastOfComponent = n == count - 1;
                const bool lastOfBlock = k == blockSize - 1;
                outcome.record = n;
                outcome.block = i;

                // The controller takes as long as it needs to finish a block or a component.
                const int timeout = (lastOfComponent || lastOfBlock) ? -1 : timeouts.withinBlock;

                report[0] = commandData;
                report[1] = (unsigned char) (j + 1);
                // The index sent counts from 1 and starts again in each block, unlike n. The CRC
                // at byte 30 covers the record's bytes only, not the command, component or index
                // before them.
                putLittleEndian16 (report + 2, k + 1);
                std::memcpy (report + 4, files.getRecord (j, n), UpdateFileSet::recordLength);
                putLittleEndian16 (report + 30, UpdateFileSet::calcCRC (report + 4, UpdateFileSet::recordLength));

                if (! exchange (timeout, code, value))
                    return exchangeFailure();

                if (lastOfComponent || lastOfBlock)
                {
                    // A record that ends both its block and the component must get the component
                    // reply. The reply's value is not looked at here.
                    if (code != (lastOfComponent ? replyComponentComplete : replyBlockComplete))
                        return failWith (Outcome::wrongReply);

                    ++outcome.acknowledged[j];
                    componentDone = lastOfComponent;
                    // k is not advanced on this path, so the break is what ends the block;
                    // componentDone then ends the outer loop.
                    break;
                }

                if (code != replyRecordTaken)
                    return failWith (Outcome::wrongReply);

                // Any other index asks for the same record again.
                if (value == k + 1)
                {
                    // With k = 4 the index sent is 5: a reply value of 5 goes on to k = 5, while 4
                    // or 6 leaves k alone and the same record goes out again.
                    ++outcome.acknowledged[j];
                    ++k;
                }
            }
        }
    }

    // Also reached when neither component has records: the outcome is then complete with nothing
    // sent.
    outcome.result = Outcome::complete;
    return outcome;
}
