#include "throw_logged.h"

#include <openssl/err.h>

#include "support/logger.h"

namespace VelcorLib {

void ThrowLogged(Logger* logger, const char16_t* line, int code, const char16_t* detail)
{
    if (logger && line && logger->IsErrorEnabled())
        logger->Error(line);
    ERR_clear_error();
    CryptException::Throw(code, tarnstd::TarnStringW(detail));
}

}  // namespace VelcorLib
