// tarn_peers_supervisor: starts the shared peers of one ctest run and stays
// their parent until the run ends.
//
//   tarn_peers_supervisor up [--manual]     (CTest: peers_up, FIXTURES_SETUP peers)
//   tarn_peers_supervisor down [--manual]   (CTest: peers_down, FIXTURES_CLEANUP peers)
//
// "up" creates <build>/peers/ctest-<ctest pid>-<its start time>/, starts the
// front and hostile servers, makes the PKI with the front's URL, starts
// nginx and two tinyproxy instances, writes peers.json, and detaches: the
// detached supervisor is the parent of every peer (each dies with it through
// PR_SET_PDEATHSIG) and stops them all on SIGTERM, when the ctest process
// that started it is gone, when the run folder disappears, or after its
// lifetime bound. "down" signals the recorded supervisor (checked by start
// time), waits for it, and fails if any recorded peer outlived it.
//
// "up --manual" uses <build>/peers/manual/ instead and records the process
// that ran it as the run's owner; a later "up --manual" stops a run whose
// supervisor outlived its owner instead of refusing to start.
#include "peers/PeerStart.h"
#include "peers/Peers.h"
#include "peers/Process.h"
#include "pki/TestPki.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace tarntest;

namespace {

constexpr int kLifetimeSeconds = 3600;  // far beyond any run; the backstop
constexpr auto kUpTimeout = std::chrono::seconds(120);
constexpr auto kDownTimeout = std::chrono::seconds(20);
const char* const kProxyUser = "alice";
const char* const kProxyPassword = "s3cret";
const char* const kHttpUser = "carol";
const char* const kHttpPassword = "c4rol-pw";

volatile sig_atomic_t g_stop = 0;
void OnSignal(int)
{
    g_stop = 1;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void RemoveTree(const std::string& path)
{
    // Only folders this program made below <build>/peers are removed.
    if (path.find("/peers/") == std::string::npos)
        return;
    std::vector<std::string> argv = {"/bin/rm", "-rf", "--one-file-system", path};
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (auto& s : argv)
            a.push_back(s.data());
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
}

void MakeDir(const std::string& path)
{
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + path + ": " + strerror(errno));
}

std::string RunDirFor(bool manual)
{
    return manual ? BuildPaths().peersRoot + "/manual" : CtestRunDir();
}

// Parses "ctest-<pid>-<start>"; false for other names.
bool ParseRunName(const std::string& name, pid_t& pid, uint64_t& start)
{
    unsigned long long p = 0, s = 0;
    char tail = 0;
    if (std::sscanf(name.c_str(), "ctest-%llu-%llu%c", &p, &s, &tail) != 2)
        return false;
    pid = static_cast<pid_t>(p);
    start = s;
    return true;
}

// Run folders of ctest runs that are gone: stop what may be left of them
// (nothing should be) and remove them, keeping the latest for its logs.
void PruneDeadRuns(const std::string& keep)
{
    const std::string root = BuildPaths().peersRoot;
    DIR* d = opendir(root.c_str());
    if (!d)
        return;
    std::vector<std::string> dead;
    while (dirent* e = readdir(d)) {
        pid_t pid;
        uint64_t start;
        std::string name = e->d_name;
        if (!ParseRunName(name, pid, start) || root + "/" + name == keep)
            continue;
        if (!IsAlive(pid, start))
            dead.push_back(root + "/" + name);
    }
    closedir(d);
    for (const std::string& dir : dead) {
        pid_t pid;
        uint64_t start;
        if (ReadPidFile(dir + "/supervisor.pid", pid, start))
            SignalIfSame(pid, start, SIGKILL, true);
        RemoveTree(dir);
    }
}

class Supervisor
{
public:
    // `ctest` is the process whose end ends this run (0 for a manual run).
    Supervisor(std::string runDir, pid_t ctest, uint64_t ctestStart)
        : m_runDir(std::move(runDir)), m_manual(ctest == 0), m_ctest(ctest),
          m_ctestStart(ctestStart)
    {
        const char* ci = std::getenv("CI");  // the supervisor's own, not the libraries'
        m_ci = ci && std::string(ci) == "true";
    }

    // Starts everything; throws with a message naming the peer that failed.
    void Start()
    {
        const auto t0 = std::chrono::steady_clock::now();
        auto mark = [&](const char* what) {
            std::cerr << std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - t0)
                             .count()
                      << " ms: " << what << std::endl;
        };
        MakeDir(m_runDir + "/pids");
        MakeDir(m_runDir + "/canned");
        MakeDir(m_runDir + "/files");
        MakeDir(m_runDir + "/ocsp-routes.d");
        const std::string openssl = Require("openssl", "openssl", true);
        const std::string faketime = Require("faketime", "faketime", true);
        const std::string nginx = Require("nginx", "nginx-light", false);
        const std::string tinyproxy = Require("tinyproxy", "tinyproxy-bin", false);
        m_binaries = {{"openssl", openssl},
                      {"faketime", faketime},
                      {"nginx", nginx},
                      {"tinyproxy", tinyproxy},
                      {"python3", BuildPaths().python}};
        const std::string pki = m_runDir + "/pki";
        const std::string routes = m_runDir + "/ocsp-routes.json";

        // The front first: its URL goes into the certificates.
        FrontOptions front;
        front.runDir = m_runDir;
        front.pkiDir = pki;
        front.routes = routes;
        front.maxSeconds = kLifetimeSeconds;
        StartedFront f = StartFront(front);
        Adopt(std::move(f.process));
        FrontOptions hostile = front;
        hostile.role = "hostile";
        hostile.routes.clear();
        StartedFront h = StartFront(hostile);
        Adopt(std::move(h.process));
        mark("front and hostile ready");
        m_logs["front"] = f.log;
        m_logs["hostile"] = h.log;
        for (const auto& [name, port] : f.ports)
            m_urls["front." + name] = Base(name == "https", port);
        for (const auto& [name, port] : h.ports)
            m_urls["hostile." + name] = Base(name == "https" || name == "tls-silent", port);

        const std::string frontUrl = m_urls["front.http"];
        RunTool({"/bin/bash", BuildPaths().pkiScript, "--out", pki, "--front", frontUrl,
                 "--front-tls", m_urls["front.https"], "--keys", BuildPaths().keysDir},
                m_runDir, "make-pki", std::chrono::seconds(180));
        mark("PKI made");
        const TestPki testPki = TestPki::Load(pki + "/manifest.json");
        WriteRoutes(testPki, routes);

        if (!nginx.empty()) {
            NginxOptions n;
            n.binary = nginx;
            n.dir = m_runDir + "/nginx";
            n.pkiDir = pki;
            n.frontPort = f.ports.at("http");
            std::string hash = RunTool({openssl, "passwd", "-apr1", kHttpPassword}, m_runDir,
                                       "htpasswd", std::chrono::seconds(20));
            n.htpasswd = std::string(kHttpUser) + ":" + hash.substr(0, hash.find('\n'));
            StartedNginx s = StartNginx(n);
            Adopt(std::move(s.process));
            for (const auto& [name, port] : s.ports)
                m_urls["nginx." + name] = Base(name != "plain", port);
            m_logs["nginx.access"] = s.accessLog;
            mark("nginx ready");
            m_logs["nginx.error"] = s.errorLog;
        }
        if (!tinyproxy.empty()) {
            TinyproxyOptions t;
            t.binary = tinyproxy;
            t.dir = m_runDir + "/tinyproxy";
            // CONNECT may reach the TLS listeners only; a CONNECT to any other
            // port (nginx.plain, say) gets 403.
            for (const char* role :
                 {"nginx.tls", "nginx.tls-client-on", "nginx.tls-client-optional",
                  "nginx.tls-nameonly", "front.https", "hostile.https", "hostile.tls-silent"}) {
                auto it = m_urls.find(role);
                if (it != m_urls.end())
                    t.connectPorts.push_back(
                        std::stoi(it->second.substr(it->second.rfind(':') + 1)));
            }
            t.name = "tinyproxy-auth";
            t.user = kProxyUser;
            t.password = kProxyPassword;
            StartedTinyproxy a = StartTinyproxy(t);
            Adopt(std::move(a.process));
            m_urls["tinyproxy.auth"] = Base(false, a.port);
            m_logs["tinyproxy.auth"] = a.log;
            t.name = "tinyproxy-open";
            t.user.clear();
            t.password.clear();
            StartedTinyproxy o = StartTinyproxy(t);
            Adopt(std::move(o.process));
            m_urls["tinyproxy.open"] = Base(false, o.port);
            m_logs["tinyproxy.open"] = o.log;
            mark("tinyproxy ready");
        }
        WriteFileAtomically(m_runDir + "/peers.json", PeersJson(pki + "/manifest.json"));
    }

    // Runs until told to stop; returns the exit code.
    int Watch()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kLifetimeSeconds);
        std::string why;
        while (why.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (g_stop)
                why = "signal";
            else if (std::chrono::steady_clock::now() >= end)
                why = "lifetime bound";
            else if (!Exists(m_runDir + "/peers.json"))
                why = "run folder removed";
            else if (!m_manual && !IsAlive(m_ctest, m_ctestStart))
                why = "ctest run ended";
            for (auto& p : m_peers) {
                if (!p->Running() && m_reported.insert(p->Name()).second)
                    std::cerr << "peer " << p->Name() << " exited unexpectedly\n" << p->LogTail();
            }
        }
        std::cerr << "stopping peers (" << why << ")" << std::endl;
        StopAll();
        return 0;
    }

    void StopAll()
    {
        for (auto it = m_peers.rbegin(); it != m_peers.rend(); ++it)
            (*it)->Stop();
        m_peers.clear();
    }

    const std::string& Missing() const { return m_missingText; }

private:
    std::string m_runDir;
    bool m_manual;
    pid_t m_ctest;
    uint64_t m_ctestStart;
    bool m_ci = false;
    std::vector<std::unique_ptr<Process>> m_peers;
    std::set<std::string> m_reported;
    std::map<std::string, std::string> m_urls, m_logs, m_binaries, m_missing;
    std::string m_missingText;

    static std::string Base(bool tls, int port)
    {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
    }

    void Adopt(std::unique_ptr<Process> p)
    {
        p->RecordPid(m_runDir + "/pids/" + p->Name() + ".pid");
        m_peers.push_back(std::move(p));
    }

    std::string Require(const std::string& program, const std::string& package, bool always)
    {
        std::string path = FindProgram(program);
        if (!path.empty())
            return path;
        std::string msg = program + " is not installed: install the Debian package " + package +
                          " (scripts/deps does)";
        if (always || m_ci)
            throw std::runtime_error(msg);
        m_missing[program] = package;
        m_missingText += msg + "\n";
        return "";
    }

    void WriteRoutes(const TestPki& pki, const std::string& path)
    {
        // One-shot `openssl ocsp -reqin/-respout` runs behind /ocsp/<name>:
        // the same responder code as `openssl ocsp -port`, reading its index
        // afresh for every request and listening on nothing (the -port
        // server binds the wildcard address). Per-test responders register
        // forwarding routes here (LocalPeers.h).
        struct R
        {
            const char* name;
            const char* ca;
            const char* signer;
        } rows[] = {{"int", "int", "ocsp"},
                    {"root", "root", "root"},
                    {"int2", "int2", "int2"},
                    {"other", "other", "other"}};
        std::ostringstream j;
        j << "{";
        const char* sep = "";
        for (const R& r : rows) {
            j << sep << "\n  " << JsonQuote(r.name)
              << ": {\"index\": " << JsonQuote(pki.Path(std::string("ocsp.") + r.ca + ".index"))
              << ", \"ca\": " << JsonQuote(pki.Path(std::string(r.ca) + ".cert.pem"))
              << ", \"rsigner\": " << JsonQuote(pki.Path(std::string(r.signer) + ".cert.pem"))
              << ", \"rkey\": " << JsonQuote(pki.Path(std::string(r.signer) + ".key.pem"))
              << ", \"args\": []}";
            sep = ",";
        }
        j << "\n}\n";
        WriteFileAtomically(path, j.str());
    }

    std::string PeersJson(const std::string& manifest)
    {
        auto obj = [](const std::map<std::string, std::string>& m) {
            std::ostringstream o;
            o << "{";
            const char* sep = "";
            for (const auto& [k, v] : m) {
                o << sep << "\n    " << JsonQuote(k) << ": " << JsonQuote(v);
                sep = ",";
            }
            o << "\n  }";
            return o.str();
        };
        std::ostringstream j;
        j << "{\n  \"version\": 1,\n  \"ci\": " << (m_ci ? "true" : "false")
          << ",\n  \"run_dir\": " << JsonQuote(m_runDir)
          << ",\n  \"pki_manifest\": " << JsonQuote(manifest) << ",\n  \"urls\": " << obj(m_urls)
          << ",\n  \"credentials\": "
          << obj({{"proxy.user", kProxyUser},
                  {"proxy.password", kProxyPassword},
                  {"http.user", kHttpUser},
                  {"http.password", kHttpPassword}})
          << ",\n  \"logs\": " << obj(m_logs) << ",\n  \"binaries\": " << obj(m_binaries)
          << ",\n  \"missing\": " << obj(m_missing) << "\n}\n";
        return j.str();
    }
};

void Detach(const std::string& runDir, int keepFd)
{
    setsid();
    int in = open("/dev/null", O_RDONLY);
    int out = open((runDir + "/supervisor.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // ctest waits until every holder of a test's output pipe has closed it.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd)
            close(fd);
}

int Down(bool manual);

// "<pid> <start time>\n", as Process::RecordPid writes it.
std::string PidLine(pid_t pid)
{
    return std::to_string(pid) + " " + std::to_string(ProcessStartTime(pid)) + "\n";
}

// A manual run whose owner (the process that ran "up", e.g. scripts/demo)
// is gone, while its supervisor lives on: its owner was killed before it
// could run "down". Such a run is stopped by the next "up" of the same
// folder; one whose owner still runs is never touched.
bool StaleManualRun(const std::string& runDir, pid_t& owner)
{
    uint64_t ownerStart;
    return ReadPidFile(runDir + "/owner.pid", owner, ownerStart) && !IsAlive(owner, ownerStart);
}

int Up(bool manual)
{
    MakeDir(BuildPaths().peersRoot);
    const std::string runDir = RunDirFor(manual);
    PruneDeadRuns(runDir);
    pid_t oldPid;
    uint64_t oldStart;
    if (ReadPidFile(runDir + "/supervisor.pid", oldPid, oldStart) && IsAlive(oldPid, oldStart)) {
        pid_t owner = 0;
        if (!manual || !StaleManualRun(runDir, owner)) {
            std::cerr << "peers are already running for this run: " << runDir
                      << (manual ? " (stop them with: down --manual)" : "") << "\n";
            return 1;
        }
        std::cout << "stopping the peers of an earlier run in " << runDir << " (its owner, pid "
                  << owner << ", is gone)\n";
        if (Down(manual) != 0)
            return 1;
    }
    RemoveTree(runDir);
    MakeDir(runDir);
    const pid_t ctest = manual ? 0 : getppid();
    const uint64_t ctestStart = manual ? 0 : ProcessStartTime(ctest);
    if (manual)
        WriteFileAtomically(runDir + "/owner.pid", PidLine(getppid()));

    int report[2];
    if (pipe(report) != 0)
        return 1;
    pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        close(report[0]);
        Detach(runDir, report[1]);
        signal(SIGTERM, OnSignal);
        signal(SIGINT, OnSignal);
        signal(SIGHUP, OnSignal);
        signal(SIGPIPE, SIG_IGN);
        Supervisor s(runDir, ctest, ctestStart);
        // Whole or not at all: "down" may read it at any moment (an
        // interrupted scripts/demo stops its peers while they start).
        WriteFileAtomically(runDir + "/supervisor.pid", PidLine(getpid()));
        std::string result;
        bool ok = false;
        try {
            s.Start();
            ok = true;
            result = "OK " + runDir + "/peers.json\n" + s.Missing();
        } catch (const std::exception& e) {
            result = std::string("FAIL ") + e.what() + "\n";
        }
        std::cerr << result << std::flush;
        ssize_t ignored = write(report[1], result.data(), result.size());
        (void)ignored;
        close(report[1]);
        if (!ok) {
            s.StopAll();
            _exit(1);
        }
        std::exit(s.Watch());
    }
    close(report[1]);
    std::string result;
    const auto end = std::chrono::steady_clock::now() + kUpTimeout;
    for (;;) {
        pollfd p{report[0], POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[4096];
        ssize_t n = read(report[0], buf, sizeof buf);
        if (n <= 0)
            break;
        result.append(buf, static_cast<size_t>(n));
    }
    close(report[0]);
    std::cout << result;
    if (result.rfind("OK ", 0) == 0) {
        std::cout << "peers are up; logs in " << runDir << "\n";
        return 0;
    }
    if (result.empty())
        std::cout << "the supervisor reported nothing within " << kUpTimeout.count() << " s\n";
    std::cout << "see " << runDir << "/supervisor.log\n";
    SignalIfSame(child, ProcessStartTime(child), SIGTERM, false);
    return 1;
}

int Down(bool manual)
{
    const std::string runDir = RunDirFor(manual);
    pid_t pid;
    uint64_t start;
    if (!ReadPidFile(runDir + "/supervisor.pid", pid, start)) {
        std::cout << "no peers were started for this run (" << runDir << ")\n";
        return 0;
    }
    SignalIfSame(pid, start, SIGTERM, false);
    const auto end = std::chrono::steady_clock::now() + kDownTimeout;
    while (IsAlive(pid, start) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int rc = 0;
    if (IsAlive(pid, start)) {
        std::cout << "the supervisor did not stop within " << kDownTimeout.count()
                  << " s; killed\n";
        SignalIfSame(pid, start, SIGKILL, true);
        rc = 1;
    }
    // Every peer dies with the supervisor; one that did not is a fault of
    // this machinery, reported here rather than left running.
    if (DIR* d = opendir((runDir + "/pids").c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            pid_t p;
            uint64_t s;
            if (name.size() < 5 || name.substr(name.size() - 4) != ".pid" ||
                !ReadPidFile(runDir + "/pids/" + name, p, s))
                continue;
            for (int i = 0; i < 50 && IsAlive(p, s); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (IsAlive(p, s)) {
                std::cout << "peer " << name << " outlived the supervisor; killed\n";
                SignalIfSame(p, s, SIGKILL, true);
                rc = 1;
            }
        }
        closedir(d);
    }
    std::cout << "peers stopped; logs in " << runDir << "\n";
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string cmd = argc > 1 ? argv[1] : "";
    bool manual = argc > 2 && std::string(argv[2]) == "--manual";
    try {
        if (cmd == "up")
            return Up(manual);
        if (cmd == "down")
            return Down(manual);
    } catch (const std::exception& e) {
        std::cerr << "tarn_peers_supervisor: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: tarn_peers_supervisor up|down [--manual]\n";
    return 2;
}
