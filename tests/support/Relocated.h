// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <string>

/**
    The program looks for its update files beside its own executable. A test that needs a set of
    update files calls this first:

        if (! runBesideFiles ({ { "QXA7MAIN.UPD", bytes } }))
            return;
        // the test body, run in the copy

    In the test process it copies the test executable into a fresh directory with the files,
    runs the same test there, checks that it passed and returns false. In that copy it returns true.
*/
enum class StartedAs
{
    fullPath,
    bareNameThroughPath // as a shell starts a program found through PATH, from another directory
};

bool runBesideFiles (const std::map<std::string, std::string>& files, StartedAs startedAs = StartedAs::fullPath);

/** True inside a copy started by runBesideFiles. */
bool isRelocatedRun();
