/*
 * Writes the configurations of the peer programs, spawns them and returns once they are ready,
 * handing the process over in a struct the caller owns. The front reports its ports on a READY
 * line. nginx and tinyproxy need the numbers in their configuration, so ports are probed, written
 * and tried, with new ones in the next of up to kPortRetries attempts. Templates are filled by
 * plain {{name}} substitution, and files go out through a rename. A separate helper runs short
 * tools to their end and returns their stdout.
 */
#include "peers/PeerStart.h"

#include "pki/MiniJson.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef TARN_PYTHON3
#error "tarn_peers needs TARN_PYTHON3, TARN_PEERS_FRONT_SCRIPT, TARN_TESTPKI_SCRIPT, ..."
#endif

namespace tarntest {

// The initialiser is positional: the macros must stay in the order of PeerPaths' fields, which are
// all strings, so a swap would still compile. The object is built on the first call and shared
// from then on.
const PeerPaths& BuildPaths()
{
    static const PeerPaths paths{TARN_PYTHON3, TARN_PEERS_FRONT_SCRIPT, TARN_TESTPKI_SCRIPT,
                                 TARN_TESTPKI_KEYS, TARN_PEERS_ROOT, TARN_PEERS_FAKED};
    return paths;
}

namespace {

// Creates missing parents one by one and keeps a relative path relative: "a//b" makes "a/" and
// then "a/b/", as empty parts are skipped. EEXIST is accepted so that a second start in the same
// folder works.
void MakeDirs(const std::string& path)
{
    std::string partial;
    std::istringstream parts(path);
    std::string part;
    if (!path.empty() && path[0] == '/')
        partial = "/";
    while (std::getline(parts, part, '/')) {
        if (part.empty())
            continue;
        partial += part + "/";
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create " + partial);
    }
}

// Placeholders without an entry in `vars` stay in the text. The search resumes after the inserted
// value, so a value that contains its own key cannot loop. Names are handled in map order, so a
// value holding a later {{name}} would have that replaced too.
std::string Replace(std::string text, const std::map<std::string, std::string>& vars)
{
    for (const auto& [k, v] : vars) {
        const std::string key = "{{" + k + "}}";
        for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + v.size()))
            text.replace(p, key.size(), v);
    }
    return text;
}

// A file that cannot be opened reads as empty, so the needle is not found and no error is raised.
// StartNginx builds on this: no error log means no sign of a port clash, and no retry.
bool FileContains(const std::string& path, const std::string& needle)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find(needle) != std::string::npos;
}

}  // namespace

void WriteFileAtomically(const std::string& path, const std::string& text)
{
    // The temporary file sits beside the target because rename works only within one file system;
    // the pid keeps two processes writing the same path apart. The inner block closes the stream,
    // and so flushes it, before the rename exposes the file.
    const std::string tmp = path + ".tmp." + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot rename " + tmp + " to " + path);
}

std::string JsonQuote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string RunTool(const std::vector<std::string>& argv, const std::string& logDir,
                    const std::string& name, std::chrono::seconds timeout)
{
    SpawnOptions o;
    o.name = name;
    o.argv = argv;
    o.logDir = logDir;
    Process p(o);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (p.Running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Sampled before Stop(), after which a tool that was cut off could not be told from one that
    // ended by itself. A tool that ends right at the deadline still counts as finished.
    const bool timedOut = p.Running();
    p.Stop();
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first; death by a
    // signal is a failure too.
    if (timedOut || !WIFEXITED(p.WaitStatus()) || WEXITSTATUS(p.WaitStatus()) != 0)
        throw std::runtime_error(
            name +
            (timedOut ? " did not finish within " + std::to_string(timeout.count()) + " s"
                      : " failed") +
            "\n" + p.LogTail(30));
    std::ifstream in(p.StdoutPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

StartedFront StartFront(const FrontOptions& options)
{
    const PeerPaths& paths = BuildPaths();
    const std::string name = options.name.empty() ? options.role : options.name;
    const std::string dir = options.runDir + "/" + name;
    MakeDirs(dir);
    StartedFront started;
    started.log = dir + "/requests.log";
    SpawnOptions o;
    o.name = name;
    o.logDir = dir;
    // Python's -u leaves stdout unbuffered, so the READY line awaited below appears as soon as it
    // is printed.
    o.argv = {paths.python,
              "-u",
              paths.frontScript,
              "--role",
              options.role,
              "--run-dir",
              options.runDir,
              "--log",
              started.log,
              "--pki-dir",
              options.pkiDir,
              "--tls-cert",
              options.pkiDir + "/certs/tls-server.chain.pem",
              "--tls-key",
              options.pkiDir + "/keys/tls.key.pem",
              "--openssl",
              FindProgram("openssl"),
              "--faketime",
              paths.faked,
              "--max-seconds",
              std::to_string(options.maxSeconds)};
    if (!options.routes.empty()) {
        o.argv.push_back("--routes");
        o.argv.push_back(options.routes);
    }
    // The process bounds itself (--max-seconds); the alarm is the backstop.
    o.lifetimeSeconds = options.maxSeconds + 60;
    started.process = std::make_unique<Process>(o);
    std::vector<std::string> ready = started.process->WaitForLine("^READY (.*)$", kReadyTimeout);
    std::istringstream fields(ready[1]);
    std::string field;
    // "READY http=4001 https=4002" leaves "http=4001 https=4002" in the group, and the loop sets
    // ports["http"] to 4001 and ports["https"] to 4002. Words without '=' are passed over; a value
    // that does not start with a number makes stoi throw.
    while (fields >> field) {
        size_t eq = field.find('=');
        if (eq != std::string::npos)
            started.ports[field.substr(0, eq)] = std::stoi(field.substr(eq + 1));
    }
    return started;
}

namespace {

// Token prefix of every location: "/t/<token>" or nothing.
const char* const kNginxLocations =
    R"(# Shared locations of every server block; see tests/peers/README.md.
location ~ ^(?<tok>/t/[A-Za-z0-9._-]+)?/front/(?<rest>.*)$ {
    proxy_pass http://127.0.0.1:{{front}}$tok/$rest$is_args$args;
}
location ~ ^(?<tok>/t/[A-Za-z0-9._-]+)?/auth/(?<rest>.*)$ {
    auth_basic "t";
    auth_basic_user_file {{dir}}/htpasswd;
    proxy_pass http://127.0.0.1:{{front}}$tok/$rest$is_args$args;
}
location ~ ^(/t/[A-Za-z0-9._-]+)?/status/204$ { return 204; }
location ~ ^(/t/[A-Za-z0-9._-]+)?/status/302$ { return 302 http://127.0.0.1:{{plain}}/front/files/crl/int.crl; }
location ~ ^(/t/[A-Za-z0-9._-]+)?/status/401$ { return 401 "no challenge offered\n"; }
location ~ ^(/t/[A-Za-z0-9._-]+)?/status/500$ { return 500 "internal error\n"; }
location ~ ^(/t/[A-Za-z0-9._-]+)?/status/503$ { return 503 "unavailable\n"; }
location ~ ^(/t/[A-Za-z0-9._-]+)?/ct/params$ {
    default_type "application/ocsp-response; charset=binary";
    return 200 "0";
}
# Canned files as static files: a POST gets 405 from the static module,
# which error_page turns into the file (nginx repeats the request as a GET).
location ~ ^(/t/[A-Za-z0-9._-]+)?/static/(?<file>[A-Za-z0-9._-]+)$ {
    root {{pki}}/canned;
    try_files /$file =404;
    error_page 405 =200 $uri;
}
location ~ ^(/t/[A-Za-z0-9._-]+)?/crl/(?<case>[a-z0-9-]+)/dl$ {
    if ($arg__content != "PEM") { return 400; }
    if ($arg__do !~ "^[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]$") { return 404; }
    default_type application/pkix-crl;
    root {{pki}}/crlday;
    try_files /$case/$arg__do.pem =404;
}
location / { return 404 "no such route\n"; }
)";

// No daemon and no master process, so the spawned process is the server itself. The five server
// blocks include the same locations and differ in TLS: tls-client-on demands a certificate that
// verifies against the CA bundle, tls-client-optional asks for one but accepts it without a known
// CA, and tls-nameonly presents another chain with the same key.
const char* const kNginxConf = R"(# Written for one test run; nginx reads nothing else.
{{user}}
daemon off;
master_process off;
worker_processes 1;
pid {{dir}}/nginx.pid;
error_log {{dir}}/error.log info;
events { worker_connections 256; }
http {
    log_format t '$msec "$request" $status $server_protocol "$http_host" "$http_content_type" "$http_content_length" "$http_accept" "$remote_user" "$ssl_client_s_dn" "$ssl_protocol"';
    access_log {{dir}}/access.log t;
    client_body_temp_path {{dir}}/tmp/client_body;
    proxy_temp_path {{dir}}/tmp/proxy;
    fastcgi_temp_path {{dir}}/tmp/fastcgi;
    uwsgi_temp_path {{dir}}/tmp/uwsgi;
    scgi_temp_path {{dir}}/tmp/scgi;
    client_max_body_size 100m;
    client_header_timeout 30s;
    client_body_timeout 30s;
    send_timeout 30s;
    keepalive_timeout 5s;
    proxy_connect_timeout 10s;
    proxy_read_timeout 60s;
    proxy_send_timeout 60s;
    server_tokens off;
    default_type application/octet-stream;
    types {
        application/pkix-crl crl;
        application/pkix-cert cer;
        text/xml xml;
        text/plain txt;
    }
    server {
        listen 127.0.0.1:{{plain}};
        include {{dir}}/locations.conf;
    }
    server {
        listen 127.0.0.1:{{tls}} ssl;
        ssl_certificate {{pki}}/certs/tls-server.chain.pem;
        ssl_certificate_key {{pki}}/keys/tls.key.pem;
        include {{dir}}/locations.conf;
    }
    server {
        listen 127.0.0.1:{{tls-client-on}} ssl;
        ssl_certificate {{pki}}/certs/tls-server.chain.pem;
        ssl_certificate_key {{pki}}/keys/tls.key.pem;
        ssl_verify_client on;
        ssl_client_certificate {{pki}}/certs/ca.bundle.pem;
        ssl_verify_depth 2;
        include {{dir}}/locations.conf;
    }
    server {
        listen 127.0.0.1:{{tls-client-optional}} ssl;
        ssl_certificate {{pki}}/certs/tls-server.chain.pem;
        ssl_certificate_key {{pki}}/keys/tls.key.pem;
        ssl_verify_client optional_no_ca;
        include {{dir}}/locations.conf;
    }
    server {
        listen 127.0.0.1:{{tls-nameonly}} ssl;
        ssl_certificate {{pki}}/certs/tls-nameonly.chain.pem;
        ssl_certificate_key {{pki}}/keys/tls.key.pem;
        include {{dir}}/locations.conf;
    }
}
)";

// Each name serves three times: as {{name}} in the templates, as key of the returned ports and as
// a port awaited after the start. A name without a server block would never accept a connection,
// and a block without a name here would keep its placeholder.
const char* const kNginxPortNames[] = {"plain", "tls", "tls-client-on", "tls-client-optional",
                                       "tls-nameonly"};

}  // namespace

StartedNginx StartNginx(const NginxOptions& options)
{
    // The first entry makes the prefix folder itself, the second the parent of the temp paths in
    // the configuration; nginx creates just their last level.
    for (const char* sub : {"", "/tmp"})
        MakeDirs(options.dir + sub);
    WriteFileAtomically(options.dir + "/htpasswd", options.htpasswd + "\n");
    StartedNginx started;
    started.accessLog = options.dir + "/access.log";
    started.errorLog = options.dir + "/error.log";
    std::string lastFailure;
    // nginx needs port numbers in its configuration: probe, write, start,
    // and try again with new ports when one was taken in between.
    for (int attempt = 1; attempt <= kPortRetries; ++attempt) {
        std::map<std::string, std::string> vars = {
            {"dir", options.dir},
            {"pki", options.pkiDir},
            {"front", std::to_string(options.frontPort)},
            // As root, nginx would switch its worker to an account that may
            // not read the run folder's keys.
            {"user", geteuid() == 0 ? "user root;" : ""},
        };
        std::map<std::string, int> ports;
        for (const char* n : kNginxPortNames) {
            ports[n] = ProbeFreeLoopbackPort();
            vars[n] = std::to_string(ports[n]);
        }
        // nginx takes the first regex location that matches, so their order counts. The token is
        // carried along: /t/abc/front/files/x reaches the front as /t/abc/files/x, and
        // /front/files/x as /files/x.
        WriteFileAtomically(options.dir + "/locations.conf", Replace(kNginxLocations, vars));
        WriteFileAtomically(options.dir + "/nginx.conf", Replace(kNginxConf, vars));
        // A bind error left by the previous attempt would otherwise be taken for this one's and
        // cause a needless retry.
        std::remove(started.errorLog.c_str());
        SpawnOptions o;
        o.name = "nginx";
        o.logDir = options.dir;
        o.argv = {options.binary,  "-p", options.dir + "/", "-c", options.dir + "/nginx.conf", "-e",
                  started.errorLog};
        auto process = std::make_unique<Process>(o);
        try {
            for (const auto& [n, port] : ports)
                process->WaitForConnect(port, kReadyTimeout);
            started.process = std::move(process);
            started.ports = ports;
            return started;
        } catch (const std::runtime_error& e) {
            lastFailure = e.what();
            process->Stop();
            if (!FileContains(started.errorLog, "Address already in use"))
                break;
        }
    }
    throw std::runtime_error("nginx did not start: " + lastFailure + "\n--- " + started.errorLog +
                             ":\n" + ReadTextFile(started.errorLog));
}

StartedTinyproxy StartTinyproxy(const TinyproxyOptions& options)
{
    MakeDirs(options.dir);
    StartedTinyproxy started;
    started.log = options.dir + "/" + options.name + ".log";
    std::string lastFailure;
    for (int attempt = 1; attempt <= kPortRetries; ++attempt) {
        // The port can be taken between this probe and tinyproxy's bind, so number, configuration
        // and process are made anew in each round.
        const int port = ProbeFreeLoopbackPort();
        std::ostringstream conf;
        conf << "# Written for one test run.\n"
             << "Port " << port << "\n"
             << "Listen 127.0.0.1\n"
             << "Allow 127.0.0.1\n"
             << "Timeout " << options.timeoutSeconds << "\n"
             << "MaxClients 20\n"
             << "LogFile \"" << started.log << "\"\n"
             << "LogLevel Connect\n"
             << "DisableViaHeader Yes\n";
        if (!options.user.empty())
            conf << "BasicAuth " << options.user << " " << options.password << "\n";
        for (int p : options.connectPorts)
            conf << "ConnectPort " << p << "\n";
        const std::string confPath = options.dir + "/" + options.name + ".conf";
        WriteFileAtomically(confPath, conf.str());
        SpawnOptions o;
        o.name = options.name;
        o.logDir = options.dir;
        // With -d tinyproxy stays in the foreground, so the Process object holds the server itself
        // and not a parent that exits.
        o.argv = {options.binary, "-d", "-c", confPath};
        auto process = std::make_unique<Process>(o);
        try {
            process->WaitForConnect(port, kReadyTimeout);
            started.process = std::move(process);
            started.port = port;
            return started;
        } catch (const std::runtime_error& e) {
            // tinyproxy reports a taken port only as a failed bind: any
            // early exit is retried with a new port.
            lastFailure = e.what();
            process->Stop();
        }
    }
    throw std::runtime_error("tinyproxy did not start: " + lastFailure);
}

}  // namespace tarntest
