#pragma once
// The command line and the error lines of the example hosts.
//
// Every line a host writes to standard error starts with the program's
// name, so that a script running several hosts can tell them apart; an
// error is one line naming what failed (a file, a URL, an option) and why.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/host_text.h"

namespace example {

// The exit statuses every host shares; the others are each host's own
// verdicts. A script can tell a mistake in its own call (4) from an input
// the host could not use (3) whichever host it runs.
inline constexpr int kExitError = 3;  // a file that cannot be read, decoded or written, ...
inline constexpr int kExitUsage = 4;  // a bad command line

// The program's name for every line on standard error; main sets it first.
inline const char* gProgram = "tarn";

// "<program>: <subject>: <message>" on standard error, as one line: the
// subject and the message hold text from elsewhere (a file name, a
// library's text), so they are printable (host_text.h).
inline void ErrorLine(const std::string& subject, const std::string& message)
{
    std::string line = std::string(gProgram) + ": ";
    if (!subject.empty())
        line += Printable(subject) + ": ";
    line += Printable(message) + '\n';
    std::fputs(line.c_str(), stderr);
}

namespace detail {

// Without --verbose the libraries still log (host_log.h installs a table
// for it), and what they logged while the host works at one stage is kept
// here: the last Error line, ready to print, and whether --verbose would
// have shown any line at all. A stage, or a failure the host reports,
// starts it afresh, so a line never outlives the call that wrote it. The
// libraries may log from any thread.
struct KeptLog
{
    std::mutex lock;
    std::string lastError;
    bool verboseShowsMore = false;
};
// Never destroyed: a library may still log while it is unloaded, after the
// program's own objects are gone.
inline KeptLog& Kept()
{
    static KeptLog* const kept = new KeptLog;
    return *kept;
}

// What KeptLog holds, taken out of it.
struct KeptLines
{
    std::string lastError;
    bool verboseShowsMore = false;
};
inline KeptLines TakeKeptLines()
{
    KeptLog& log = Kept();
    std::lock_guard<std::mutex> hold(log.lock);
    KeptLines kept{std::move(log.lastError), log.verboseShowsMore};
    log.lastError.clear();
    log.verboseShowsMore = false;
    return kept;
}

// A library's text on one line: its line breaks become blanks.
inline std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

inline std::string ErrorText(int number, const std::string& text, const std::string& detail,
                             bool hint)
{
    std::string message = "error " + std::to_string(number) + ": " + OneLine(text);
    if (!detail.empty())
        message += " (" + OneLine(detail) + ")";
    else if (hint)
        message += " (--verbose shows the cause)";
    return Printable(message);
}

}  // namespace detail

// Forgets what the libraries logged so far: a host calls it when it has
// dealt with a library's failure itself and goes on.
inline void ForgetLibraryLog()
{
    detail::TakeKeptLines();
}

// "error <number>: <text>", then " (<detail>)" when the library gave one,
// for a verdict that names a failed check. Without a detail and without
// --verbose, says where the cause is when the libraries logged any line
// for this check, which only --verbose shows.
inline std::string LibraryErrorText(int number, const std::string& text, const std::string& detail,
                                    int verbosity)
{
    const detail::KeptLines kept = detail::TakeKeptLines();
    return detail::ErrorText(number, text, detail, verbosity == 0 && kept.verboseShowsMore);
}

// The help of the options every host that talks to a server takes (the
// last lines of its option list), and the closing words on errors.
inline const char kNetworkOptionsHelp[] =
    "  --timeout SECONDS  bound of the whole exchange, 1 to 2147483 (default: the\n"
    "                     library's 180 s; connecting alone is bounded by 5 s)\n"
    "  -v, --verbose      write the libraries' errors and warnings to standard\n"
    "                     error; -vv adds their info and debug lines\n"
    "  -h, --help         this text\n";
inline const char kErrorLinesHelp[] =
    "Errors go to standard error as one line: the program, the file or URL, and\n"
    "the library's error number, text and detail. Without -v, the last error\n"
    "line the library logged follows it, as -v writes it.\n";

// The one line for a bad command line.
inline void UsageError(const std::string& problem)
{
    ErrorLine("", problem + " (see " + gProgram + " --help)");
}

// Walks the arguments once, then checks what the host needs. Options take
// their value as the next argument or after "=" (--url=http://...). The
// first problem is kept: an unknown option is named, a missing value names
// its option, and the walk ends there.
//
//   example::CommandLine line(argc, argv);
//   while (line.Next()) {
//       if (line.Value("--url", o.url) || line.Switch("--nonce", o.nonce) ||
//           line.Help())
//           continue;
//       line.Unknown();
//   }
//   line.Require(o.url, "--url");
//   return line.Finish(kHelp, kExitUsage);  // -1: go on
class CommandLine
{
public:
    CommandLine(int argc, char** argv) : m_argc(argc), m_argv(argv) {}

    // Moves to the next argument; false at the end or once a problem is
    // recorded.
    bool Next()
    {
        if (!m_problem.empty()) {
            m_walkFailed = true;
            return false;
        }
        if (m_next >= m_argc)
            return false;
        m_current = m_argv[m_next++];
        return true;
    }

    // The current argument is `flag` (or "flag=value"): its value goes to
    // `value`, replacing an earlier one.
    bool Value(const char* flag, std::string& value)
    {
        std::string v;
        if (!Take(flag, v))
            return false;
        value = v;
        return true;
    }
    // The same for an option that may be given several times.
    bool Values(const char* flag, std::vector<std::string>& values)
    {
        std::string v;
        if (!Take(flag, v))
            return false;
        values.push_back(v);
        return true;
    }
    // An option without value.
    bool Switch(const char* flag, bool& on)
    {
        if (m_current != flag)
            return false;
        on = true;
        return true;
    }
    // --verbose and -v add one level each; -vv adds two.
    bool Verbose(int& level)
    {
        if (m_current == "--verbose" || m_current == "-v")
            ++level;
        else if (m_current == "-vv")
            level += 2;
        else
            return false;
        return true;
    }
    // --help or -h: Finish prints the help instead of checking further.
    bool Help() { return Switch("--help", m_help) || Switch("-h", m_help); }

    // The current argument is none of the host's.
    void Unknown()
    {
        if (m_current.size() > 1 && m_current[0] == '-')
            Fail("unknown option '" + m_current + "'");
        else
            Fail("unexpected argument '" + m_current + "'");
    }

    // Checks after the walk.
    void Require(const std::string& value, const char* flag)
    {
        if (value.empty())
            Fail(std::string(flag) + " is required");
    }
    // Whole seconds for --timeout: 1 up to the libraries' bound (2147483,
    // libcurl's limit of INT_MAX milliseconds); an empty text leaves
    // `seconds` as it is.
    void Seconds(const std::string& text, const char* flag, unsigned long& seconds)
    {
        constexpr unsigned long kMaxSeconds = 2147483;
        if (text.empty())
            return;
        const bool digits =
            text.size() <= 7 && text.find_first_not_of("0123456789") == std::string::npos;
        const unsigned long value = digits ? std::strtoul(text.c_str(), nullptr, 10) : 0;
        if (value < 1 || value > kMaxSeconds)
            Fail(std::string(flag) + ": '" + text + "' is not a number of seconds from 1 to " +
                 std::to_string(kMaxSeconds));
        else
            seconds = value;
    }
    // A problem the host found (a bad value, options that exclude each
    // other).
    void Fail(const std::string& problem)
    {
        if (m_problem.empty())
            m_problem = problem;
    }

    // Help asked for (and the walk found no problem): prints `helpText` on
    // standard output and returns 0. A problem: writes the usage error and
    // returns `usageStatus`. Else -1: the host goes on.
    int Finish(const std::string& helpText, int usageStatus) const
    {
        if (m_help && !m_walkFailed) {
            std::fputs(helpText.c_str(), stdout);
            return 0;
        }
        if (!m_problem.empty()) {
            UsageError(m_problem);
            return usageStatus;
        }
        return -1;
    }

private:
    bool Take(const char* flag, std::string& value)
    {
        const std::string name = flag;
        if (m_current == name) {
            if (m_next >= m_argc) {
                Fail(name + " needs a value");
                return true;
            }
            value = m_argv[m_next++];
            return true;
        }
        if (m_current.compare(0, name.size() + 1, name + "=") == 0) {
            value = m_current.substr(name.size() + 1);
            return true;
        }
        return false;
    }

    int m_argc;
    char** m_argv;
    int m_next = 1;
    std::string m_current;
    std::string m_problem;
    bool m_help = false;
    bool m_walkFailed = false;
};

// What a host is working at: the file or URL an error line names, and the
// exit status a failure there gives (a file that cannot be read is another
// failure than a server that cannot be reached).
struct Stage
{
    std::string subject;
    int status = 1;

    void At(const std::string& what, int failureStatus)
    {
        subject = what;
        status = failureStatus;
        ForgetLibraryLog();
    }
};

// A failure for the current stage: one the host found itself, or a
// library's (LibraryFailure).
struct HostFailure
{
    HostFailure() = default;
    HostFailure(std::string text) : message(std::move(text)) {}

    std::string message;
    std::string cause;  // a library's log line to print after the error line
};

// A library's failure as an error line: "error <number>: <text>", then
// " (<detail>)" when the library gave one. Without --verbose, the last
// Error line the library logged at this stage goes after it as the cause;
// when there is none and --verbose would show more (a Warning), the error
// line says so instead.
inline HostFailure LibraryFailure(int number, const std::string& text, const std::string& detail,
                                  int verbosity)
{
    const detail::KeptLines kept = detail::TakeKeptLines();
    HostFailure failure;
    if (verbosity == 0)
        failure.cause = kept.lastError;
    failure.message = detail::ErrorText(
        number, text, detail, verbosity == 0 && kept.lastError.empty() && kept.verboseShowsMore);
    return failure;
}

namespace detail {

inline std::string Utf8Of(const char16_t* text)
{
    return ToUtf8(text);
}
// The library string classes (tarnstd::TarnStringW and its kin).
template <class WideString>
std::string Utf8Of(const WideString& text)
{
    return ToUtf8(text.c_str());
}

inline void PrintFailure(const std::string& subject, const HostFailure& failure)
{
    ErrorLine(subject, failure.message);
    if (!failure.cause.empty())
        std::fputs((failure.cause + '\n').c_str(), stderr);
}

}  // namespace detail

// LibraryFailure for a library's exception (its number, text and detail).
template <class LibraryException>
HostFailure LibraryFailure(const LibraryException& e, int verbosity)
{
    return LibraryFailure(e.GetErrorNumber(), detail::Utf8Of(e.GetErrorDescription()),
                          detail::Utf8Of(e.GetErrorMessage()), verbosity);
}

// Runs `body` (which returns the exit status) and turns whatever it throws
// into one error line for the stage it was at: the library's exception
// with its number, text and detail (LibraryFailure), a HostFailure with its
// message, each followed by its cause when it has one. No exception leaves:
// a host never ends in std::terminate.
template <class LibraryException, class Body>
int ReportFailures(Stage& stage, int verbosity, Body&& body)
{
    try {
        return body();
    } catch (const LibraryException& e) {
        detail::PrintFailure(stage.subject, LibraryFailure(e, verbosity));
    } catch (const HostFailure& f) {
        detail::PrintFailure(stage.subject, f);
    } catch (const std::exception& e) {
        ErrorLine(stage.subject, e.what());
    } catch (...) {
        ErrorLine(stage.subject, "unexpected failure");
    }
    return stage.status;
}

}  // namespace example
