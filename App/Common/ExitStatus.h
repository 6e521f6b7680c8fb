// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** The program's exit statuses, as its --help lists them. */
enum
{
    EXIT_DONE = 0,            // the update completed, or none was started
    EXIT_NO_DISPLAY = 1,      // no X display to open the window on
    EXIT_USAGE = 2,           // an unknown command-line option
    EXIT_UPDATE_FAILED = 3,   // the update failed or was interrupted
    EXIT_FILES_NOT_VALID = 4, // no valid set of update files beside the program
};
