/*
 * Starts a helper program, optionally captures its stdout through a pipe, and collects its exit
 * status. One object handles one child at a time, and pid is -1 whenever there is none to reap.
 * Both waiting and killing end in reap, which also closes the pipe, so captured output must be
 * read before either.
 */
#include "SpawnedProcess.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace lumetra::test
{
SpawnedProcess::~SpawnedProcess()
{
    kill();
}

bool SpawnedProcess::start (const juce::StringArray& arguments, bool captureStdout)
{
    kill();

    if (arguments.isEmpty())
        return false;

    // Everything the child needs is built here, before it exists.
    std::vector<std::string> strings;
    for (const auto& argument : arguments)
        strings.push_back (argument.toStdString());
    std::vector<char*> argv;
    // argv points into the strings, so it is filled only once that vector has stopped growing.
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    int pipeEnds[2] = { -1, -1 };
    // Close-on-exec keeps both pipe ends out of the child; the copy made on its stdout stays open.
    if (captureStdout && pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (captureStdout)
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t child = -1;
    const int result = posix_spawnp (&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (captureStdout)
        close (pipeEnds[1]);

    if (result != 0)
    {
        if (captureStdout)
            close (pipeEnds[0]);
        return false;
    }

    pid = child;
    output = captureStdout ? pipeEnds[0] : -1;
    exitCode = -1;
    return true;
}

juce::String SpawnedProcess::readAllOutput()
{
    juce::MemoryOutputStream text;
    char buffer[4096];

    while (output >= 0)
    {
        const auto n = read (output, buffer, sizeof (buffer));
        if (n > 0)
            text.write (buffer, (size_t) n);
        else if (n == 0 || errno != EINTR)
            break;
    }

    return text.toString();
}

bool SpawnedProcess::reap (bool block)
{
    if (pid < 0)
        return true;

    int status = 0;
    // With WNOHANG a result of 0 means the child is still running.
    const auto result = waitpid (pid, &status, block ? 0 : WNOHANG);
    if (result == 0)
        return false;

    // A child that exits with 3 gives 3; one ended by a signal gives -1.
    exitCode = result == pid && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    pid = -1;
    if (output >= 0)
        close (output);
    output = -1;
    return true;
}

bool SpawnedProcess::waitForProcessToFinish (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! reap (false))
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (5);
    }

    return true;
}

void SpawnedProcess::kill()
{
    // The check matters: kill with pid -1 would signal every process the user may signal. The
    // blocking reap then leaves no zombie behind.
    if (pid > 0)
        ::kill (pid, SIGKILL);
    reap (true);
}
} // namespace lumetra::test
