/*
 * Runs servers that belong to a single test: a constructor assembles a command line or an options
 * struct, starts the process and keeps its handle, so the peer's life follows the object's.
 * Servers told to use port 0 print the real one, and the constructor blocks on that line before it
 * returns. The OCSP route starts no process; it puts a file into a folder the shared peers read
 * and removes it again.
 */
#include "peers/LocalPeers.h"

#include "pki/MiniJson.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace tarntest {

namespace {

// Builds the path from the root down, so it must be absolute: "/run/tests/a" creates "/run",
// "/run/tests" and "/run/tests/a". The mkdir results are not looked at, since existing parents are
// normal; the stat at the end decides, and anything but a folder throws.
void MakeDirs(const std::string& path)
{
    std::string partial;
    std::istringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty())
            continue;
        partial += "/" + part;
        mkdir(partial.c_str(), 0755);
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("cannot create " + path);
}

bool HasSharedPeers()
{
    struct stat st;
    return stat((CtestRunDir() + "/peers.json").c_str(), &st) == 0;
}

}  // namespace

std::string PerTestDir()
{
    const std::string base =
        HasSharedPeers() ? CtestRunDir() + "/tests" : BuildPaths().peersRoot + "/local";
    const std::string dir = base + "/" + TestToken();
    MakeDirs(dir);
    return dir;
}

OcspResponder::OcspResponder(const Options& options)
{
    SpawnOptions o;
    o.name = "ocsp-responder";
    o.logDir = PerTestDir();
    // The wrapper and its time have to lead argv, because it runs the openssl command that follows
    // them.
    if (!options.fakeTime.empty())
        o.argv = {BuildPaths().faked, options.fakeTime};
    for (const char* a : {"openssl", "ocsp", "-port", "0", "-timeout", "30"})
        o.argv.push_back(a);
    for (const std::string* a : {&options.index, &options.ca, &options.rsigner, &options.rkey})
        if (a->empty())
            throw std::invalid_argument("OcspResponder: index, ca, rsigner and rkey are required");
    o.argv.insert(o.argv.end(), {"-index", options.index, "-CA", options.ca, "-rsigner",
                                 options.rsigner, "-rkey", options.rkey});
    o.argv.insert(o.argv.end(), options.extraArgs.begin(), options.extraArgs.end());
    o.lifetimeSeconds = 600;
    m_process = std::make_unique<Process>(o);
    // "ACCEPT [::]:<port> PID=<pid>" (or 0.0.0.0:<port>) on stdout.
    std::vector<std::string> m = m_process->WaitForLine(R"(^ACCEPT .*:(\d+) PID=)", kReadyTimeout);
    // From "ACCEPT [::]:40123 PID=77" the first group is "40123". Port 0 let the kernel choose, so
    // this line is the source of the number.
    m_port = std::stoi(m[1]);
}

// The checks come before the file is written. When one throws, the destructor does not run, so a
// route already present under the same name is not unlinked by the failed attempt. The character
// check keeps '/' out, so the path stays in the routes folder.
OcspRoute::OcspRoute(const Peers& peers, std::string name, const std::string& specJson)
    : m_name(std::move(name))
{
    JsonValue::Parse(specJson).AsObject();  // refuse a malformed spec at once
    for (char c : m_name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            throw std::invalid_argument("OcspRoute: bad name " + m_name);
    m_path = peers.OcspRoutesDir() + "/" + m_name + ".json";
    struct stat st;
    if (stat(m_path.c_str(), &st) == 0)
        throw std::runtime_error("OcspRoute: route " + m_name + " exists already");
    WriteFileAtomically(m_path, specJson);
}

OcspRoute::~OcspRoute()
{
    unlink(m_path.c_str());
}

TlsServer::TlsServer(const Options& options)
{
    SpawnOptions o;
    o.name = "s_server";
    o.logDir = PerTestDir();
    // With -WWW, s_server opens requested files relative to its working folder, so that folder is
    // the document root; logs go to the test's folder either way.
    o.workDir = options.wwwRoot.empty() ? o.logDir : options.wwwRoot;
    o.argv = {"openssl",    "s_server", "-accept",   "127.0.0.1:0", "-cert",
              options.cert, "-key",     options.key, "-WWW"};
    if (!options.chain.empty())
        o.argv.insert(o.argv.end(), {"-cert_chain", options.chain});
    if (options.naccept > 0)
        o.argv.insert(o.argv.end(), {"-naccept", std::to_string(options.naccept)});
    o.argv.insert(o.argv.end(), options.extraArgs.begin(), options.extraArgs.end());
    o.lifetimeSeconds = 600;
    m_process = std::make_unique<Process>(o);
    std::vector<std::string> m =
        m_process->WaitForLine(R"(^ACCEPT 127\.0\.0\.1:(\d+))", kReadyTimeout);
    m_port = std::stoi(m[1]);
}

LocalTinyproxy::LocalTinyproxy(TinyproxyOptions options)
{
    if (options.binary.empty())
        options.binary = FindProgram("tinyproxy");
    if (options.dir.empty())
        options.dir = PerTestDir();
    m_started = StartTinyproxy(options);
}

LocalFront::LocalFront(const Peers& peers, const std::string& role)
    : m_runDir(PerTestDir() + "/" + role + "-run")
{
    MakeDirs(m_runDir + "/canned");
    MakeDirs(m_runDir + "/files");
    FrontOptions o;
    o.role = role;
    o.runDir = m_runDir;
    o.pkiDir = peers.Pki().Dir();
    o.routes = peers.OcspRoutesPath();
    o.maxSeconds = 600;
    m_started = StartFront(o);
}

std::string LocalFront::Url(std::string_view listener, std::string_view path) const
{
    std::string l(listener);
    // Only the listener named "https" gets the TLS scheme; other names yield http URLs. An unknown
    // name throws from Port().
    bool tls = l == "https";
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port(l)) +
           std::string(path);
}

int LocalFront::Port(std::string_view listener) const
{
    auto it = m_started.ports.find(std::string(listener));
    if (it == m_started.ports.end())
        throw std::out_of_range("LocalFront: no listener " + std::string(listener));
    return it->second;
}

}  // namespace tarntest
