// Peers that one test starts for itself and stops in their destructors:
// for state a test changes (a responder's index or clock, a proxy's
// configuration) and for handshake-level failures. Each lives in the test's
// own folder (PerTestDir()) and dies with the test process at the latest.
#pragma once

#include "peers/PeerStart.h"
#include "peers/Peers.h"
#include "peers/Process.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarntest {

// <run>/tests/<token>/, created on first use: logs and files of per-test
// peers. Below the shared peers' run folder when they run, else below
// <build>/peers/local/.
std::string PerTestDir();

// `openssl ocsp -port 0` over an index. Note: this server listens on the
// wildcard address (it takes a port number only); tests still send to
// 127.0.0.1. Prefer the shared one-shot responders behind the front's
// /ocsp/<name> unless the test needs this HTTP server itself.
class OcspResponder
{
public:
    struct Options
    {
        std::string index;  // CA database (index.txt)
        std::string ca;     // the CA whose certificates it answers for
        std::string rsigner;
        std::string rkey;
        std::vector<std::string> extraArgs;  // -nmin 5, -resp_key_id, -badsig, -nrequest 1, ...
        // A faketime -f value; "@2022-06-15 12:00:00" starts a running
        // clock there (a frozen clock would stall a server).
        std::string fakeTime;
    };
    explicit OcspResponder(const Options& options);
    int Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    Process& Proc() { return *m_process; }

private:
    std::unique_ptr<Process> m_process;
    int m_port = 0;
};

// Adds a route behind the shared front's /ocsp/<name> and removes it in the
// destructor: one file <run>/ocsp-routes.d/<name>.json, which the front reads
// before its table of shared routes. Names must be unique per test (put the
// token in them). `spec` is a JSON object: {"url": "http://127.0.0.1:<p>/"}
// to forward, or {"index": ..., "ca": ..., "rsigner": ..., "rkey": ...,
// "args": [...], "faketime": "..."} for a one-shot responder.
class OcspRoute
{
public:
    OcspRoute(const Peers& peers, std::string name, const std::string& specJson);
    ~OcspRoute();
    OcspRoute(const OcspRoute&) = delete;
    OcspRoute& operator=(const OcspRoute&) = delete;
    const std::string& Name() const { return m_name; }

private:
    std::string m_path;
    std::string m_name;
};

// `openssl s_server -WWW`, serving files below `wwwRoot`.
class TlsServer
{
public:
    struct Options
    {
        std::string cert;
        std::string key;
        std::string chain;    // -cert_chain; empty: none
        std::string wwwRoot;  // empty: the test's own folder
        // -Verify 1 -CAfile <bundle>, -tls1_2, -cipher DEFAULT@SECLEVEL=0, ...
        std::vector<std::string> extraArgs;
        int naccept = 0;  // 0: any number of connections
    };
    explicit TlsServer(const Options& options);
    int Port() const { return m_port; }
    std::string Url(std::string_view path) const
    {
        return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }
    Process& Proc() { return *m_process; }

private:
    std::unique_ptr<Process> m_process;
    int m_port = 0;
};

// A tinyproxy of the test's own configuration.
class LocalTinyproxy
{
public:
    explicit LocalTinyproxy(TinyproxyOptions options);
    int Port() const { return m_started.port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port()); }
    const std::string& LogPath() const { return m_started.log; }

private:
    StartedTinyproxy m_started;
};

// A front (or hostile) server of the test's own, for tests that count
// fetches of URLs embedded in certificates (which carry no token) or change
// the front's files. Serves the shared peers' PKI.
class LocalFront
{
public:
    explicit LocalFront(const Peers& peers, const std::string& role = "front");
    std::string Url(std::string_view listener, std::string_view path) const;
    int Port(std::string_view listener) const;
    const std::string& LogPath() const { return m_started.log; }
    const std::string& RunDir() const { return m_runDir; }

private:
    std::string m_runDir;
    StartedFront m_started;
};

}  // namespace tarntest
