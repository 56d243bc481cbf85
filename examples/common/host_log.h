#pragma once
// The log table of --verbose: the libraries write why an exchange failed
// (libcurl's message, the TLS verification result, the HTTP status, the
// OpenSSL error queue) only to the callbacks a host installs, so this is
// where a user sees the cause behind "error 105".
//
// Include a library's <library/LogCallbacks.h> (through its start-up
// header) before this one; every library installs the same table type.
#ifndef TARN_LOG_CALLBACKS_H
#error "include a library's start-up header (it brings LogCallbacks.h) before common/host_log.h"
#endif

#include <cstdio>
#include <string>

#include "common/host_cli.h"
#include "common/host_text.h"

namespace example {

namespace detail {

// 1: Error and Warning; 2: also Info and Debug.
inline int gLogLevel = 0;

// The handle of a channel is its name ("Mirvan.TspClient") as UTF-8.
inline int LogOpen(const char16_t* fullName, void** handleOut)
{
    if (!handleOut)
        return 0;
    *handleOut = new std::string(ToUtf8(fullName));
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
inline int LogOnWhenDebug(void*)
{
    return gLogLevel >= 2 ? 1 : 0;
}

// "<program>: <Level> <channel>: <text>"; the lines after the first of a
// text (the OpenSSL error queue follows its message) are indented.
inline void LogWrite(const char* level, void* handle, const char16_t* text)
{
    const std::string* channel = static_cast<const std::string*>(handle);
    std::string line =
        std::string(gProgram) + ": " + level + " " + (channel ? *channel : std::string("?")) + ": ";
    for (char c : ToUtf8(text)) {
        if (c == '\r')
            continue;
        line += c;
        if (c == '\n')
            line += "    ";
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n'))
        line.pop_back();
    line += '\n';
    std::fputs(line.c_str(), stderr);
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

}  // namespace detail

// The table for `verbosity` (the count of -v), or null for 0: a host hands
// it to its libraries' *_InitializeLogging before it makes any object, as
// each object copies the table when it is made. The table and the
// callbacks live as long as the program.
inline const LogCallbacks* LogTable(int verbosity)
{
    static const LogCallbacks kTable = {
        detail::LogOpen,        detail::LogClose, nullptr,
        detail::LogOn,          detail::LogOn,    detail::LogOnWhenDebug,
        detail::LogOnWhenDebug, nullptr,          detail::LogError,
        detail::LogWarning,     detail::LogInfo,  detail::LogDebug,
    };
    if (verbosity <= 0)
        return nullptr;
    detail::gLogLevel = verbosity;
    return &kTable;
}

}  // namespace example
