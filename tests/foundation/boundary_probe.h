#pragma once

// A test-only shared library built like every deliverable (hidden
// visibility, its own export macro and version script). Each function does
// its catching, casting, cloning or throwing inside this library, so the
// exception classes' typeinfo and vtables must be the ones libbrasko
// exports.

#include <brasko/TarnException.h>

#define BOUNDARY_PROBE_API __attribute__((visibility("default")))

extern "C" {

// Makes libbrasko throw (GetAt on an empty TarnVector<int>), catches it
// here as TarnException&, casts it back to StdLibException& and returns a
// clone the caller deletes; null when the handler or the cast missed.
BOUNDARY_PROBE_API tarnstd::TarnException* Probe_CatchBraskoThrow();
// 1 when e, made elsewhere, is a StdLibException by dynamic_cast here.
BOUNDARY_PROBE_API int Probe_IsStdLibException(const tarnstd::TarnException& e);
// Calls held.ReThrow() and catches the copy here as StdLibException&:
// its number, or -1 when that handler missed.
BOUNDARY_PROBE_API int Probe_CatchReThrown(const tarnstd::TarnException& held);
// e.Clone() called here; the caller deletes the clone.
BOUNDARY_PROBE_API tarnstd::TarnException* Probe_Clone(const tarnstd::TarnException& e);
// Throws StdLibException(number, message) from here.
BOUNDARY_PROBE_API void Probe_Throw(int number, const char16_t* message);
}
