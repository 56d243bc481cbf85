#pragma once
// Logging and version exports of libvelcor.

#include <brasko/TarnStringW.h>
#include <velcor/LogCallbacks.h>
#include <velcor/velcor_export.h>

extern "C" {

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
