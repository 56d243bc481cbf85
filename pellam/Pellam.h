#pragma once
// Start-up exports of libpellam.

#include <pellam/LogCallbacks.h>
#include <pellam/pellam_export.h>

extern "C" {

// Installs the host's logging table in this library (a copy of the twelve
// slots; null clears it) with the logger-name prefix "CrlLogger". Loggers made
// before the call keep the table they copied. Returns 1.
PELLAM_API int Pellam_InitializeLogging(const LogCallbacks* table);
}
