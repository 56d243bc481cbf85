#pragma once
// Start-up exports of libpellam.

#include <brasko/TarnStringW.h>
#include <pellam/LogCallbacks.h>
#include <pellam/pellam_export.h>

extern "C" {

// Starts OpenSSL's SSL library and loads the "default" and "legacy"
// providers (once; a missing legacy module only keeps old PKCS#12 files
// from opening, and a Warning says so once). Bit 0 of `flags` also creates
// the library's lock mutexes, which OpenSSL 3.0 no longer calls (it locks
// by itself); other bits are ignored. Then starts libcurl's global state
// (curl_global_init with CURL_GLOBAL_ALL) once per process: a failure is
// written as an Error line and left to the transports to report.
// Returns 1, or 0 when the mutexes cannot be created, when OpenSSL refuses
// to start (the process called OPENSSL_cleanup before) or when no
// "default" provider can be loaded; libcurl is then not started.
// Safe to call again, also after Pellam_Uninitialize.
PELLAM_API int Pellam_Initialize(int flags);

// Clears the calling thread's OpenSSL error queue and frees the lock
// mutexes. Process-wide state stays: OpenSSL's (providers, objects, error
// strings) and libcurl's, which the host and the other libraries share;
// libpellam never calls curl_global_cleanup. Returns 1 when every mutex
// was freed (or there were none), else 0; a second call returns 1.
PELLAM_API int Pellam_Uninitialize();

// Installs the host's logging table in this library (a copy of the twelve
// slots; null clears it) with the logger-name prefix "CrlLogger". Loggers made
// before the call keep the table they copied. Returns 1.
PELLAM_API int Pellam_InitializeLogging(const LogCallbacks* table);

// Appends to `out` five lines joined by "\n" (none after the last):
// "Product: Pellam", "Version: v1.2.5.0", "Revision: <revision>",
// "Build date: <Mmm dd yyyy>", "Build time: <hh:mm:ss>". What `out` held
// stays in front. Returns 1 when `out` is non-empty afterwards, else 0.
// Throws std::bad_alloc.
PELLAM_API int Pellam_GetVersionString(tarnstd::TarnStringW& out);
}
