#pragma once
// The one failure path of libdostel's OCSP classes: the Error line (method
// name first, written only when that level is enabled), the OpenSSL error
// queue appended or cleared, then the exception. Internal; never installed.
#include <dostel/OcspException.h>

#include <openssl/err.h>

#include "support/logger.h"

namespace DostelLib {

inline void LogErrorLine(Logger* logger, const char16_t* line)
{
    if (logger && line && logger->IsErrorEnabled())
        logger->Error(line);
}

// The Error line, the queue cleared, the exception.
[[noreturn]] inline void Fail(Logger* logger, const char16_t* line, int code,
                              const char16_t* detail = nullptr)
{
    LogErrorLine(logger, line);
    ERR_clear_error();
    OcspException::Throw(code, detail);
}

// The Error line followed by " openssl errors:" and the queue, which is
// cleared in every case, then the exception.
[[noreturn]] inline void FailWithQueue(Logger* logger, const char* line, int code,
                                       const char16_t* detail = nullptr)
{
    if (logger && logger->IsErrorEnabled())
        logger->LogOpenSslErrors(line);
    ERR_clear_error();
    OcspException::Throw(code, detail);
}

}  // namespace DostelLib
