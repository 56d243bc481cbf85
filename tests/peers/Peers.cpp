/*
 * Finds the description of the running peers, answers questions about it, and reads the logs those
 * peers write. The first use in a process loads a peers.json, from the folder of the parent ctest
 * run or else from the manual one, into maps that later lookups only read. A test puts its token
 * into the URLs it requests and picks its own records out of a shared log by that token. A log
 * cursor has to be made before the request whose lines it should find.
 */
#include "peers/Peers.h"

#include "peers/PeerStart.h"
#include "peers/Process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

namespace tarntest {

// Outside a running test the name part is "notest". GoogleTest puts '/' into the names of
// parameterised tests, so "All/Suite.Name/0" becomes "All_Suite.Name_0-<pid>".
std::string TestToken()
{
    std::string raw = "notest";
    if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info())
        raw = std::string(info->test_suite_name()) + "." + info->name();
    raw += "-" + std::to_string(getpid());
    for (char& c : raw) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok)
            c = '_';
    }
    // The end is kept, not the start, because it holds the pid: of 140 characters the first 12 are
    // dropped.
    return raw.size() > 128 ? raw.substr(raw.size() - 128) : raw;
}

std::string TokenPath(std::string_view path)
{
    return "/t/" + TestToken() + std::string(path);
}

std::string CtestRunDir()
{
    // A pid can be used again after its process ends; the start time tells this ctest from an
    // earlier one with the same pid.
    const pid_t parent = getppid();
    return BuildPaths().peersRoot + "/ctest-" + std::to_string(parent) + "-" +
           std::to_string(ProcessStartTime(parent));
}

namespace {

// Returns a reference into the map, so it holds only as long as that entry does. An absent key
// throws, with the key and its kind in the message.
template <class Map>
const std::string& Lookup(const Map& map, std::string_view key, const char* what)
{
    auto it = map.find(key);
    if (it == map.end())
        throw std::out_of_range("peers: no " + std::string(what) + " \"" + std::string(key) +
                                "\" (see tests/peers/README.md)");
    return it->second;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

Peers Peers::Load(const std::string& peersJson)
{
    JsonValue doc = JsonValue::Parse(ReadTextFile(peersJson));
    if (doc.At("version").AsInt() != 1)
        throw std::runtime_error("peers: unknown version of " + peersJson);
    Peers p;
    p.m_runDir = doc.At("run_dir").AsString();
    p.m_ci = doc.At("ci").AsBool();
    p.m_pki = TestPki::Load(doc.At("pki_manifest").AsString());
    for (const auto& [k, v] : doc.At("urls").AsObject())
        p.m_urls[k] = v.AsString();
    for (const auto& [k, v] : doc.At("credentials").AsObject())
        p.m_credentials[k] = v.AsString();
    for (const auto& [k, v] : doc.At("logs").AsObject())
        p.m_logs[k] = v.AsString();
    for (const auto& [k, v] : doc.At("binaries").AsObject())
        p.m_binaries[k] = v.AsString();
    for (const auto& [k, v] : doc.At("missing").AsObject())
        p.m_missing[k] = v.AsString();
    return p;
}

const Peers& Peers::ForThisRun()
{
    // Loaded once per process. If the lambda throws, the static stays unset and the next call
    // looks again, so each test run without peers gets the message.
    static const Peers peers = [] {
        const std::string ctest = CtestRunDir() + "/peers.json";
        if (Exists(ctest))
            return Load(ctest);
        const std::string manual = BuildPaths().peersRoot + "/manual/peers.json";
        if (Exists(manual))
            return Load(manual);
        throw std::runtime_error(
            "no peers are running for this test: run it through ctest (its tests carry "
            "FIXTURES_REQUIRED peers), or start them by hand with `tarn_peers_supervisor up "
            "--manual` (and `down --manual` afterwards); looked for " +
            ctest + " and " + manual);
    }();
    return peers;
}

std::string Peers::Url(std::string_view role, std::string_view path) const
{
    return Lookup(m_urls, role, "listener role") + TokenPath(path);
}

std::string Peers::RawUrl(std::string_view role, std::string_view path) const
{
    return Lookup(m_urls, role, "listener role") + std::string(path);
}

int Peers::Port(std::string_view role) const
{
    const std::string& url = Lookup(m_urls, role, "listener role");
    return std::stoi(url.substr(url.rfind(':') + 1));
}

std::vector<std::string> Peers::Roles() const
{
    std::vector<std::string> r;
    for (const auto& [k, v] : m_urls)
        r.push_back(k);
    return r;
}

std::string Peers::Credential(std::string_view name) const
{
    return Lookup(m_credentials, name, "credential");
}

std::string Peers::LogPath(std::string_view name) const
{
    return Lookup(m_logs, name, "log");
}

std::string Peers::Binary(std::string_view name) const
{
    auto it = m_binaries.find(name);
    return it == m_binaries.end() ? "" : it->second;
}

std::string Peers::MissingMessage(std::string_view peer) const
{
    auto it = m_missing.find(peer);
    if (it == m_missing.end())
        return "";
    return std::string(peer) + " is not installed: install the Debian package " + it->second +
           " (scripts/deps does)";
}

LogCursor::LogCursor(std::string path) : m_path(std::move(path))
{
    struct stat st;
    // A log that does not exist yet counts as empty, so everything written to it later is new.
    m_offset = stat(m_path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    if (m_offset > 0) {
        std::ifstream in(m_path, std::ios::binary);
        char last = '\n';
        in.seekg(m_offset - 1);
        m_inLine = in.get(last) && last != '\n';
    }
}

std::vector<std::string> LogCursor::NewLines()
{
    std::vector<std::string> lines;
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return lines;
    in.seekg(m_offset);
    std::string line;
    while (std::getline(in, line)) {
        // getline reaches the end of the file only when it found no newline. The offset stays at
        // the start of that piece, so the next call reads the line whole.
        if (in.eof())  // a line still being written
            break;
        // The 1 is the newline getline removed: a line of 14 characters moves the offset by 15.
        // Binary mode keeps this count equal to the bytes in the file.
        m_offset += static_cast<long long>(line.size()) + 1;
        if (m_inLine) {  // the rest of a line begun before construction
            m_inLine = false;
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LogCursor::NewLinesWith(std::string_view needle)
{
    std::vector<std::string> out;
    // Lines without the needle are used up too: a later call on this cursor does not see them.
    for (std::string& l : NewLines())
        if (l.find(needle) != std::string::npos)
            out.push_back(std::move(l));
    return out;
}

std::vector<std::string> LogCursor::AwaitLinesWith(std::string_view needle, size_t count,
                                                   std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::vector<std::string> seen;
    for (;;) {
        for (std::string& l : NewLinesWith(needle))
            seen.push_back(std::move(l));
        // Checked after a read, so even a zero time-out looks once. The result can hold more than
        // `count` lines, as a batch is kept whole, or fewer when time runs out.
        if (seen.size() >= count || std::chrono::steady_clock::now() >= end)
            return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<JsonValue> LogCursor::NewRecords(std::string_view token)
{
    std::vector<JsonValue> out;
    for (const std::string& l : NewLines()) {
        JsonValue v = JsonValue::Parse(l);
        // Records without a token or with another one are used up and dropped. t points into v, so
        // it must be read before v is moved.
        const JsonValue* t = v.Find("token");
        if (t && t->AsString() == token)
            out.push_back(std::move(v));
    }
    return out;
}

std::vector<JsonValue> LogCursor::AwaitRecords(std::string_view token, size_t count,
                                               std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::vector<JsonValue> seen;
    for (;;) {
        for (JsonValue& v : NewRecords(token))
            seen.push_back(std::move(v));
        if (seen.size() >= count || std::chrono::steady_clock::now() >= end)
            return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace tarntest
