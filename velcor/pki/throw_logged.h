#pragma once
// The one way velcor's classes fail with a log line: the Error line (when a
// logger is given and that level is enabled), OpenSSL's error queue emptied
// so no stale reason reaches the next call, then the CryptException.
// Internal; never installed.
#include <velcor/CryptException.h>

class Logger;

namespace VelcorLib {

[[noreturn]] void ThrowLogged(Logger* logger, const char16_t* line, int code,
                              const char16_t* detail = nullptr);

[[noreturn]] inline void ThrowLogged(Logger& logger, const char16_t* line, int code,
                                     const char16_t* detail = nullptr)
{
    ThrowLogged(&logger, line, code, detail);
}

}  // namespace VelcorLib
