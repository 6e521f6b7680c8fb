// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzTargets.h"

#include "Common/TransferProtocol.h"
#include "Common/UpdateFiles.h"
#include "Loader/ImageLoader.h"
#include "Loader/TxtLoader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}
} // namespace

void fuzzUpdateFile (const uint8_t* data, size_t size)
{
    if (size == 0)
        return;

    const auto model = (ModelId) (MODEL_A7 + data[0] % 3);
    const int component = (data[0] / 3) % 2;
    const char* name = UpdateFileSet::getFileName (model, component);

    // The program reads its update files beside its executable.
    const auto file = UpdateFileSet::getDirectory().getChildFile (name);
    require (file.replaceWithData (data + 1, size - 1));

    int version = -2;
    const int count = UpdateFileSet::checkUPD (UpdateFileSet::getDirectory(), name,
                                               UpdateFileSet::getMagic (model, component), &version);

    // A count of records never promises more bytes than the file holds.
    require (count >= 0 && (size_t) count * 26 <= size - 1);
    require (count == 0 || version >= 0);
}

void fuzzTextResource (const uint8_t* data, size_t size)
{
    if (size == 0)
        return;

    const FlgTable sections[] = { FLG_NONE, FLG_FONT_MAC, FLG_LANG, FLG_STR };
    const auto section = sections[data[0] % 4];

    // A copy of exactly the resource's length, so that a read past it is caught.
    std::vector<char> resource (data + 1, data + size);
    const char* pointer = resource.data();
    const int length = (int) resource.size();

    juce::String output[40];
    TxtLoader::Load (&pointer, &length, section, output, 40);
}

void fuzzBmp (const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes (data, data + size);
    bytes.insert (bytes.begin(), { 'B', 'M' });

    std::unique_ptr<juce::Image> image (ImageLoader::decode (bytes.data(), (int) bytes.size()));

    if (image != nullptr)
        require (image->isValid() && image->getWidth() > 0 && image->getHeight() > 0);

    // The cache keeps every decoded image until told otherwise.
    juce::ImageCache::releaseUnusedImages();
}

//==============================================================================
namespace
{
// The script's steps, one byte each, some with a value byte after them. Past its end the
// controller answers as a good one does.
enum Step
{
    stepGood,      // the answer a good controller gives
    stepReady,     // 0xF8 with the next byte as the block size
    stepTaken,     // 0xF9 with the next byte as the index
    stepBlockDone, // 0xFB
    stepDone,      // 0xFC
    stepOther,     // the next byte as the code, the one after as the value
    stepSilence,   // no answer within the time-out
    stepRemoved,   // the controller goes away
    stepSendFails, // the report does not go out
    stepCount
};

class ScriptedController : public TransferProtocol::Transport
{
public:
    ScriptedController (const uint8_t* script, size_t size)
        : m_script (script)
        , m_size (size)
    {
    }

    struct Exchange
    {
        std::vector<unsigned char> report;
        int code, value;
    };

    bool send (const unsigned char* report) override
    {
        require (! m_ended);
        require (! m_awaitingReply); // one report, then its reply
        m_last.assign (report, report + TransferProtocol::reportLength);

        if (peek() == stepSendFails)
        {
            ++m_position;
            m_ended = true;
            errno = ENODEV;
            return false;
        }

        m_awaitingReply = true;
        return true;
    }

    Wait waitForReply (int, int& code, int& value) override
    {
        require (! m_ended && m_awaitingReply);
        m_awaitingReply = false;
        const int step = peek();
        m_position += m_position < m_size ? 1 : 0;

        switch (step)
        {
            case stepReady:
                code = 0xF8;
                value = next();
                break;
            case stepTaken:
                code = 0xF9;
                value = next();
                break;
            case stepBlockDone:
                code = 0xFB;
                value = 0;
                break;
            case stepDone:
                code = 0xFC;
                value = 0;
                break;
            case stepOther:
                code = next();
                value = next();
                break;
            case stepSilence:
                return Wait::timedOut;
            case stepRemoved:
                m_ended = true;
                return Wait::removed;
            default:
                goodAnswer (code, value);
                break;
        }

        m_log.push_back ({ m_last, code, value });
        return Wait::reply;
    }

    void setProgress (double progress) override
    {
        require (progress >= m_progress && progress <= 1.0);
        m_progress = progress;
    }

    const std::vector<Exchange>& getLog() const noexcept
    {
        return m_log;
    }

private:
    int peek() const
    {
        return m_position < m_size ? m_script[m_position] % stepCount : stepGood;
    }

    int next()
    {
        return m_position < m_size ? m_script[m_position++] : 0;
    }

    // A good controller's answer to the report just sent, with a block size of 3.
    void goodAnswer (int& code, int& value)
    {
        value = 0;

        if (m_last[0] == 0xF0)
        {
            m_goodCount = m_last[2] | (m_last[3] << 8);
            m_goodNext = 0;
            code = 0xF8;
            value = 3;
            return;
        }

        const int index = m_last[2] | (m_last[3] << 8);
        ++m_goodNext;
        code = m_goodNext >= m_goodCount ? 0xFC : index >= 3 ? 0xFB : 0xF9;
        value = index;
    }

    const uint8_t* m_script;
    size_t m_size;
    size_t m_position = 0;
    std::vector<unsigned char> m_last;
    std::vector<Exchange> m_log;
    bool m_awaitingReply = false;
    bool m_ended = false;
    double m_progress = 0.0;
    int m_goodCount = 0;
    int m_goodNext = 0;
};

// Replays the exchanges: each component with records was started with its count, then got every
// record in order, with its own bytes, index and CRC, and the right answer at each block's end.
bool arrivedWhole (const UpdateFileSet& files, const std::vector<ScriptedController::Exchange>& log)
{
    size_t i = 0;

    for (int j = 0; j < 2; ++j)
    {
        const int count = files.recordCount[j];

        if (count == 0)
            continue;

        if (i >= log.size() || log[i].report[0] != 0xF0 || log[i].report[1] != j + 1
            || (log[i].report[2] | (log[i].report[3] << 8)) != count || log[i].code != 0xF8 || log[i].value == 0)
            return false;

        const int blockSize = log[i++].value;

        for (int n = 0; n < count;)
        {
            if (i >= log.size())
                return false;

            const auto& exchange = log[i++];
            const auto& report = exchange.report;
            const int index = n % blockSize + 1;
            const auto crc = UpdateFileSet::calcCRC (report.data() + 4, UpdateFileSet::recordLength);

            if (report[0] != 0xF1 || report[1] != j + 1 || (report[2] | (report[3] << 8)) != index
                || std::memcmp (report.data() + 4, files.getRecord (j, n), UpdateFileSet::recordLength) != 0
                || (report[30] | (report[31] << 8)) != crc)
                return false;

            const bool lastOfComponent = n == count - 1;
            const bool lastOfBlock = index == blockSize;

            if (lastOfComponent || lastOfBlock)
            {
                if (exchange.code != (lastOfComponent ? 0xFC : 0xFB))
                    return false;

                ++n;
            }
            else if (exchange.code == 0xF9 && exchange.value == index)
            {
                ++n;
            }
            else if (exchange.code != 0xF9)
            {
                return false;
            }
        }
    }

    return i == log.size();
}
} // namespace

void fuzzTransfer (const uint8_t* data, size_t size)
{
    if (size < 2)
        return;

    // Records whose bytes differ from one to the next, so that a record sent in the wrong place shows.
    UpdateFileSet files;
    files.model = MODEL_A7;
    files.version = 123;

    for (int j = 0; j < 2; ++j)
    {
        files.recordCount[j] = data[j] % 8;
        files.records[j].resize ((size_t) files.recordCount[j] * UpdateFileSet::recordLength);

        for (size_t b = 0; b < files.records[j].size(); ++b)
            files.records[j][b] = (juce::uint8) (b * 7 + j * 101);
    }

    ScriptedController controller (data + 2, size - 2);
    const auto outcome = TransferProtocol::run (files, controller, {});
    using Outcome = TransferProtocol::Outcome;

    if (outcome.result == Outcome::complete)
    {
        require (arrivedWhole (files, controller.getLog()));
        require (outcome.acknowledged[0] == files.recordCount[0] && outcome.acknowledged[1] == files.recordCount[1]);
    }
    else
    {
        require (outcome.result == Outcome::failed && outcome.reason != Outcome::none);
        require (! outcome.describeReason().isEmpty());
    }
}
