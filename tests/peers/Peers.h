// The shared peers of one ctest run, as the `peers` fixture started them.
//
//   TEST(OcspClient, AsksTheResponder) {        // FIXTURES peers, LABELS net
//       const tarntest::Peers& peers = tarntest::Peers::ForThisRun();
//       std::string url = peers.Url("front.http", "/ocsp/int");
//       tarntest::LogCursor log(peers.LogPath("front"));
//       ... exchange ...
//       EXPECT_EQ(1u, log.AwaitRecords(tarntest::TestToken(), 1).size());
//   }
//
// See README.md beside this header for roles, tokens and per-test peers.
#pragma once

#include "pki/MiniJson.h"
#include "pki/TestPki.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarntest {

// "<Suite>.<Test>-<pid>" of the running GoogleTest test, with every
// character outside [A-Za-z0-9._-] replaced by '_'. Shared peers log it when
// a path starts with "/t/<token>/".
std::string TestToken();
// "/t/<token>" + path (path starting with '/').
std::string TokenPath(std::string_view path);

class Peers
{
public:
    // The peers of the ctest run this test belongs to (found through the
    // parent process, so parallel runs in one build tree stay apart), or
    // of a supervisor started by hand (`tarn_peers_supervisor up --manual`).
    // Throws std::runtime_error saying how to start them.
    static const Peers& ForThisRun();
    static Peers Load(const std::string& peersJson);

    // The PKI the peers serve; its CRLDP and AIA URLs reach this run's front.
    const TestPki& Pki() const { return m_pki; }

    // Base URL of a listener role ("front.http", "nginx.tls", ...), joined
    // with "/t/<token>" and `path`. RawUrl leaves the token out (needed
    // where the URL must equal one embedded in a certificate).
    std::string Url(std::string_view role, std::string_view path) const;
    std::string RawUrl(std::string_view role, std::string_view path) const;
    int Port(std::string_view role) const;
    std::vector<std::string> Roles() const;

    // "proxy.user", "proxy.password" (tinyproxy.auth), "http.user",
    // "http.password" (nginx /auth/).
    std::string Credential(std::string_view name) const;
    // "front", "hostile", "nginx.access", "nginx.error", "tinyproxy.auth",
    // "tinyproxy.open".
    std::string LogPath(std::string_view name) const;
    // Absolute path of a peer program ("openssl", "faketime", "nginx",
    // "tinyproxy", "python3"); "" when missing.
    std::string Binary(std::string_view name) const;

    const std::string& RunDir() const { return m_runDir; }
    // Folders the front serves from besides the PKI's: tests may add files
    // named after their token under /canned/ and /files/.
    std::string CannedDir() const { return m_runDir + "/canned"; }
    std::string FilesDir() const { return m_runDir + "/files"; }
    // The front's table of shared OCSP routes, and the folder of per-test
    // routes (OcspRoute in LocalPeers.h).
    std::string OcspRoutesPath() const { return m_runDir + "/ocsp-routes.json"; }
    std::string OcspRoutesDir() const { return m_runDir + "/ocsp-routes.d"; }

    // Whether the suite runs under CI=true (as seen by peers_up).
    bool Ci() const { return m_ci; }
    // "" when `peer` ("nginx", "tinyproxy") is installed, else a message
    // naming the Debian package.
    std::string MissingMessage(std::string_view peer) const;

private:
    std::string m_runDir;
    bool m_ci = false;
    TestPki m_pki;
    std::map<std::string, std::string, std::less<>> m_urls;
    std::map<std::string, std::string, std::less<>> m_credentials;
    std::map<std::string, std::string, std::less<>> m_logs;
    std::map<std::string, std::string, std::less<>> m_binaries;
    std::map<std::string, std::string, std::less<>> m_missing;
};

// Run directory of the ctest run that is this process's parent:
// <build>/peers/ctest-<pid>-<start time>.
std::string CtestRunDir();

// Reads a log from where it ended at construction, a whole line at a time.
// A line a peer was half-way through writing at construction belongs to
// an earlier request and is skipped whole.
class LogCursor
{
public:
    explicit LogCursor(std::string path);

    // Complete lines added since the last call (or construction).
    std::vector<std::string> NewLines();
    // The same, only lines containing `needle`.
    std::vector<std::string> NewLinesWith(std::string_view needle);
    // Waits until `count` new lines contain `needle` (or `timeout` passes)
    // and returns the matching lines seen. Peers may log a request a moment
    // after answering it.
    std::vector<std::string>
    AwaitLinesWith(std::string_view needle, size_t count,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Request records of the front or hostile log (JSON lines) whose token
    // is `token`, new since the last call; AwaitRecords waits for `count`.
    std::vector<JsonValue> NewRecords(std::string_view token);
    std::vector<JsonValue>
    AwaitRecords(std::string_view token, size_t count,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    std::string m_path;
    long long m_offset = 0;
    bool m_inLine = false;  // m_offset is inside a line begun before construction
};

}  // namespace tarntest

// Skips the test (locally) or fails it (CI=true) when a peer program is not
// installed, naming the Debian package that brings it.
#define TARN_REQUIRE_PEER(peer)                                                                    \
    do {                                                                                           \
        const ::tarntest::Peers& tarnPeers_ = ::tarntest::Peers::ForThisRun();                     \
        const std::string tarnWhy_ = tarnPeers_.MissingMessage(peer);                              \
        if (!tarnWhy_.empty()) {                                                                   \
            if (tarnPeers_.Ci())                                                                   \
                FAIL() << tarnWhy_;                                                                \
            else                                                                                   \
                GTEST_SKIP() << tarnWhy_;                                                          \
        }                                                                                          \
    } while (0)
