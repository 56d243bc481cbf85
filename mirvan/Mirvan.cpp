#include <mirvan/Mirvan.h>

#include "support/logger.h"

int Mirvan_InitializeLogging(const LogCallbacks* table)
{
    return InstallLogCallbacks(table);
}
