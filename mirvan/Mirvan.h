#pragma once
// Start-up exports of libmirvan.

#include <mirvan/LogCallbacks.h>
#include <mirvan/mirvan_export.h>

extern "C" {

// Installs the host's logging table in this library (a copy of the twelve
// slots; null clears it) with the logger-name prefix "Mirvan". Loggers made
// before the call keep the table they copied. Returns 1.
MIRVAN_API int Mirvan_InitializeLogging(const LogCallbacks* table);
}
