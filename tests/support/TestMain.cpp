// SPDX-License-Identifier: GPL-3.0-or-later
#include "Linux/HistoryWriter.h"

#include <gtest/gtest.h>

// GoogleTest's main, for a test binary that is also the history's writer: a panel in a test
// starts the writer as /proc/self/exe, which is the test binary.
int main (int argc, char** argv)
{
    if (HistoryWriter::isCommandLine (argc, argv))
        HistoryWriter::runAndExit (argv);

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
