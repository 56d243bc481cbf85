#pragma once
// Start-up exports of libdostel, for hosts that load it on its own (velcor
// starts OpenSSL through Mirvan_Initialize and only forwards its logging
// table here).

#include <brasko/TarnStringW.h>
#include <dostel/LogCallbacks.h>
#include <dostel/dostel_export.h>

extern "C" {

// Starts OpenSSL's SSL library and loads the "default" and "legacy"
// providers (once; a missing legacy module only keeps old PKCS#12 files
// from opening, and a Warning says so once). Bit 0 of `flags` also creates
// the library's lock mutexes, which OpenSSL 3.0 no longer calls (it locks
// by itself); other bits are ignored. Returns 1, or 0 when the mutexes
// cannot be created (the OpenSSL part is then cleaned up again), when
// OpenSSL refuses to start (the process called OPENSSL_cleanup before) or
// when no "default" provider can be loaded. Safe to call again, also
// after Dostel_Uninitialize.
DOSTEL_API int Dostel_Initialize(int flags);

// Clears the calling thread's OpenSSL error queue and frees the lock
// mutexes. Process-wide OpenSSL state (providers, objects, extension
// methods, error strings) stays: the host and the other libraries share it.
// Returns 1 when every mutex was freed (or there were none), else 0; a
// second call finds nothing to free and returns 1.
DOSTEL_API int Dostel_Uninitialize();

// Installs the host's logging table in this library (a copy of the twelve
// slots; null clears it) with the logger-name prefix "Dostel". Loggers made
// before the call keep the table they copied. Returns 1.
DOSTEL_API int Dostel_InitializeLogging(const LogCallbacks* table);

// Replaces `out` by "Version:v1.5.4.0,Revision:<revision>,Build
// date:<Mmm dd yyyy>,Build time:<hh:mm:ss>" and returns 1 (0 only if it
// were empty). Throws std::bad_alloc.
DOSTEL_API int Dostel_GetVersionString(tarnstd::TarnStringW& out);
}
