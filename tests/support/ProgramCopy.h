// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Process.h"

#include <string>

/**
    The real program copied into a fresh folder beside a set of QRX-A7 update files, with a private
    runtime folder (XDG_RUNTIME_DIR) of its own, so that its single-instance lock meets no other
    test's program, and a state folder of its own for its update history. Both folders go when it is destroyed.
*/
class ProgramCopy
{
public:
    /** The update files hold mainRecords records of the MAIN component and usbRecords of the USB
        one (no USB file for 0). The records are makeRecords's. */
    explicit ProgramCopy (int mainRecords = 40, int usbRecords = 0);
    ~ProgramCopy();

    bool isValid() const noexcept
    {
        return ! m_folder.empty();
    }

    const std::string& getFolder() const noexcept
    {
        return m_folder;
    }
    std::string getProgram() const;

    /** English texts (the window's title is then "Updater Program"), the private runtime folder
        and a private state folder, where the update history goes. */
    Process::Environment getEnvironment() const;

    /** The XDG_STATE_HOME that the environment gives. */
    std::string getStateFolder() const;

    /** The update history that the copy's runs wrote in that state folder. */
    std::string readHistory() const;

private:
    std::string m_folder;
    std::string m_runtimeFolder;

    ProgramCopy (const ProgramCopy&) = delete;
    ProgramCopy& operator= (const ProgramCopy&) = delete;
};

/** A file's bytes; empty when it cannot be read. */
std::string readFile (const std::string& path);

/** The title of the program's window in English. */
extern const char* const programTitle;

/** Which of the panel's views the window with that title shows, as qrx-screen names them:
    language, ready, updating, complete, warning or unknown; empty when there is no such window. */
std::string getProgramView (const std::string& title = programTitle);

/** Waits until the window shows the view. */
bool waitForProgramView (const std::string& view, int timeoutMs, const std::string& title = programTitle);
