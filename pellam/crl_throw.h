#pragma once
// The one way libpellam's clients fail: the Error line (when the host
// enabled that level), the OpenSSL error queue cleared, the CrlException.
#include <pellam/CrlException.h>

#include <openssl/err.h>

#include "support/logger.h"

namespace PellamLib {

[[noreturn]] inline void ThrowCrl(Logger* logger, const char16_t* line, int code,
                                  const char16_t* message)
{
    if (logger && line && logger->IsErrorEnabled())
        logger->Error(line);
    ERR_clear_error();
    CrlException::Throw(code, message);
}

}  // namespace PellamLib
