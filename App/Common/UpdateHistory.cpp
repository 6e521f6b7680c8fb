// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateHistory.h"

#include "ProgramVersion.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// Indexed by ModelId, so the order must follow the model ids; modelName() keeps the index in
// range.
const char* const modelNames[] = { "none", "QRX-A7", "QRX-R5", "QRX-NOVA" };
const char* const componentNames[] = { "none", "MAIN", "USB" };

// Versions are 100 * major + minor: 105 becomes "1.05", and a negative one, meaning unknown,
// becomes "none".
juce::String versionText (int version)
{
    return version < 0 ? juce::String ("none") : juce::String::formatted ("%d.%02d", version / 100, version % 100);
}

// Whole seconds in UTC; the milliseconds are cut off. gmtime_r fills a local structure, so threads
// do not share a result.
juce::String utcText (juce::Time time)
{
    const auto seconds = (time_t) (time.toMilliseconds() / 1000);
    std::tm parts{};
    char text[32] = {};
    gmtime_r (&seconds, &parts);
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Backslashes are doubled first. In the other order, the backslash put before a quote would be
// doubled too, and the quote would end the text early.
juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// HOME counts only when it is an absolute path; otherwise the user's password entry decides. Empty
// when neither gives a folder.
juce::String homeDirectory()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return juce::String::fromUTF8 (home);

    if (const auto* entry = getpwuid (getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return juce::String::fromUTF8 (entry->pw_dir);

    return {};
}

const char* modelName (ModelId model)
{
    return modelNames[model >= MODEL_NONE && model <= MODEL_NOVA ? model : MODEL_NONE];
}
} // namespace

// Builds one line of space-separated key=value fields. Only the reason can contain spaces from its
// text, so it alone is quoted.
juce::String UpdateHistory::formatLine (const Entry& entry)
{
    using Outcome = TransferProtocol::Outcome;
    const auto& outcome = entry.outcome;
    // Indexed by Outcome::Result, so the order must match that enum; a stopped transfer is written
    // as "quit".
    const char* results[] = { "complete", "failed", "quit" };

    juce::String line;
    line << "time=" << utcText (entry.time) << " program=" << programVersion << " model=" << modelName (entry.model)
         << " controller=" << versionText (entry.deviceVersion) << " update=" << versionText (entry.updateVersion)
         << " main_records=" << entry.recordCount[0] << " usb_records=" << entry.recordCount[1]
         << " result=" << results[outcome.result];

    // The place is given only for a transfer that ended early, and only once a component was
    // begun.
    if (outcome.result != Outcome::complete && outcome.component != 0)
    {
        line << " component=" << componentNames[outcome.component == COMPONENT_USB ? 2 : 1];
        // An index of -1 means that the start command was the last report tried, so it is written
        // as "start".
        line << " record=" << (outcome.record < 0 ? juce::String ("start") : juce::String (outcome.record));

        if (outcome.block >= 0)
            line << " block=" << outcome.block;
    }

    line << " acknowledged=" << outcome.acknowledged[0] << "+" << outcome.acknowledged[1];

    if (outcome.reason != Outcome::none)
        line << " reason=" << quoted (outcome.describeReason());

    return line;
}

// The attempt field repeats the time text of the line that formatLine() made for the same entry,
// which is what ties the two lines together.
juce::String UpdateHistory::formatAfterLine (juce::Time time, const Entry& attempt, int afterVersion)
{
    juce::String line;
    line << "time=" << utcText (time) << " program=" << programVersion << " model=" << modelName (attempt.model)
         << " attempt=" << utcText (attempt.time) << " update=" << versionText (attempt.updateVersion)
         << " after=" << versionText (afterVersion);
    return line;
}

// Returns an empty File when no base folder can be found; append() turns that into an error.
juce::File UpdateHistory::getFile()
{
    // An XDG base directory that is not absolute is to be ignored.
    juce::String state;

    if (const char* value = std::getenv ("XDG_STATE_HOME"); value != nullptr && value[0] == '/')
        state = juce::String::fromUTF8 (value);
    else if (const auto home = homeDirectory(); home.isNotEmpty())
        state = home + "/.local/state";
    else
        return {};

    return juce::File (state).getChildFile ("qrx-updater").getChildFile ("history.log");
}

//==============================================================================
namespace
{
juce::String systemError (int error)
{
    return juce::String::fromUTF8 (std::strerror (error));
}

// The history's folder, opened once so that every later step names the same folder. It must be
// a real folder of this user's that nobody else may write in: anything else could swap the file.
int openFolder (const juce::File& folder, juce::String& error)
{
    const auto path = folder.getFullPathName();
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_DIRECTORY refuses
    // anything but a folder.
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = open (path.toRawUTF8(), flags);

    if (fd < 0 && errno == ENOENT)
    {
        folder.getParentDirectory().createDirectory();

        // EEXIST is accepted because another process may have made the folder since the first
        // open; the second open and the checks below still apply to it.
        if (mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
        {
            error = "cannot make " + path + ": " + systemError (errno);
            return -1;
        }

        fd = open (path.toRawUTF8(), flags);
    }

    if (fd < 0)
    {
        error = "cannot open the folder " + path + ": " + systemError (errno);
        return -1;
    }

    struct stat info;

    // Asks the open descriptor, not the path, so the answer is about the folder that will be used.
    // Mode 0755 passes; 0775 is refused for its group write bit.
    if (fstat (fd, &info) != 0 || info.st_uid != getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        error = path + " is not this user's own folder, or others may write in it";
        close (fd);
        return -1;
    }

    return fd;
}

// Another writer holds the lock for a few milliseconds; one that holds it for long is stuck.
bool lockFolder (int folder, int& lock, juce::String& error)
{
    // The lock is a file of its own because replaceFile() puts a new file in place of the history:
    // a lock on the old one would not keep out a writer that opens the new one.
    lock = openat (folder, "history.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);

    if (lock < 0)
    {
        error = "cannot open its lock: " + systemError (errno);
        return false;
    }

    int failure = EWOULDBLOCK;

    // 500 tries with pauses of 10 ms wait about five seconds. A busy lock or an interrupted call
    // is tried again; any other error ends the loop at once.
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        if (flock (lock, LOCK_EX | LOCK_NB) == 0)
            return true;

        failure = errno;

        if (failure != EWOULDBLOCK && failure != EINTR)
            break;

        usleep (10 * 1000);
    }

    error = failure == EWOULDBLOCK ? juce::String ("another process holds its lock") : systemError (failure);
    close (lock);
    // Tells append() that there is no lock left to close.
    lock = -1;
    return false;
}

// The newest lines of the history, read without ever blocking: a FIFO or a device under its
// name is refused, and a huge file costs no more than the kept lines could need.
bool readLines (int folder, const juce::String& name, juce::StringArray& lines, juce::String& error)
{
    const int fd = openat (folder, name.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);

    if (fd < 0)
    {
        // No history yet is not an error: the lines stay empty and append() creates the file.
        if (errno == ENOENT)
            return true;

        error = errno == ELOOP ? juce::String ("it is a symbolic link") : "it cannot be read: " + systemError (errno);
        return false;
    }

    struct stat info;

    if (fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        error = "it is not a regular file";
        close (fd);
        return false;
    }

    // Begins maxReadBytes before the end, or at 0 for a shorter file. off_t is signed, so the
    // difference can go below zero and be raised to 0.
    const auto start = std::max ((off_t) 0, info.st_size - (off_t) UpdateHistory::maxReadBytes);
    juce::MemoryBlock data ((size_t) (info.st_size - start));
    size_t done = 0;

    while (done < data.getSize())
    {
        const auto count =
            pread (fd, static_cast<char*> (data.getData()) + done, data.getSize() - done, start + (off_t) done);

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
        {
            error = "it cannot be read: " + systemError (errno);
            close (fd);
            return false;
        }

        // The file ended before the size that fstat gave; only the bytes counted in done are used.
        if (count == 0)
            break;

        done += (size_t) count;
    }

    close (fd);

    auto text = juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) done);

    // Read from the middle of a line: that line is not whole.
    if (start > 0)
        text = text.fromFirstOccurrenceOf ("\n", false, false);

    lines.addLines (text);
    // Empty lines are dropped, so each one that remains counts as an entry towards maxLines.
    lines.removeEmptyStrings();
    return true;
}

// write() may take only part of the data, so the rest is offered again. A count of 0 is a failure,
// or the loop might never end.
bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto count = write (fd, data, size);

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            return false;

        data += count;
        size -= (size_t) count;
    }

    return true;
}

// Written beside the history, made 0600 from the start, synced, and renamed into place: a full
// disk or a crash leaves the old history whole.
bool replaceFile (int folder, const juce::String& name, const juce::String& text, juce::String& error)
{
    juce::String temporary;
    int fd = -1;
    juce::Random random;

    // O_EXCL makes the open fail when the name is taken; only then is another random name tried.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        temporary = "." + name + "." + juce::String::toHexString (random.nextInt64());
        fd = openat (folder, temporary.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);

        if (fd < 0 && errno != EEXIST)
            break;
    }

    if (fd < 0)
    {
        error = "cannot make a file beside it: " + systemError (errno);
        return false;
    }

    const auto* utf8 = text.toRawUTF8();
    // The contents are synced before the rename, so that the new name cannot reach the disk ahead
    // of them. errno is kept because close() may change it.
    bool written = writeAll (fd, utf8, std::strlen (utf8)) && fsync (fd) == 0;
    int failure = errno;

    // Closing can report a late write error, which must stop the rename. An earlier failure keeps
    // its own errno.
    if (close (fd) != 0 && written)
    {
        written = false;
        failure = errno;
    }

    if (written && renameat (folder, temporary.toRawUTF8(), folder, name.toRawUTF8()) == 0)
    {
        // The rename itself reaches the disk only with the folder.
        fsync (folder);
        return true;
    }

    // Still true here only when the rename failed; its errno is taken before unlinkat() can
    // overwrite it.
    if (written)
        failure = errno;

    unlinkat (folder, temporary.toRawUTF8(), 0);
    error = systemError (failure);
    return false;
}
} // namespace

// Rewrites the whole history with the new line at its end. The lock is held from the reading to
// the renaming; without it, two processes could read the same lines and the later rename would
// lose the other's entry.
juce::Result UpdateHistory::append (const juce::File& file, const juce::String& line)
{
    if (file == juce::File())
        return juce::Result::fail ("cannot write the update history: no home folder was found");

    const auto failure = "cannot write the update history to " + file.getFullPathName() + ": ";
    const auto name = file.getFileName();
    juce::String error;
    const int folder = openFolder (file.getParentDirectory(), error);

    if (folder < 0)
        return juce::Result::fail (failure + error);

    int lock = -1;
    juce::StringArray lines;

    // A failed step skips the ones after it. In particular, a history that could not be read is
    // not replaced, since that would throw away its lines.
    if (! lockFolder (folder, lock, error))
        error = failure + error;
    else if (! readLines (folder, name, lines, error))
        error = failure + error + "; it is left as it is";
    else
    {
        lines.add (line);

        // The oldest lines go first: with maxLines + 1 lines, the one at index 0 is removed.
        if (lines.size() > maxLines)
            lines.removeRange (0, lines.size() - maxLines);

        if (! replaceFile (folder, name, lines.joinIntoString ("\n") + "\n", error))
            error = failure + error + "; it is left as it was";
    }

    // Closing the descriptor releases the lock, so this comes after the file is replaced.
    if (lock >= 0)
        close (lock);

    close (folder);
    return error.isEmpty() ? juce::Result::ok() : juce::Result::fail (error);
}

//==============================================================================
// What the message thread hands to the writing thread. The thread keeps its own reference, so
// that a thread given up at the end can still finish on its own.
struct UpdateHistory::Queue
{
    // Guards lines, closing and finished. The file is set before the thread starts, and reported
    // is used by that thread alone.
    std::mutex lock;
    // Serves both directions: it wakes the thread for a line or for closing, and finalize() when
    // the thread has finished.
    std::condition_variable changed;
    std::deque<juce::String> lines;
    juce::File file;
    bool closing = false;
    bool finished = false;
    std::set<juce::String> reported; // each reason is said once

    void run()
    {
        std::unique_lock<std::mutex> hold (lock);

        for (;;)
        {
            changed.wait (hold, [this] { return closing || ! lines.empty(); });

            // Woken with no lines means closing. Lines still queued at closing are written first.
            if (lines.empty())
                break;

            const auto line = lines.front();
            // Unlocked while the disk is used, because append() can wait seconds for its lock and
            // write() must not be held up meanwhile. The line stays at the front until it is
            // written; only this thread removes lines.
            hold.unlock();
            const auto result = append (file, line);
            hold.lock();
            lines.pop_front();

            if (result.failed() && reported.insert (result.getErrorMessage()).second)
                std::fprintf (stderr, "QRXUpdateProgram: %s\n", result.getErrorMessage().toRawUTF8());
        }

        finished = true;
        changed.notify_all();
    }
};

UpdateHistory::UpdateHistory() = default;

UpdateHistory::~UpdateHistory()
{
    // Not finalized: the thread finishes its lines on its own.
    if (m_queue != nullptr)
    {
        const std::lock_guard<std::mutex> hold (m_queue->lock);
        m_queue->closing = true;
        m_queue->changed.notify_all();
    }
}

// Does nothing when a queue exists, so there is one writing thread at a time. The lambda's copy of
// the shared pointer keeps the queue alive after m_queue is gone.
void UpdateHistory::initialize()
{
    if (m_queue != nullptr)
        return;

    m_queue = std::make_shared<Queue>();
    m_queue->file = getFile();
    std::thread ([queue = m_queue] { queue->run(); }).detach();
}

// Asks the thread to write what is queued and waits at most timeoutMs for it. True when all lines
// were dealt with, even if some could not be written, or when nothing was started.
bool UpdateHistory::finalize (int timeoutMs)
{
    if (m_queue == nullptr)
        return true;

    std::unique_lock<std::mutex> hold (m_queue->lock);
    m_queue->closing = true;
    m_queue->changed.notify_all();

    const bool finished =
        m_queue->changed.wait_for (hold, std::chrono::milliseconds (timeoutMs), [this] { return m_queue->finished; });

    if (! finished)
        std::fprintf (stderr, "QRXUpdateProgram: the update history is not written yet, and is given up\n");

    // Unlocked before the reset: this may be the last reference, and the mutex must not be
    // destroyed while it is held.
    hold.unlock();
    m_queue.reset();
    return finished;
}

void UpdateHistory::write (const juce::String& line)
{
    // Printed first, and without a queue too, so the line appears on stderr before initialize()
    // and after finalize().
    std::fprintf (stderr, "%s\n", line.toRawUTF8());

    if (m_queue == nullptr)
        return;

    const std::lock_guard<std::mutex> hold (m_queue->lock);
    m_queue->lines.push_back (line);
    m_queue->changed.notify_all();
}

void UpdateHistory::record (const Entry& entry)
{
    write (formatLine (entry));
}

void UpdateHistory::recordAfter (const Entry& attempt, int afterVersion)
{
    // The current time marks when the later version was seen; the attempt keeps its own time in
    // the line.
    write (formatAfterLine (juce::Time::getCurrentTime(), attempt, afterVersion));
}
