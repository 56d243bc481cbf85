#include <dostel/Dostel.h>

#include "support/logger.h"

int Dostel_InitializeLogging(const LogCallbacks* table)
{
    return InstallLogCallbacks(table);
}
