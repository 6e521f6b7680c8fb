// SPDX-License-Identifier: GPL-3.0-or-later
#include "Process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts a child with posix_spawn, its environment merged from this process's own and the caller's
// changes, and collects its output in a temporary file that readOutput() can read until the
// destructor deletes it. waitForExit() is the one place that reaps the child; it stores the code
// in m_exitCode, on which isRunning(), signal(), finish() and the destructor rely. When a child
// overruns, finish() has a second Process run gdb on it before the kill.
extern char** environ;

Process::~Process()
{
    // A kill alone would leave a zombie, so the child is waited for as well.
    if (m_pid > 0 && ! m_exitCode)
    {
        kill (m_pid, SIGKILL);
        waitForExit (5000);
    }

    if (! m_outputPath.empty())
        unlink (m_outputPath.c_str());
}

bool Process::start (const std::vector<std::string>& args, const Environment& changes)
{
    return start (args, changes, Options());
}

bool Process::start (const std::vector<std::string>& args, const Environment& changes, const Options& options)
{
    std::map<std::string, std::string> env;

    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        const auto eq = entry.find ('=');

        if (eq != std::string::npos)
            env[entry.substr (0, eq)] = entry.substr (eq + 1);
    }

    for (const auto& [name, value] : changes)
    {
        if (value)
            env[name] = *value;
        else
            env.erase (name);
    }

    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env)
        envStrings.push_back (name + "=" + value);

    // Both arrays point into args, options and envStrings instead of copying them, so those must
    // stay unchanged until posix_spawn has run.
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    // Changes only the name that the child sees: the file to run is still args[0], taken as a path
    // without a search of PATH.
    if (! options.argv0.empty())
        argv[0] = const_cast<char*> (options.argv0.c_str());
    argv.push_back (nullptr);
    for (auto& e : envStrings)
        envp.push_back (const_cast<char*> (e.c_str()));
    envp.push_back (nullptr);

    char path[] = "/tmp/qrx-test-output-XXXXXX";
    const int fd = mkstemp (path);
    if (fd < 0)
        return false;
    m_outputPath = path;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The child carries these actions out in the order they are added, so fd is duplicated before
    // it is closed.
    posix_spawn_file_actions_adddup2 (&actions, options.standardOutput >= 0 ? options.standardOutput : fd,
                                      STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, options.standardError >= 0 ? options.standardError : fd, STDERR_FILENO);
    posix_spawn_file_actions_addclose (&actions, fd);
    if (! options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np (&actions, options.workingDirectory.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);

    if (options.defaultSigpipe)
    {
        sigset_t signals;
        sigemptyset (&signals);
        sigaddset (&signals, SIGPIPE);
        posix_spawnattr_setsigdefault (&attributes, &signals);
        // Without this flag the signal set above would have no effect.
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF);
    }

    const int result = posix_spawn (&m_pid, args[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    close (fd);

    // After a failure the pid is not to be relied on; -1 makes waitForExit() and isRunning() treat
    // the child as never started.
    if (result != 0)
        m_pid = -1;

    return result == 0;
}

std::optional<int> Process::waitForExit (int timeoutMs)
{
    // A child can be reaped only once, so later calls answer from the stored code.
    if (m_exitCode || m_pid <= 0)
        return m_exitCode;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        int status = 0;

        if (waitpid (m_pid, &status, WNOHANG) == m_pid)
        {
            // A child ended by SIGKILL gives 128 + 9 = 137.
            m_exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            return m_exitCode;
        }

        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

std::optional<int> Process::finish (int timeoutMs)
{
    if (const auto code = waitForExit (timeoutMs))
        return code;

    // The stacks can be taken only while the child lives. The wait after the kill stores its code,
    // yet the caller gets nullopt, which tells an overrun from an exit.
    appendStacks();
    kill (m_pid, SIGKILL);
    waitForExit (5000);
    return std::nullopt;
}

void Process::appendStacks()
{
    // gdb runs without the child's preloads (umockdev, a sanitizer's runtime).
    Process gdb;
    const bool started = gdb.start ({ "/usr/bin/gdb", "-nx", "-batch", "-p", std::to_string (m_pid), "-ex",
                                      "set pagination off", "-ex", "thread apply all bt" },
                                    { { "LD_PRELOAD", std::nullopt } });
    // Not finish(), which would set another gdb on a gdb that hangs. One still running here is
    // killed by its destructor.
    const bool finished = started && gdb.waitForExit (30000);

    std::ofstream out (m_outputPath, std::ios::app);
    out << "\n==== process " << m_pid << " still ran after its time-out; the stacks of its threads:\n"
        << (started ? gdb.readOutput() : "gdb could not be started\n")
        << (started && ! finished ? "gdb did not finish within 30 s\n" : "");
}

bool Process::isRunning()
{
    return m_pid > 0 && ! waitForExit (0);
}

void Process::signal (int signalNumber)
{
    // isRunning() reaps a child that has ended, so no signal goes to a process id that the system
    // may have reused.
    if (isRunning())
        kill (m_pid, signalNumber);
}

std::string Process::readOutput() const
{
    std::ifstream in (m_outputPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
