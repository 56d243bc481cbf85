#pragma once
// Start-up, logging and version exports of libvelcor.

#include <brasko/TarnStringW.h>
#include <velcor/LogCallbacks.h>
#include <velcor/velcor_export.h>

extern "C" {

// Starts the library: OpenSSL's error strings, algorithms and providers,
// OpenSSL's built-in engines, our "capi" engine (the one listed already, or
// capi.so from libvelcor's own folder, with one functional reference held
// until Velcor_Uninitialize), our own object identifiers and the
// certificate extension methods, then mirvan (Mirvan_Initialize(flags)).
// Returns 0 when the capi engine cannot be taken or an object identifier
// or extension method cannot be registered (OpenSSL's error queue is then
// cleared and mirvan is not started), else Mirvan_Initialize's result.
// Calling it again while started takes nothing more. Never throws.
//
// Host contract: call the four start-up functions while no other thread
// uses OpenSSL or the library.
VELCOR_API int Velcor_Initialize(int flags);

// Gives back the capi engine's functional reference (the engine stays
// listed and loaded, so keys loaded through it keep working) and returns
// Mirvan_Uninitialize's result. Object identifiers and extension methods
// stay registered: OpenSSL's tables are shared by the whole process, and
// the next Velcor_Initialize finds them. Never throws.
VELCOR_API int Velcor_Uninitialize();

// Pkcs11Manager::GetInstance().Initialize(modulePath, enginePath): 1 when
// the PKCS#11 module (and, with an engine path, OpenSSL's "pkcs11" engine)
// is ready or was ready already, else 0. Needs Velcor_Initialize first for
// the engine. Never throws.
VELCOR_API int Velcor_InitializePkcs11(const char16_t* modulePath, const char16_t* enginePath);

// Pkcs11Manager::GetInstance().Finalize(); call it before
// Velcor_Uninitialize, since nothing finalises the module at exit.
VELCOR_API int Velcor_UninitializePkcs11();

// Installs the host's logging table in velcor (prefix "Velcor"), replaces
// velcor's root logger by a fresh one on the channel "Velcor" and writes the
// version text to it at level Debug. With `alsoSiblings`, hands the same
// table on to Pellam_InitializeLogging, Dostel_InitializeLogging and
// Mirvan_InitializeLogging in that order: returns 0 as soon as one of the
// first two returns 0 (what was installed stays), else the last one's
// result. Without, returns 1 and touches no other library.
//
// Host contract: call it (and Velcor_UnInitializeLogging) while no other
// thread is inside velcor; the root logger is replaced without a lock.
VELCOR_API int Velcor_InitializeLogging(const LogCallbacks* table, bool alsoSiblings);

// Closes and deletes the root logger, when there is one; returns 1. A host
// that unloads velcor without calling it receives the root channel's
// `close` during the unload.
VELCOR_API int Velcor_UnInitializeLogging();

// Replaces `out` by "Version:v2.19.2.0,Revision:<revision>,Build
// date:<Mmm dd yyyy>,Build time:<hh:mm:ss>" and returns 1 (0 only if it
// were empty). Throws std::bad_alloc.
VELCOR_API int Velcor_GetVersionString(tarnstd::TarnStringW& out);
}
