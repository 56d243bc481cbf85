// Starting the peer programs: the front and hostile servers (front.py),
// nginx and tinyproxy, with their configurations written into a run folder.
// The shared supervisor and the per-test peers (LocalPeers.h) both use them.
#pragma once

#include "peers/Process.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarntest {

// Build-time locations (compile definitions of tarn_peers).
struct PeerPaths
{
    std::string python;       // the interpreter CMake found
    std::string frontScript;  // tests/peers/front.py
    std::string pkiScript;    // tests/pki/make-pki.sh
    std::string keysDir;      // <build>/testpki/keys
    std::string peersRoot;    // <build>/peers
    std::string faked;        // tests/peers/faked: runs a tool at a faked time
};
const PeerPaths& BuildPaths();

// Readiness and lifetime bounds of every peer.
constexpr std::chrono::seconds kReadyTimeout(15);
constexpr int kPortRetries = 5;

struct FrontOptions
{
    std::string role = "front";  // or "hostile"
    std::string name;            // process and log name; defaults to role
    std::string runDir;          // the front's work and log folder lives here
    std::string pkiDir;          // PKI made by make-pki.sh (may not exist yet)
    std::string routes;          // OCSP routes file (front)
    int maxSeconds = 3600;
};
struct StartedFront
{
    std::unique_ptr<Process> process;
    std::map<std::string, int> ports;  // "http", "https", and the hostile listeners
    std::string log;                   // JSON-lines request log
};
StartedFront StartFront(const FrontOptions& options);

struct NginxOptions
{
    std::string binary;  // from FindProgram("nginx")
    std::string dir;     // its prefix: config, logs, temp folders
    std::string pkiDir;
    int frontPort = 0;
    std::string htpasswd;  // user:apr1-hash line
};
struct StartedNginx
{
    std::unique_ptr<Process> process;
    std::map<std::string, int>
        ports;  // plain, tls, tls-client-on, tls-client-optional, tls-nameonly
    std::string accessLog;
    std::string errorLog;
};
StartedNginx StartNginx(const NginxOptions& options);

struct TinyproxyOptions
{
    std::string binary;
    std::string dir;
    std::string name = "tinyproxy";
    std::string user;  // BasicAuth; empty: no authentication
    std::string password;
    std::vector<int> connectPorts;  // the only ports CONNECT may reach
    int timeoutSeconds = 30;
};
struct StartedTinyproxy
{
    std::unique_ptr<Process> process;
    int port = 0;
    std::string log;
};
StartedTinyproxy StartTinyproxy(const TinyproxyOptions& options);

// Runs a short tool to its end (bounded by `timeout`); returns its stdout.
// Throws std::runtime_error with its output when it fails.
std::string RunTool(const std::vector<std::string>& argv, const std::string& logDir,
                    const std::string& name, std::chrono::seconds timeout);

// Writes `text` to `path` through a temporary file and a rename.
void WriteFileAtomically(const std::string& path, const std::string& text);
std::string JsonQuote(const std::string& s);

}  // namespace tarntest
