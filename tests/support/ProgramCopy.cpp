// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramCopy.h"

#include "UpdFile.h"

#include "Common/UpdateFiles.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Gives a test its own copy of the program with generated update files beside it, and a second
// folder for the program's runtime and state files. getEnvironment() points the program at that
// second folder, and readHistory() reads the log kept there. The free functions need no copy:
// getProgramView() runs a helper that reports the view for a title, and waitForProgramView()
// repeats this until the view is the one wanted.
const char* const programTitle = "Updater Program";

namespace
{
std::string makeFolder()
{
    char path[] = "/tmp/qrx-program-XXXXXX";
    return mkdtemp (path) != nullptr ? std::string (path) : std::string();
}

bool writeFile (const std::string& path, const std::string& bytes)
{
    std::ofstream file (path, std::ios::binary);
    file.write (bytes.data(), (std::streamsize) bytes.size());
    return file.good();
}
} // namespace

ProgramCopy::ProgramCopy (int mainRecords, int usbRecords)
    : m_folder (makeFolder())
    , m_runtimeFolder (makeFolder())
{
    namespace fs = std::filesystem;
    std::error_code error;

    // Each step runs only if the one before it succeeded, so a failure anywhere leaves m_folder
    // empty. With usbRecords at 0 the second update file is left out, which counts as success.
    const bool made = ! m_folder.empty() && ! m_runtimeFolder.empty()
                      && fs::copy_file (QRX_PROGRAM_PATH, getProgram(), error)
                      && writeFile (m_folder + "/" + UpdateFileSet::getFileName (MODEL_A7, 0),
                                    makeUpdFile (std::string (UpdateFileSet::getMagic (MODEL_A7, 0), 19), "1.20",
                                                 makeRecords (mainRecords)))
                      && (usbRecords == 0
                          || writeFile (m_folder + "/" + UpdateFileSet::getFileName (MODEL_A7, 1),
                                        makeUpdFile (std::string (UpdateFileSet::getMagic (MODEL_A7, 1), 19), "1.20",
                                                     makeRecords (usbRecords))));

    // The folders are made readable for a test that runs the copy as another user.
    if (made)
        fs::permissions (m_folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add, error);
    else
        m_folder.clear();
}

ProgramCopy::~ProgramCopy()
{
    std::error_code error;

    if (! m_folder.empty())
        std::filesystem::remove_all (m_folder, error);

    if (! m_runtimeFolder.empty())
        std::filesystem::remove_all (m_runtimeFolder, error);
}

std::string ProgramCopy::getProgram() const
{
    return m_folder + "/QRXUpdateProgram";
}

// The three removed variables outrank LANG for messages, so LANG decides the language whatever the
// test's own environment holds.
Process::Environment ProgramCopy::getEnvironment() const
{
    return { { "LANGUAGE", std::nullopt },           { "LC_ALL", std::nullopt },
             { "LC_MESSAGES", std::nullopt },        { "LANG", "C" },
             { "XDG_RUNTIME_DIR", m_runtimeFolder }, { "XDG_STATE_HOME", getStateFolder() } };
}

std::string ProgramCopy::getStateFolder() const
{
    return m_runtimeFolder + "/state";
}

std::string ProgramCopy::readHistory() const
{
    return readFile (getStateFolder() + "/qrx-updater/history.log");
}

// A file that cannot be opened gives an empty string, just as an empty file does, so a log can be
// polled before it exists.
std::string readFile (const std::string& path)
{
    std::ifstream file (path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string getProgramView (const std::string& title)
{
    Process screen;

    if (! screen.start ({ QRX_SCREEN_PATH, "view", title }) || screen.finish (10000) != std::optional<int> (0))
        return {};

    auto view = screen.readOutput();

    // Line ends go first, or the search below would stop at the final one and return nothing.
    // Lines "note" and "ready" give "ready"; with a single line, npos + 1 is 0 and all of it is
    // returned.
    while (! view.empty() && (view.back() == '\n' || view.back() == '\r'))
        view.pop_back();

    // The last line: a debug build of JUCE names itself on standard error first.
    return view.substr (view.find_last_of ('\n') + 1);
}

// The deadline is checked only after a mismatch, so the view is read at least once. Each reading
// may itself wait up to 10 s for the helper, so the call can last longer than timeoutMs.
bool waitForProgramView (const std::string& view, int timeoutMs, const std::string& title)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (getProgramView (title) != view)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return true;
}
