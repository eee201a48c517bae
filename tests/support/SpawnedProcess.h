#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace lumetra::test
{
/** A child process started with posix_spawn, for the tests' helpers (servers,
    recorders, encoders).

    juce::ChildProcess forks and then builds the argument list in the child. Under
    AddressSanitizer a child forked while another thread held a sanitizer lock can
    spin on that lock for ever, outliving the test. posix_spawn runs nothing of ours
    in the child: it only sets up the descriptors and executes the program.

    The child's stderr goes to /dev/null; its stdout too, unless it is captured.
*/
class SpawnedProcess
{
public:
    SpawnedProcess() = default;
    ~SpawnedProcess();

    /** Starts the program (looked up on PATH); false if it could not be started. */
    bool start (const juce::StringArray& arguments, bool captureStdout = false);

    /** Reads the captured stdout until the child closes it. */
    juce::String readAllOutput();

    /** Waits for the child to end; false if it is still running after timeoutMs. */
    bool waitForProcessToFinish (int timeoutMs);

    /** Its exit code once ended (-1 if killed by a signal or never started). */
    int getExitCode() const noexcept { return exitCode; }

    /** SIGKILL to the child, then reaps it. */
    void kill();

private:
    bool reap (bool block);

    pid_t pid = -1;
    int output = -1;
    int exitCode = -1;

    JUCE_DECLARE_NON_COPYABLE (SpawnedProcess)
};
} // namespace lumetra::test
