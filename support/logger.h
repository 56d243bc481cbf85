#pragma once
// Logging through the host's callbacks. Each library that carries the
// support layer has its own table, prefix and mutex (hidden symbols), so
// four libraries in one process never see each other's settings.
//
// Contract:
// - A Logger copies the library's table and prefix once, when it is made;
//   later installations do not reach existing loggers. A logger made while
//   no table with an `open` slot is installed never writes.
// - Writers take no lock and never test the level first: filtering belongs
//   to the caller (Is*Enabled) or to the host. Writes* tells whether a
//   writer would call the host at all.
// - Formatted writers (see wide_format.h) render into 1024 units on the
//   stack; a line that fails, is empty or would need more than 1023 units
//   is written as "Message too long.".
// - Nothing here reports an error or throws.
#include <cstdarg>

#include "support/LogCallbacks.h"

namespace tarnstd {
class TarnString;
}
namespace MirvanLib {
class StlString;
}
namespace DostelLib {
class StlString;
}

// The library's logger-name prefix ("Velcor", "CrlLogger", "Mirvan",
// "Dostel"); each carrying library defines it in its own support file.
extern const char16_t kLogNamePrefix[];

// Copies the twelve slots into the library's table; null clears them all.
void SetLogCallbacks(const LogCallbacks* table);
// Copies the prefix (null or empty clears it; at most 63 units are kept).
void SetLogNamePrefix(const char16_t* prefix);
// SetLogCallbacks(table), then the library's own prefix; returns 1. Every
// *_InitializeLogging export is exactly this.
int InstallLogCallbacks(const LogCallbacks* table);

class Logger
{
public:
    // `name` null, empty or "." leaves the logger closed; a leading "."
    // makes the rest of the name absolute; otherwise prefix + "." + name
    // (the bare name when no prefix is installed).
    explicit Logger(const char16_t* name);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Calls the host's close once; the logger is closed afterwards.
    void Close();

    int IsErrorEnabled() const;
    int IsWarningEnabled() const;
    int IsInfoEnabled() const;
    int IsDebugEnabled() const;

    // Whether the writers of the level reach the host: the logger is open
    // and the host gave the level's write slot. This is what Info and
    // InfoF test, unlike IsInfoEnabled, which asks the host's is-enabled
    // slot and reads 0 when the host gave none (a host may give a write
    // slot alone). A caller that formats a line only to write it asks
    // this first; the host may still drop what it is given.
    bool WritesError() const { return m_pHandle && m_callbacks.writeError; }
    bool WritesWarning() const { return m_pHandle && m_callbacks.writeWarning; }
    bool WritesInfo() const { return m_pHandle && m_callbacks.writeInfo; }
    bool WritesDebug() const { return m_pHandle && m_callbacks.writeDebug; }

    void Error(const char16_t* text);
    void Warning(const char16_t* text);
    void Info(const char16_t* text);
    void Debug(const char16_t* text);

    void ErrorF(const char16_t* format, ...);
    void WarningF(const char16_t* format, ...);
    void InfoF(const char16_t* format, ...);
    void DebugF(const char16_t* format, ...);

    // Writes at level Error `message`, " openssl errors:\n" and the calling
    // thread's OpenSSL error queue (invalid UTF-8 in the dump becomes
    // U+FFFD), and clears the queue in every case; an empty or null message
    // writes nothing.
    void LogOpenSslErrors(const char* message);
    // The libraries' narrow strings: tarnstd::TarnString in velcor and
    // pellam, StlString in mirvan and dostel. Each is defined only in the
    // support file of the libraries that use it.
    void LogOpenSslErrors(const tarnstd::TarnString& message);
    void LogOpenSslErrors(const MirvanLib::StlString& message);
    void LogOpenSslErrors(const DostelLib::StlString& message);

private:
    using WriteSlot = void (*)(void*, const char16_t*);
    void WriteFormatted(WriteSlot slot, const char16_t* format, va_list args);

    void* m_pHandle;           // the host's channel handle; null while closed
    LogCallbacks m_callbacks;  // this logger's copy of the library's table
};
