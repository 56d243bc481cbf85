// Starting, watching and stopping peer processes for tests.
//
// Every child runs in its own process group with a fixed environment (PATH,
// TZ=UTC, LC_ALL=C.UTF-8 and nothing else, so no proxy variable leaks in),
// writes stdout and stderr to files, and dies with the thread that started
// it (PR_SET_PDEATHSIG). It is stopped only through its recorded pid, after
// checking that the process still has the start time recorded at spawn, so
// a recycled pid is never signalled. Nothing is ever stopped by name.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarntest {

// The PATH every child gets.
extern const char* const kChildPath;

struct SpawnOptions
{
    std::string name;               // label for log files and messages
    std::vector<std::string> argv;  // argv[0]: absolute, or looked up in kChildPath
    std::vector<std::string> env;   // NAME=VALUE added to the fixed environment
    std::string workDir;            // empty: the caller's
    std::string logDir;             // stdout and stderr go to <logDir>/<name>.out/.err
    bool dieWithParent = true;      // SIGKILL when the starting thread ends
    // Last-resort lifetime bound: an alarm armed before exec (a pending
    // alarm survives execve). 0: none. Peers that handle SIGALRM (nginx) are
    // bounded by their supervisor instead.
    int lifetimeSeconds = 0;
};

class Process
{
public:
    // Starts the child; throws std::runtime_error when it cannot be started
    // (the message names the program and the errno of exec).
    explicit Process(SpawnOptions options);
    ~Process();  // Stop()
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return m_pid; }
    // Start time from /proc/<pid>/stat (clock ticks since boot).
    uint64_t StartTime() const { return m_startTime; }
    const std::string& Name() const { return m_options.name; }
    const std::string& StdoutPath() const { return m_stdout; }
    const std::string& StderrPath() const { return m_stderr; }

    // True while the child has not exited.
    bool Running();
    // Exit status as waitpid gives it; -1 while running.
    int WaitStatus() const { return m_status; }

    // Waits until a line of the child's stdout or stderr matches `regex`
    // (ECMAScript, searched) and returns the whole match and its groups.
    // Throws std::runtime_error, quoting the last 20 lines of output, when
    // the child exits first or `timeout` passes.
    std::vector<std::string> WaitForLine(const std::string& regex,
                                         std::chrono::milliseconds timeout);
    // Waits until 127.0.0.1:`port` accepts a TCP connection; throws as above.
    void WaitForConnect(int port, std::chrono::milliseconds timeout);

    // SIGTERM to the group, up to `grace` for it to end, then SIGKILL to the
    // group, then reap. Idempotent.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

    // The last `lines` lines of stdout and stderr, for error messages.
    std::string LogTail(int lines = 20) const;

    // Writes "<pid> <start time>\n" to `path` (atomically).
    void RecordPid(const std::string& path) const;

private:
    SpawnOptions m_options;
    pid_t m_pid = -1;
    uint64_t m_startTime = 0;
    int m_status = -1;
    bool m_reaped = false;
    std::string m_stdout;
    std::string m_stderr;

    [[noreturn]] void FailWaiting(const std::string& what);
};

// Start time of `pid` from procfs, 0 when there is no such process.
uint64_t ProcessStartTime(pid_t pid);
// Sends `sig` to `pid` (to its process group when `group`) only while the
// process still has `startTime`. True when the signal was sent.
bool SignalIfSame(pid_t pid, uint64_t startTime, int sig, bool group);
// True while `pid` exists with `startTime` and is not a zombie.
bool IsAlive(pid_t pid, uint64_t startTime);
// Reads a file written by Process::RecordPid; false when absent or garbled.
bool ReadPidFile(const std::string& path, pid_t& pid, uint64_t& startTime);

// A port that was free on 127.0.0.1 a moment ago (bind to port 0, read it,
// close). Peers that need a number in their configuration use it and retry
// with a new one when the port was taken meanwhile.
int ProbeFreeLoopbackPort();
// Absolute path of `program` in kChildPath, or "" when it is not installed.
std::string FindProgram(const std::string& program);

}  // namespace tarntest
