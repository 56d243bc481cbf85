#pragma once
// The failure path shared by TspCertificate's two sources: the Error line
// (when that level is enabled) with the text the method gives, then the
// OpenSSL error queue cleared, then the exception.
#include <mirvan/TspException.h>

#include <openssl/err.h>

#include "support/logger.h"

namespace MirvanLib {

inline void LogError(Logger* logger, const char16_t* text)
{
    if (logger && logger->IsErrorEnabled())
        logger->Error(text);
}

[[noreturn]] inline void FailCertificate(Logger* logger, const char16_t* text, int code,
                                         const char16_t* detail = nullptr)
{
    LogError(logger, text);
    ERR_clear_error();
    TspException::Throw(code, detail);
}

}  // namespace MirvanLib
