// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

/** What the program asks of its own process: how it treats a closed pipe, what it takes from its
    environment, and how it ends at once. */

/** A write to a reader that has gone fails instead of ending the process. Before anything else
    runs, JUCE's own start included: from a constructor of main's unit, on the main thread. */
void ignoreClosedPipes();

/** The launcher's id for this launch, taken out of the environment so that no child inherits it;
    empty when there is none. Message thread, before any child is started. */
std::string takeStartupId();

/** Ends the process with status at once, without static destructors or exit handlers: for an end
    from inside a call that cannot return, as an X error handler. Message thread. */
[[noreturn]] void endProcessNow (int status);
