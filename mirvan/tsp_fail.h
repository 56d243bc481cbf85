#pragma once
// The one failure path of the time-stamp classes: the Error line (when a
// logger is given and the level is enabled), the OpenSSL error queue
// cleared (or written after the line when asked), then the exception.
#include <mirvan/TspException.h>

#include <openssl/err.h>

#include "support/logger.h"

namespace MirvanLib {

[[noreturn]] inline void Fail(Logger* logger, const char16_t* text, int code,
                              const char16_t* detail = nullptr)
{
    if (logger && text && logger->IsErrorEnabled())
        logger->Error(text);
    ERR_clear_error();
    TspException::Throw(code, detail);
}

// As Fail, with OpenSSL's reasons written after `text` (" openssl errors:"
// and the queue); the queue is cleared either way.
[[noreturn]] inline void FailWithOpenSsl(Logger* logger, const char* text, int code,
                                         const char16_t* detail = nullptr)
{
    if (logger && logger->IsErrorEnabled())
        logger->LogOpenSslErrors(text);
    ERR_clear_error();
    TspException::Throw(code, detail);
}

}  // namespace MirvanLib
