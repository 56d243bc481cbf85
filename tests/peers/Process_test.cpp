// The launcher under the peers: readiness, the fixed environment, stopping
// by recorded pid and start time, and escalation to SIGKILL.
#include "peers/PeerStart.h"
#include "peers/Process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace tarntest;
using namespace std::chrono_literals;

namespace {

// Gives each caller a fresh directory, so equal log names in different tests do not collide.
// mkdtemp() replaces the X's in place, hence the writable array. The check is an EXPECT because
// gtest's fatal assertions work only in functions returning void.
std::string TempDir()
{
    char tmpl[] = "/tmp/tarn-process-test-XXXXXX";
    const char* d = mkdtemp(tmpl);
    EXPECT_NE(nullptr, d);
    return d ? d : "/tmp";
}

// The script runs under sh, so Pid() is the shell's pid unless the script uses exec; then the
// command takes over that same pid.
SpawnOptions Shell(const std::string& name, const std::string& script, const std::string& dir)
{
    SpawnOptions o;
    o.name = name;
    o.argv = {"sh", "-c", script};
    o.logDir = dir;
    return o;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Processes of group `pgid` that are not zombies, from procfs.
int LiveMembersOfGroup(pid_t pgid)
{
    int live = 0;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string text;
        // Skips entries that are not processes. Most have no stat file, and "." opens /proc/stat,
        // whose text has no ")".
        if (!std::getline(in, text) || text.rfind(')') == std::string::npos)
            continue;
        // After the command name come the state, the parent's pid and the group id, which are
        // fields 3 to 5.
        std::istringstream f(text.substr(text.rfind(')') + 2));
        std::string state, ppid, group;
        f >> state >> ppid >> group;
        if (group == std::to_string(pgid) && state != "Z")
            ++live;
    }
    if (d)
        closedir(d);
    return live;
}

}  // namespace

TEST(Process, ReadyLineGivesItsGroupsAndStopEndsTheChild)
{
    Process p(Shell("ready", "echo 'starting'; echo 'READY http=4711 https=4712'; exec sleep 30",
                    TempDir()));
    std::vector<std::string> m = p.WaitForLine(R"(^READY http=(\d+) https=(\d+)$)", 5s);
    // Three elements: the whole line, then the two ports. ASSERT stops the test here, before m[1]
    // and m[2] could be read out of range.
    ASSERT_EQ(3u, m.size());
    EXPECT_EQ("4711", m[1]);
    EXPECT_EQ("4712", m[2]);
    EXPECT_TRUE(p.Running());
    p.Stop();
    EXPECT_FALSE(p.Running());
    EXPECT_TRUE(WIFSIGNALED(p.WaitStatus()));
    // The exec in the script matters: sleep itself is the leader and dies from SIGTERM. The
    // SIGKILL that Stop() sends afterwards finds only a zombie and does not change this status.
    EXPECT_EQ(SIGTERM, WTERMSIG(p.WaitStatus()));
}

TEST(Process, AChildThatExitsFailsTheWaitWithItsLastLines)
{
    // The message goes to stderr, so this also shows that the log tail covers that file and not
    // just stdout.
    Process p(Shell("early", "echo 'cannot bind: Address already in use' >&2; exit 3", TempDir()));
    try {
        p.WaitForLine("^READY", 5s);
        FAIL() << "WaitForLine returned for a child that exited";
    } catch (const std::runtime_error& e) {
        std::string what = e.what();
        EXPECT_NE(std::string::npos, what.find("exited with status 3")) << what;
        EXPECT_NE(std::string::npos, what.find("Address already in use")) << what;
    }
}

TEST(Process, ReadinessWaitsAreBounded)
{
    Process p(Shell("mute", "exec sleep 30", TempDir()));
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(p.WaitForLine("^READY", 300ms), std::runtime_error);
    // Nothing listens on the probed port, so each attempt is refused until the limit passes. The
    // two waits take about 600 ms together, well under the 5 s checked below.
    EXPECT_THROW(p.WaitForConnect(ProbeFreeLoopbackPort(), 300ms), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Process, StopKillsAGroupThatIgnoresSigterm)
{
    const std::string dir = TempDir();
    // The shell ignores SIGTERM and has a child of its own in its group.
    Process p(
        Shell("stubborn", "trap '' TERM; sleep 30 & echo up; while :; do sleep 0.1; done", dir));
    // "up" is printed after the trap is set, so once it is seen SIGTERM is certain to be ignored.
    // The background sleep inherits the ignored signal, which leaves SIGKILL as the only way to
    // end either.
    p.WaitForLine("^up$", 5s);
    // The child leads its group, so its pid is also the group id. It is used after Stop() only to
    // look members up, not to signal them.
    const pid_t group = p.Pid();
    p.Stop(300ms);
    EXPECT_TRUE(WIFSIGNALED(p.WaitStatus()));
    EXPECT_EQ(SIGKILL, WTERMSIG(p.WaitStatus()));
    // Nothing of the group runs any more: its background sleep died with it
    // (an orphan may stay a zombie until init reaps it). SIGKILL reaches the
    // orphan asynchronously, so give it a moment to be seen dead.
    int live = LiveMembersOfGroup(group);
    // Polls up to 100 times at 20 ms, about 2 s in all.
    for (int i = 0; live != 0 && i < 100; ++i) {
        usleep(20000);
        live = LiveMembersOfGroup(group);
    }
    EXPECT_EQ(0, live);
}

TEST(Process, ChildrenGetTheFixedEnvironmentOnly)
{
    // Set in the test's own process before the spawn, so a child that inherited the environment
    // would show them.
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
    setenv("no_proxy", "*", 1);
    const std::string dir = TempDir();
    SpawnOptions o;
    o.name = "env";
    o.argv = {"env"};
    o.env = {"EXTRA=1"};
    o.logDir = dir;
    {
        Process p(o);
        // Waits for the exit before the destructor runs; otherwise Stop() could kill env before it
        // has written its output.
        while (p.Running())
            usleep(10000);
    }
    std::string env = Slurp(dir + "/env.out");
    EXPECT_NE(std::string::npos, env.find(std::string("PATH=") + kChildPath + "\n"));
    EXPECT_NE(std::string::npos, env.find("TZ=UTC\n"));
    EXPECT_NE(std::string::npos, env.find("LC_ALL=C.UTF-8\n"));
    EXPECT_NE(std::string::npos, env.find("EXTRA=1\n"));
    for (const char* v : {"http_proxy", "HTTPS_PROXY", "no_proxy", "HOME="})
        EXPECT_EQ(std::string::npos, env.find(v)) << v;
    unsetenv("http_proxy");
    unsetenv("HTTPS_PROXY");
    unsetenv("no_proxy");
}

TEST(Process, SignalsOnlyTheProcessWithTheRecordedStartTime)
{
    const std::string dir = TempDir();
    Process p(Shell("target", "echo up; exec sleep 30", dir));
    p.WaitForLine("^up$", 5s);
    p.RecordPid(dir + "/target.pid");
    pid_t pid;
    uint64_t start;
    ASSERT_TRUE(ReadPidFile(dir + "/target.pid", pid, start));
    EXPECT_EQ(p.Pid(), pid);
    EXPECT_EQ(ProcessStartTime(p.Pid()), start);
    // A pid recycled by another process has another start time.
    EXPECT_FALSE(SignalIfSame(pid, start + 1, SIGKILL, true));
    EXPECT_TRUE(IsAlive(pid, start));
    EXPECT_FALSE(IsAlive(pid, start + 1));
    EXPECT_TRUE(SignalIfSame(pid, start, SIGKILL, true));
    // After the SIGKILL the child remains a zombie; Stop() reaps it, and its stat entry
    // disappears.
    p.Stop();
    EXPECT_FALSE(IsAlive(pid, start));
    EXPECT_FALSE(ReadPidFile(dir + "/missing.pid", pid, start));
}

TEST(Process, AMissingProgramIsReportedByName)
{
    SpawnOptions o;
    o.name = "missing";
    o.argv = {"tarn-no-such-program"};
    o.logDir = TempDir();
    try {
        // The lookup fails in the constructor before any fork, so the error comes from
        // FindProgram() and not from the exec pipe.
        Process p(o);
        FAIL() << "a missing program started";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("tarn-no-such-program"));
    }
    EXPECT_EQ("", FindProgram("tarn-no-such-program"));
    EXPECT_NE("", FindProgram("openssl"));
}

TEST(Process, PortFromTheFirstLineThenAConnectPoll)
{
    // Python's http.server reports the port the kernel chose for port 0.
    SpawnOptions o;
    o.name = "http.server";
    // -u turns off output buffering. With stdout going to a file, the "Serving HTTP" line could
    // otherwise sit in Python's buffer while WaitForLine() times out.
    o.argv = {BuildPaths().python, "-u", "-m", "http.server", "--bind", "127.0.0.1", "0"};
    o.logDir = TempDir();
    o.workDir = o.logDir;
    Process p(o);
    std::vector<std::string> m = p.WaitForLine(R"(Serving HTTP on 127\.0\.0\.1 port (\d+))", 15s);
    // m[1] is the port captured from the log line, so no port has to be probed in advance.
    p.WaitForConnect(std::stoi(m[1]), 5s);
}
