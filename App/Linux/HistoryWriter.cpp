// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryWriter.h"

#include "HistoryFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{
const char* const option = "--qrx-update-history-writer";

int run (const char* path)
{
    // It finishes its lines whatever ends the program: a Ctrl+C, a logout, a closed terminal.
    for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
        signal (signalNumber, SIG_IGN);

    std::set<std::string> reported; // each reason is said once
    std::string pending;
    char buffer[4096];

    for (;;)
    {
        const auto count = read (STDIN_FILENO, buffer, sizeof (buffer));

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            break;

        pending.append (buffer, (size_t) count);

        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
        {
            const auto error = HistoryFile::appendLine (path, pending.substr (0, end), true);
            pending.erase (0, end + 1);

            if (! error.empty() && reported.insert (error).second)
            {
                std::fprintf (stdout, "%s\n", error.c_str());
                std::fflush (stdout);
            }
        }
    }

    return 0;
}
} // namespace

std::vector<const char*> HistoryWriter::commandLine (const std::string& path)
{
    return { "qrx-update-history", option, path.c_str(), nullptr };
}

bool HistoryWriter::isCommandLine (int argc, const char* const* argv)
{
    return argc == 3 && std::strcmp (argv[1], option) == 0;
}

void HistoryWriter::runAndExit (const char* const* argv)
{
    // Started as /proc/self/exe, it would be "exe" to ps and top.
    prctl (PR_SET_NAME, "qrx-history", 0, 0, 0);

    // It ends without the static destructors of a program that it never started.
    _exit (run (argv[2]));
}
