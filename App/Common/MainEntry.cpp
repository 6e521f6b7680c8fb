// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExitStatus.h"
#include "Linux/Display.h"
#include "Linux/HistoryWriter.h"
#include "Linux/ProgramProcess.h"
#include "Main.h"
#include "ProgramVersion.h"
#include "UpdateFiles.h"

#include <cstdio>
#include <cstring>

namespace
{
const char* const usage = "usage: QRXUpdateProgram [--help | --version]\n"
                          "\n"
                          "Opens the window that updates the firmware of a QRX controller with the update\n"
                          "files (.UPD) beside the program. Each update attempt is recorded in\n"
                          "$XDG_STATE_HOME/qrx-updater/history.log (~/.local/state/qrx-updater/history.log).\n"
                          "After a complete update the controller restarts, and a second line says what it\n"
                          "came back with: after=1.23 when it runs version 1.23, after=none when it did not\n"
                          "come back within a minute or before the program ended. A version other than the\n"
                          "update's means the new firmware is not running.\n"
                          "\n"
                          "  --help     print this text\n"
                          "  --version  print the program's version and that of its update files\n"
                          "\n"
                          "exit status:\n"
                          "  0  the update completed, or none was started\n"
                          "  1  there is no X display to open the window on, or it was lost before an\n"
                          "     update was started\n"
                          "  2  an unknown option\n"
                          "  3  the update failed or was interrupted\n"
                          "     (by a quit, or by the loss of the display)\n"
                          "  4  the update files beside the program are not valid\n";

int printVersion()
{
    const auto directory = UpdateFileSet::getDirectory();
    const auto files = UpdateFileSet::choose (directory);
    const char* const models[] = { "", "QRX-A7", "QRX-R5", "QRX-NOVA" };

    std::printf ("%s %s\n", programName, programVersion);

    if (files.model == MODEL_NONE)
        std::printf ("update files: none valid in %s\n", directory.getFullPathName().toRawUTF8());
    else
        std::printf ("update files: %s %d.%02d (MAIN %d records, USB %d records) in %s\n", models[files.model],
                     files.version / 100, files.version % 100, files.recordCount[0], files.recordCount[1],
                     directory.getFullPathName().toRawUTF8());

    return EXIT_DONE;
}
} // namespace

// A reader of its output that has gone, as `qrx-updater 2>&1 | tee log` after a Ctrl+C, must not
// end the program before it has stopped the update and recorded it: a write then fails instead.
// Before anything else runs, JUCE's own start included, which writes its version in a debug build.
__attribute__ ((constructor (101))) static void ignoreClosedPipesFirst()
{
    ignoreClosedPipes();
}

// JUCE calls this through a plain function pointer and takes ownership of the new object.
static juce::JUCEApplicationBase* createApplication()
{
    return new Application();
}

int main (int argc, char* argv[])
{
    // The program started again by its update history, to write the lines to the disk.
    if (HistoryWriter::isCommandLine (argc, argv))
        HistoryWriter::runAndExit (argv);

    // Options are answered before anything looks for a display. Other arguments are ignored, as
    // a desktop launcher may pass some.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--help") == 0)
        {
            std::fputs (usage, stdout);
            return EXIT_DONE;
        }

        if (std::strcmp (argv[i], "--version") == 0)
            return printVersion();

        if (argv[i][0] == '-')
        {
            std::fprintf (stderr, "QRXUpdateProgram: unknown option %s\n%s", argv[i], usage);
            return EXIT_USAGE;
        }
    }

    if (! canOpenDisplay())
    {
        std::fprintf (stderr, "QRXUpdateProgram: cannot open the X display; it needs a graphical desktop "
                              "(check that DISPLAY is set).\n");
        return EXIT_NO_DISPLAY;
    }

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
