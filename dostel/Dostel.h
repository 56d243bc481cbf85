#pragma once
// Start-up exports of libdostel.

#include <dostel/LogCallbacks.h>
#include <dostel/dostel_export.h>

extern "C" {

// Installs the host's logging table in this library (a copy of the twelve
// slots; null clears it) with the logger-name prefix "Dostel". Loggers made
// before the call keep the table they copied. Returns 1.
DOSTEL_API int Dostel_InitializeLogging(const LogCallbacks* table);
}
