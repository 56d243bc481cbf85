// Running the example hosts as a user would and checking what they say:
// the exit status, where the text went, and that standard error holds one
// error line that starts with the program's name.
//
//   const HostRow rows[] = {
//       {"directory as input", "tarn-timestamp", {"--url", "{unused}", "--in", "{dir}"},
//        3, Stream::Err, "^tarn-timestamp: {dir}: Is a directory$"},
//   };
//   for (const HostRow& row : rows) CheckRow(row, places);
//
// Arguments and patterns may name places in braces ("{dir}"); a pattern
// gets each place's text quoted for the regular expression.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tarntest {

struct HostResult
{
    int status = -1;  // the exit status; 128 + the signal when one ended it
    bool timedOut = false;
    std::string out;
    std::string err;
    std::chrono::milliseconds took{0};
};

// Runs the example host `host` ("tarn-ocsp") with `args`, in the fixed
// environment of test children, bounded by `timeout`. `hostDir` names
// another folder to take the program from (a test build of a host); empty:
// the folder of the hosts of this tree.
HostResult RunHost(const std::string& host, const std::vector<std::string>& args,
                   std::chrono::seconds timeout = std::chrono::seconds(60),
                   const std::string& hostDir = "");

enum class Stream
{
    Out,
    Err,
};

struct HostRow
{
    const char* name;
    const char* host;
    std::vector<std::string> args;
    int status;
    Stream stream;        // where `pattern` must be found
    std::string pattern;  // ECMAScript, searched line by line (multiline)
};

using Places = std::map<std::string, std::string>;

// Runs the row and checks it under SCOPED_TRACE(row.name):
// - the exit status;
// - the pattern in its stream;
// - every line on standard error starts with "<host>: " (but the indented
//   further lines of a log text);
// - a row that looks at standard output (help, an answer) has nothing but
//   log lines on standard error; a row that looks at standard error has
//   exactly one line there that is no log line (the error), the lines of
//   --verbose besides.
// Returns the result for further checks.
HostResult CheckRow(const HostRow& row, const Places& places,
                    std::chrono::seconds timeout = std::chrono::seconds(60),
                    const std::string& hostDir = "");

// The log texts of --verbose ("<host>: Error <channel>: ...") in `err`,
// each with its further indented lines.
std::vector<std::string> LogLines(const std::string& host, const std::string& err);

// Without --verbose a failing host prints the library's last Error line of
// the failing call after its error line: that line when `err` is exactly
// these two lines ("<host>: ...", then "<host>: Error <channel>: ..."),
// else "".
std::string KeptCause(const std::string& host, const std::string& err);

}  // namespace tarntest
