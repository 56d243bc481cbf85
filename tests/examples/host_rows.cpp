#include "host_rows.h"

#include "peers/LocalPeers.h"
#include "peers/Process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace tarntest {

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string QuoteForRegex(const std::string& text)
{
    static const std::string kSpecial = "\\^$.|?*+()[]{}";
    std::string quoted;
    for (char c : text) {
        if (kSpecial.find(c) != std::string::npos)
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

std::string Fill(std::string text, const Places& places, bool forRegex)
{
    for (const auto& [name, value] : places) {
        const std::string key = "{" + name + "}";
        const std::string with = forRegex ? QuoteForRegex(value) : value;
        for (size_t at = text.find(key); at != std::string::npos;
             at = text.find(key, at + with.size()))
            text.replace(at, key.size(), with);
    }
    return text;
}

bool IsLogLine(const std::string& host, const std::string& line)
{
    static const std::regex kLog("^[^:]+: (Error|Warning|Info|Debug) [^ :]+: ");
    return line.compare(0, host.size() + 2, host + ": ") == 0 && std::regex_search(line, kLog);
}

}  // namespace

HostResult RunHost(const std::string& host, const std::vector<std::string>& args,
                   std::chrono::seconds timeout, const std::string& hostDir)
{
    static std::atomic<int> counter{0};
    SpawnOptions o;
    o.name = host + "-" + std::to_string(++counter);
    o.argv = {(hostDir.empty() ? std::string(TARN_EXAMPLES_DIR) : hostDir) + "/" + host};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.logDir = PerTestDir();
    HostResult r;
    const auto start = std::chrono::steady_clock::now();
    Process p(o);
    while (p.Running() && std::chrono::steady_clock::now() - start < timeout)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    r.timedOut = p.Running();
    p.Stop(std::chrono::seconds(1));
    const int ws = p.WaitStatus();
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : -1;
    r.out = ReadAll(p.StdoutPath());
    r.err = ReadAll(p.StderrPath());
    return r;
}

std::vector<std::string> LogLines(const std::string& host, const std::string& err)
{
    std::vector<std::string> logs;
    bool inLogText = false;
    for (const std::string& line : Lines(err)) {
        if (inLogText && line.compare(0, 4, "    ") == 0) {
            logs.back() += "\n" + line;
            continue;
        }
        inLogText = IsLogLine(host, line);
        if (inLogText)
            logs.push_back(line);
    }
    return logs;
}

std::string KeptCause(const std::string& host, const std::string& err)
{
    const std::vector<std::string> lines = Lines(err);
    const std::string error = host + ": Error ";
    if (lines.size() == 2 && !IsLogLine(host, lines[0]) && IsLogLine(host, lines[1]) &&
        lines[1].compare(0, error.size(), error) == 0)
        return lines[1];
    return "";
}

HostResult CheckRow(const HostRow& row, const Places& places, std::chrono::seconds timeout,
                    const std::string& hostDir)
{
    SCOPED_TRACE(row.name);
    std::vector<std::string> args;
    for (const std::string& a : row.args)
        args.push_back(Fill(a, places, false));
    const HostResult r = RunHost(row.host, args, timeout, hostDir);
    const std::string shown = "\nstdout:\n" + r.out + "stderr:\n" + r.err;
    EXPECT_FALSE(r.timedOut) << shown;
    EXPECT_EQ(row.status, r.status) << shown;

    const std::regex pattern(Fill(row.pattern, places, true));
    bool found = false;
    for (const std::string& line : Lines(row.stream == Stream::Out ? r.out : r.err))
        found = found || std::regex_search(line, pattern);
    EXPECT_TRUE(found) << "pattern " << Fill(row.pattern, places, true) << " not in "
                       << (row.stream == Stream::Out ? "stdout" : "stderr") << shown;

    const std::string prefix = std::string(row.host) + ": ";
    size_t errorLines = 0;
    bool inLogText = false;
    for (const std::string& line : Lines(r.err)) {
        // The further lines of one log text (the OpenSSL error queue after
        // its message) are indented below it.
        if (inLogText && line.compare(0, 4, "    ") == 0)
            continue;
        EXPECT_EQ(0u, line.compare(0, prefix.size(), prefix))
            << "a line on stderr without the program's name: " << line;
        inLogText = IsLogLine(row.host, line);
        if (!inLogText)
            ++errorLines;
    }
    if (row.stream == Stream::Out)
        EXPECT_EQ(0u, errorLines) << shown;
    else
        EXPECT_EQ(1u, errorLines) << "an error is one line" << shown;
    return r;
}

}  // namespace tarntest
