// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

/** A child process for tests: started with posix_spawn, its standard output and error collected in a file. */
class Process
{
public:
    /** Environment changes for the child: a value sets the variable, nullopt removes it. */
    using Environment = std::map<std::string, std::optional<std::string>>;

    Process() = default;
    ~Process();

    /** How the child is started beyond its arguments: the name it sees as argv[0] (the path of
        the executable when empty), its working directory (the caller's when empty), descriptors
        of the caller's to be its standard output and error in place of the collected file (-1:
        the file), and whether SIGPIPE is at its default action in it, as a shell starts a
        command, even where this process ignores it (an ignored signal stays ignored across exec). */
    struct Options
    {
        std::string argv0;
        std::string workingDirectory;
        int standardOutput = -1;
        int standardError = -1;
        bool defaultSigpipe = false;
    };

    bool start (const std::vector<std::string>& args, const Environment& changes = {});
    bool start (const std::vector<std::string>& args, const Environment& changes, const Options& options);

    /** Waits up to timeoutMs; the exit code, or 128 + signal, or nullopt while it still runs. */
    std::optional<int> waitForExit (int timeoutMs);

    /** For a child that must end by itself: waits up to timeoutMs, and when it is still running
        then, adds the stack of each of its threads to its output, kills it and returns nullopt.
        So a hang shows where it stopped. */
    std::optional<int> finish (int timeoutMs);

    bool isRunning();
    void signal (int signalNumber);
    std::string readOutput() const;
    pid_t getPid() const noexcept
    {
        return m_pid;
    }

private:
    void appendStacks();

    pid_t m_pid = -1;
    std::optional<int> m_exitCode;
    std::string m_outputPath;

    Process (const Process&) = delete;
    Process& operator= (const Process&) = delete;
};
