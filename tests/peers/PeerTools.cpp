/*
 * Runs command-line tools as child processes and hands back their exit code and text, and can also
 * talk to a port with no tool between. A curl call is built into an argument list, run by the
 * general tool runner, and its status read back from the line curl was told to print. The raw
 * exchange shares nothing with that path and keeps whatever bytes arrive.
 */
#include "peers/PeerTools.h"

#include "peers/LocalPeers.h"
#include "peers/Process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarntest {

ToolResult RunToolIn(const std::string& dir, const std::vector<std::string>& argv,
                     std::chrono::seconds timeout)
{
    // Atomic, so that runs started from several threads still get different names.
    static std::atomic<int> counter{0};
    SpawnOptions o;
    o.name = "tool-" + std::to_string(++counter);
    o.argv = argv;
    o.logDir = dir;
    o.workDir = dir;
    Process p(o);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (p.Running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    p.Stop();
    ToolResult r;
    if (WIFEXITED(p.WaitStatus()))
        r.exitCode = WEXITSTATUS(p.WaitStatus());
    for (const std::string& path : {p.StdoutPath(), p.StderrPath()}) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        r.output += s.str();
    }
    return r;
}

ToolResult Curl(const std::string& dir, const std::string& url,
                const std::vector<std::string>& extra)
{
    // --output is given once, after the caller's arguments could have
    // named their own (curl pairs each --output with one URL).
    std::vector<std::string> argv = {"curl",     "--noproxy",    "*",
                                     "--silent", "--show-error", "--max-time",
                                     "20",       "--write-out",  "\nHTTP %{http_code}\n"};
    // Caller arguments follow the defaults, and curl takes the last --max-time or --write-out, so
    // a test can replace either.
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (std::find(extra.begin(), extra.end(), "--output") == extra.end())
        argv.insert(argv.end(), {"--output", "/dev/null"});
    argv.push_back(url);
    return RunToolIn(dir, argv);
}

int CurlStatus(const ToolResult& r)
{
    // The last match is used, since a body sent to stdout may hold the same text. For "\nHTTP
    // 404\n" the number starts 5 past the match; with no HTTP answer curl prints 000, which gives
    // 0 and not -1.
    size_t p = r.output.rfind("HTTP ");
    if (p == std::string::npos)
        return -1;
    return std::atoi(r.output.c_str() + p + 5);
}

std::string RawExchange(int port, const std::string& request, std::chrono::milliseconds timeout)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string got;
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0)
            close(fd);
        return got;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error; a SIGPIPE would end the
    // whole test process.
    ssize_t sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    (void)sent;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (got.size() < 65536) {
        // Worked out afresh each round, so the time-out bounds the whole exchange. A value of 0 or
        // less must not reach poll, which waits without end on a negative one.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return got;
}

}  // namespace tarntest
