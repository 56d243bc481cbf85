// Running the OpenSSL and curl command-line tools from tests, as independent
// clients of the peers.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tarntest {

struct ToolResult
{
    int exitCode = -1;   // -1: killed (time-out or signal)
    std::string output;  // stdout, then stderr
};

// Runs `argv` (argv[0] looked up in the fixed child PATH) in the test's own
// folder with the fixed child environment, bounded by `timeout`.
ToolResult RunToolIn(const std::string& dir, const std::vector<std::string>& argv,
                     std::chrono::seconds timeout = std::chrono::seconds(30));

// curl for a direct request: --noproxy '*' (never a proxy), bounded, silent,
// printing "HTTP <status>" last, the body to /dev/null unless `extra` holds
// an --output. Extra arguments go before the URL.
ToolResult Curl(const std::string& dir, const std::string& url,
                const std::vector<std::string>& extra = {});

// The status from Curl's output; -1 when curl printed none.
int CurlStatus(const ToolResult& r);

// One raw request on a fresh TCP connection to 127.0.0.1:`port`; returns
// what the server sent until it closed, up to 64 KiB or `timeout`.
std::string RawExchange(int port, const std::string& request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tarntest
