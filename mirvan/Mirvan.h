#pragma once
// Start-up exports of libmirvan.

#include <brasko/TarnStringW.h>
#include <mirvan/LogCallbacks.h>
#include <mirvan/mirvan_export.h>

extern "C" {

// Starts OpenSSL's SSL library and loads the "default" and "legacy"
// providers (once; a missing legacy module only keeps old PKCS#12 files
// from opening, and a Warning says so once). Bit 0 of `flags` also creates
// the library's lock mutexes, which OpenSSL 3.0 no longer calls (it locks
// by itself); other bits are ignored. Returns 1, or 0 when the mutexes
// cannot be created, when OpenSSL refuses to start (the process called
// OPENSSL_cleanup before) or when no "default" provider can be loaded.
// Safe to call again, also after Mirvan_Uninitialize.
MIRVAN_API int Mirvan_Initialize(int flags);

// Clears the calling thread's OpenSSL error queue and frees the lock
// mutexes. Process-wide OpenSSL state (providers, objects, extension
// methods, error strings) stays: the host and the other libraries share it.
// Returns 1 when every mutex was freed (or there were none), else 0; a
// second call finds nothing to free and returns 1.
MIRVAN_API int Mirvan_Uninitialize();

// Installs the host's logging table in this library (a copy of the twelve
// slots; null clears it) with the logger-name prefix "Mirvan". Loggers made
// before the call keep the table they copied. Returns 1.
MIRVAN_API int Mirvan_InitializeLogging(const LogCallbacks* table);

// Replaces `out` by "Version:v1.4.4.0,Revision:<revision>,Build
// date:<Mmm dd yyyy>,Build time:<hh:mm:ss>" and returns 1 (0 only if it
// were empty). Throws std::bad_alloc.
MIRVAN_API int Mirvan_GetVersionString(tarnstd::TarnStringW& out);
}
