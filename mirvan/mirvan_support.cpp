// What libmirvan's copy of the support layer needs from the library itself.
#include <mirvan/StlString.h>

#include "support/logger.h"

const char16_t kLogNamePrefix[] = u"Mirvan";

void Logger::LogOpenSslErrors(const MirvanLib::StlString& message)
{
    LogOpenSslErrors(message.c_str());
}
