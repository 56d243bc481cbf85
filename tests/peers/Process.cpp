/*
 * Spawns a child in its own process group, follows it through its log files or a loopback port,
 * and ends the whole group. The constructor resolves the program, opens the logs, forks, and
 * blocks on a close-on-exec pipe that either closes or carries an errno. The waiting methods poll
 * the logs or the port, ask Running() about the child, and throw with the log tail on failure.
 * Running() only peeks at an exit, so the pid stays reserved until Stop() reaps the child. The pid
 * is paired with its procfs start time, because the number alone can come to mean another process.
 */
#include "peers/Process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarntest {

const char* const kChildPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

namespace {

constexpr std::chrono::milliseconds kPollInterval(20);

std::string Errno(int e)
{
    return std::string(strerror(e));
}

// Lines of `path` past `offset`; a trailing partial line stays unread.
void ReadNewLines(const std::string& path, std::streamoff& offset, std::vector<std::string>& lines)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    in.seekg(offset);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof())  // no newline yet: the writer is mid-line
            break;
        // Only complete lines advance the offset, by their length plus the newline. With "ab\ncd"
        // in the file, "ab" moves it from 0 to 3 and "cd" is left; the next poll starts at 3 and
        // sees "cd" whole once its newline is there.
        offset += static_cast<std::streamoff>(line.size()) + 1;
        lines.push_back(line);
    }
}

std::deque<std::string> TailOf(const std::string& path, size_t count)
{
    std::deque<std::string> tail;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        tail.push_back(line);
        // Dropping from the front as lines arrive keeps at most `count` of them in memory, however
        // long the log is.
        if (tail.size() > count)
            tail.pop_front();
    }
    return tail;
}

}  // namespace

uint64_t ProcessStartTime(pid_t pid)
{
    // Field 22 of /proc/<pid>/stat; the command name (field 2) may hold
    // blanks and parentheses, so counting starts after its last ')'.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!in || !std::getline(in, text))
        return 0;
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Skips the ")" and the blank after it, so the first token read is field 3, the state.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    // Counting from 3 to 22 reads 20 tokens and leaves the last one, the start time, in `field`.
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field))
            return 0;
    }
    return std::strtoull(field.c_str(), nullptr, 10);
}

namespace {
// The state letter is field 3, the first character after the last ")" and a blank. Returns 0 when
// the process is gone or its line is too short.
char ProcessState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!in || !std::getline(in, text))
        return 0;
    size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}
}  // namespace

bool IsAlive(pid_t pid, uint64_t startTime)
{
    // A start time of 0 must be refused first: ProcessStartTime() returns 0 for a missing process,
    // so 0 would match any dead pid. The state is checked as well because a zombie keeps its stat
    // entry and its start time.
    return pid > 0 && startTime != 0 && ProcessStartTime(pid) == startTime &&
           ProcessState(pid) != 'Z';
}

bool SignalIfSame(pid_t pid, uint64_t startTime, int sig, bool group)
{
    // Pids up to 1 are refused because kill() gives them other meanings once negated: -1 addresses
    // every process the caller may signal, and 0 the caller's own group.
    if (pid <= 1 || startTime == 0 || ProcessStartTime(pid) != startTime)
        return false;
    // The window between the check and the signal is microseconds, and a
    // pid is recycled only after the whole pid space has been walked.
    return kill(group ? -pid : pid, sig) == 0;
}

bool ReadPidFile(const std::string& path, pid_t& pid, uint64_t& startTime)
{
    std::ifstream in(path);
    long long p = 0;
    unsigned long long t = 0;
    // Parsed into wide types so that the range is checked before narrowing to pid_t. The outputs
    // are written only after every check has passed, so a failed read leaves them untouched.
    if (!(in >> p >> t) || p <= 1 || p > INT_MAX || t == 0)
        return false;
    pid = static_cast<pid_t>(p);
    startTime = t;
    return true;
}

int ProbeFreeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket: " + Errno(errno));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel pick a free port; getsockname() then overwrites `a` with the number
    // chosen.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // Saved first, because close() may overwrite errno.
        int e = errno;
        close(fd);
        throw std::runtime_error("probing a free port: " + Errno(e));
    }
    close(fd);
    return ntohs(a.sin_port);
}

std::string FindProgram(const std::string& program)
{
    // A name with a slash is taken as a path and returned unchanged; the directories are not
    // searched.
    if (program.find('/') != std::string::npos)
        return access(program.c_str(), X_OK) == 0 ? program : "";
    std::istringstream dirs(kChildPath);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string p = dir + "/" + program;
        struct stat st;
        // The regular file test is needed because directories usually carry execute permission too
        // and would pass access() alone.
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

Process::Process(SpawnOptions options) : m_options(std::move(options))
{
    if (m_options.argv.empty())
        throw std::runtime_error("Process: no program given");
    const std::string program = FindProgram(m_options.argv[0]);
    if (program.empty())
        throw std::runtime_error("Process " + m_options.name + ": " + m_options.argv[0] +
                                 " is not installed (searched " + kChildPath + ")");
    if (m_options.name.empty())
        m_options.name = program.substr(program.rfind('/') + 1);
    const std::string logDir = m_options.logDir.empty() ? "." : m_options.logDir;
    m_stdout = logDir + "/" + m_options.name + ".out";
    m_stderr = logDir + "/" + m_options.name + ".err";

    // Everything the child needs is prepared here: after fork only
    // async-signal-safe calls are allowed (the parent may have threads).
    std::vector<std::string> env = {std::string("PATH=") + kChildPath, "TZ=UTC", "LC_ALL=C.UTF-8"};
    env.insert(env.end(), m_options.env.begin(), m_options.env.end());
    // These arrays point into the strings of m_options.argv and `env`, so neither vector may be
    // changed between here and the exec.
    std::vector<char*> argv, envp;
    for (std::string& a : m_options.argv)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Truncating matters because WaitForLine() reads from offset 0 and would otherwise match lines
    // of an earlier run with the same name and directory.
    int out = open(m_stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(m_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Both ends are close-on-exec. A successful execve closes the child's write end and the parent
    // reads end of file; a failed one leaves it open for the errno.
    int report[2] = {-1, -1};  // exec failure: the child writes errno here
    if (out < 0 || err < 0 || devnull < 0 || pipe2(report, O_CLOEXEC) != 0) {
        int e = errno;
        for (int fd : {out, err, devnull, report[0], report[1]})
            if (fd >= 0)
                close(fd);
        throw std::runtime_error("Process " + m_options.name + ": cannot open its log files in " +
                                 logDir + ": " + Errno(e));
    }
    const char* workDir = m_options.workDir.empty() ? nullptr : m_options.workDir.c_str();
    const pid_t parent = getpid();
    const bool dieWithParent = m_options.dieWithParent;
    // A negative lifetime becomes 0, which arms no alarm.
    const unsigned lifetime = static_cast<unsigned>(std::max(0, m_options.lifetimeSeconds));
    const std::string programCopy = program;

    pid_t pid = fork();
    if (pid == 0) {
        // Makes the child the leader of a new group whose id equals its pid. This is what lets
        // Stop() reach its descendants with kill(-pid), and it keeps those signals away from the
        // test's own group.
        setpgid(0, 0);
        if (dieWithParent) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)  // the parent died before prctl
                _exit(127);
        }
        // The signal mask and ignored signals survive execve. Without this reset, a parent that
        // blocks or ignores SIGTERM would start children that do not react to Stop()'s first
        // signal.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        // The copies made by dup2 do not inherit close-on-exec, so descriptors 0 to 2 stay open in
        // the new program.
        if (dup2(devnull, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(127);
        int e = 0;
        if (workDir && chdir(workDir) != 0)
            e = errno;
        if (e == 0) {
            // Nothing of the parent's (ctest's pipes above all) stays open,
            // so that no reader waits for a peer to close it.
            int keep = report[1];
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != keep)
                    close(fd);
            if (lifetime)
                alarm(lifetime);
            // Returns only on failure, so the next line always holds a real exec error.
            execve(programCopy.c_str(), argv.data(), envp.data());
            e = errno;
        }
        ssize_t ignored = write(report[1], &e, sizeof e);
        (void)ignored;
        // _exit rather than exit: the child must not run the parent's exit handlers or flush its
        // copied stdio buffers.
        _exit(127);
    }
    int forkErrno = errno;
    close(out);
    close(err);
    close(devnull);
    // The parent has to drop its own write end, or the read below would never see end of file.
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        throw std::runtime_error("Process " + m_options.name + ": fork: " + Errno(forkErrno));
    }
    m_pid = pid;
    int childErrno = 0;
    ssize_t n;
    do {
        n = read(report[0], &childErrno, sizeof childErrno);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        // The destructor does not run when a constructor throws, so the failed child has to be
        // reaped here.
        waitpid(m_pid, &m_status, 0);
        m_reaped = true;
        throw std::runtime_error("Process " + m_options.name + ": cannot start " + program + ": " +
                                 Errno(childErrno));
    }
    // Exec does not change the start time, and a child that has already exited is still an
    // unreaped zombie with a readable stat entry.
    m_startTime = ProcessStartTime(m_pid);
}

Process::~Process()
{
    Stop();
}

bool Process::Running()
{
    if (m_reaped || m_pid <= 0)
        return false;
    // WNOWAIT: an exited child stays a zombie, which keeps its pid and
    // process group id from being reused until Stop() reaps it.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    // With WNOHANG, waitid() also succeeds when there is nothing to report; si_pid then stays 0,
    // which means the child is still running.
    return info.si_pid == 0;
}

void Process::Stop(std::chrono::milliseconds grace)
{
    if (m_reaped || m_pid <= 0)
        return;
    using Clock = std::chrono::steady_clock;
    // Even when the leader has already exited and this block is skipped, the group still gets
    // SIGKILL below. A leader that died from SIGTERM keeps that status, since a zombie cannot be
    // killed again.
    if (Running()) {
        SignalIfSame(m_pid, m_startTime, SIGTERM, true);
        const auto end = Clock::now() + grace;
        while (Running() && Clock::now() < end)
            std::this_thread::sleep_for(kPollInterval);
    }
    // The leader may have exited while others of its group (a peer's own
    // children) live on; the group id stays ours while the leader is an
    // unreaped zombie.
    if (ProcessStartTime(m_pid) == m_startTime)
        kill(-m_pid, SIGKILL);
    // Reaping comes last because it releases the pid; from then on m_reaped stops Running() and
    // Stop() from using the number.
    while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {}
    m_reaped = true;
}

std::string Process::LogTail(int lines) const
{
    std::ostringstream s;
    // The limit applies to each file separately, so up to twice `lines` lines come back, stdout's
    // before stderr's.
    for (const std::string* path : {&m_stdout, &m_stderr}) {
        std::deque<std::string> tail = TailOf(*path, static_cast<size_t>(lines));
        if (tail.empty())
            continue;
        s << "--- last lines of " << *path << ":\n";
        for (const std::string& l : tail)
            s << l << "\n";
    }
    return s.str();
}

void Process::FailWaiting(const std::string& what)
{
    std::string msg = "peer " + m_options.name + " (pid " + std::to_string(m_pid) + ") " + what;
    if (!Running()) {
        siginfo_t info{};
        // WNOWAIT again, so the message can give the exit status while the child is left for
        // Stop() to reap.
        waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
        msg += info.si_code == CLD_EXITED
                   ? "; it exited with status " + std::to_string(info.si_status)
                   : "; it was killed by signal " + std::to_string(info.si_status);
    }
    throw std::runtime_error(msg + "\n" + LogTail(20));
}

std::vector<std::string> Process::WaitForLine(const std::string& regex,
                                              std::chrono::milliseconds timeout)
{
    const std::regex re(regex);
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The offsets belong to this call, so each call searches the output from its start and can
    // match a line that an earlier call already returned.
    std::streamoff outOffset = 0, errOffset = 0;
    for (;;) {
        // Read the output once more after the child exited: its last line
        // may be the one awaited.
        bool running = Running();
        std::vector<std::string> lines;
        ReadNewLines(m_stdout, outOffset, lines);
        ReadNewLines(m_stderr, errOffset, lines);
        for (const std::string& line : lines) {
            std::smatch m;
            if (std::regex_search(line, m, re)) {
                std::vector<std::string> groups;
                // Element 0 is the whole match and the groups follow; a group that took no part
                // gives an empty string.
                for (const auto& g : m)
                    groups.push_back(g.str());
                return groups;
            }
        }
        if (!running)
            FailWaiting("exited before printing a line matching /" + regex + "/");
        // Checked after reading, so even a zero timeout looks at the output once.
        if (std::chrono::steady_clock::now() >= end)
            FailWaiting("printed no line matching /" + regex + "/ within " +
                        std::to_string(timeout.count()) + " ms");
        std::this_thread::sleep_for(kPollInterval);
    }
}

void Process::WaitForConnect(int port, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each attempt uses a new socket, since one whose connect() failed cannot portably be
        // reused. A listening socket is enough for success; the peer need not have called accept()
        // yet, and it will see this connection close at once.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            throw std::runtime_error("socket: " + Errno(errno));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        int rc = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(fd);
        if (rc == 0)
            return;
        if (!Running())
            FailWaiting("exited before accepting on port " + std::to_string(port));
        if (std::chrono::steady_clock::now() >= end)
            FailWaiting("accepted nothing on port " + std::to_string(port) + " within " +
                        std::to_string(timeout.count()) + " ms");
        std::this_thread::sleep_for(kPollInterval);
    }
}

void Process::RecordPid(const std::string& path) const
{
    // The temporary file sits in the same directory because rename() cannot cross file systems.
    // The inner block closes the stream, and so flushes it, before the rename makes the file
    // visible under its final name.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << m_pid << " " << m_startTime << "\n";
        if (!out)
            throw std::runtime_error("cannot write " + tmp);
    }
    if (rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot rename " + tmp + ": " + Errno(errno));
}

}  // namespace tarntest
