#include <pellam/Pellam.h>

#include "support/logger.h"

int Pellam_InitializeLogging(const LogCallbacks* table)
{
    return InstallLogCallbacks(table);
}
