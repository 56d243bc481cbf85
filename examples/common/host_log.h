#pragma once
// The log tables of the hosts: the libraries write why an exchange failed
// (libcurl's message, the TLS verification result, the HTTP status, the
// OpenSSL error queue) only to the callbacks a host installs, so this is
// where a user sees the cause behind "error 105": with --verbose as it is
// logged, without it as the last Error line after the error line.
//
// Include a library's <library/LogCallbacks.h> (through its start-up
// header) before this one; every library installs the same table type.
#ifndef TARN_LOG_CALLBACKS_H
#error "include a library's start-up header (it brings LogCallbacks.h) before common/host_log.h"
#endif

#include <cstdio>
#include <mutex>
#include <string>

#include "common/host_cli.h"
#include "common/host_text.h"

namespace example {

namespace detail {

// The handle of a channel is its name ("Mirvan.TspClient") as UTF-8.
inline int LogOpen(const char16_t* fullName, void** handleOut)
{
    if (!handleOut)
        return 0;
    *handleOut = new std::string(Printable(fullName));
    return 1;
}
inline void LogClose(void* handle)
{
    delete static_cast<std::string*>(handle);
}
inline int LogOn(void*)
{
    return 1;
}
// The libraries write without asking first, so a level that is off has no
// writer either; this answers those that ask (and then skip formatting).
inline int LogOff(void*)
{
    return 0;
}

// "<program>: <Level> <channel>: <text>", printable; the lines after the
// first of a text (the OpenSSL error queue follows its message) are
// indented, or with `oneLine` joined by blanks.
inline std::string LogLine(const char* level, void* handle, const char16_t* text, bool oneLine)
{
    const std::string* channel = static_cast<const std::string*>(handle);
    std::string body = ToUtf8(text);
    while (!body.empty() && (body.back() == ' ' || body.back() == '\n' || body.back() == '\r'))
        body.pop_back();
    return std::string(gProgram) + ": " + level + " " + (channel ? *channel : std::string("?")) +
           ": " + (oneLine ? Printable(OneLine(body)) : PrintableLines(body, "    "));
}

inline void LogWrite(const char* level, void* handle, const char16_t* text)
{
    std::fputs((LogLine(level, handle, text, false) + '\n').c_str(), stderr);
}
inline void LogError(void* handle, const char16_t* text)
{
    LogWrite("Error", handle, text);
}
inline void LogWarning(void* handle, const char16_t* text)
{
    LogWrite("Warning", handle, text);
}
inline void LogInfo(void* handle, const char16_t* text)
{
    LogWrite("Info", handle, text);
}
inline void LogDebug(void* handle, const char16_t* text)
{
    LogWrite("Debug", handle, text);
}

// Without --verbose: kept for the error line of a failure (host_cli.h), on
// one line, so that it reads as the one log line it stands for.
inline void KeepError(void* handle, const char16_t* text)
{
    std::string line = LogLine("Error", handle, text, true);
    KeptLog& log = Kept();
    std::lock_guard<std::mutex> hold(log.lock);
    log.lastError = std::move(line);
    log.verboseShowsMore = true;
}
inline void KeepWarning(void*, const char16_t*)
{
    KeptLog& log = Kept();
    std::lock_guard<std::mutex> hold(log.lock);
    log.verboseShowsMore = true;
}

}  // namespace detail

// The table for `verbosity` (the count of -v): a host hands it to its
// libraries' *_InitializeLogging before it makes any object, as each
// object copies the table when it is made. -v writes Error and Warning
// lines, -vv all four levels; without -v nothing is written, and Error and
// Warning lines are kept for the failure the host reports (host_cli.h).
// The tables and the callbacks live as long as the program.
inline const LogCallbacks* LogTable(int verbosity)
{
    static const LogCallbacks kKeep = {
        detail::LogOpen,   detail::LogClose,    nullptr,        detail::LogOn,
        detail::LogOn,     detail::LogOff,      detail::LogOff, nullptr,
        detail::KeepError, detail::KeepWarning, nullptr,        nullptr,
    };
    static const LogCallbacks kErrorsAndWarnings = {
        detail::LogOpen,  detail::LogClose,   nullptr,        detail::LogOn,
        detail::LogOn,    detail::LogOff,     detail::LogOff, nullptr,
        detail::LogError, detail::LogWarning, nullptr,        nullptr,
    };
    static const LogCallbacks kAll = {
        detail::LogOpen,  detail::LogClose,   nullptr,         detail::LogOn,
        detail::LogOn,    detail::LogOn,      detail::LogOn,   nullptr,
        detail::LogError, detail::LogWarning, detail::LogInfo, detail::LogDebug,
    };
    return verbosity <= 0 ? &kKeep : verbosity == 1 ? &kErrorsAndWarnings : &kAll;
}

}  // namespace example
