// What libvelcor's copy of the support layer needs from the library itself.
#include <brasko/TarnString.h>

#include "support/logger.h"

const char16_t kLogNamePrefix[] = u"Velcor";

void Logger::LogOpenSslErrors(const tarnstd::TarnString& message)
{
    LogOpenSslErrors(message.c_str());
}
