#pragma once

/** The program's exit statuses, as scripts and support see them. */
enum ExitStatus
{
    EXIT_DONE = 0,          // the update completed, or none was started
    EXIT_NO_DISPLAY = 1,    // there is no X display to open the window on
    EXIT_USAGE = 2,         // the command line is wrong
    EXIT_UPDATE_FAILED = 3, // the update failed, or was interrupted
    EXIT_INVALID_FILES = 4  // the update files are not valid
};
