// What libdostel's copy of the support layer needs from the library itself.
#include <dostel/StlString.h>

#include "support/logger.h"

const char16_t kLogNamePrefix[] = u"Dostel";

void Logger::LogOpenSslErrors(const DostelLib::StlString& message)
{
    LogOpenSslErrors(message.c_str());
}
