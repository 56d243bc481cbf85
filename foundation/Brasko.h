#pragma once

#include <brasko/TarnStringW.h>
#include <brasko/brasko_export.h>

// The library's plain exports, under their C names. libbrasko holds no
// state; hosts may call these in any order and any number of times.
extern "C" {

// Both return 1 and do nothing else.
BRASKO_API int Brasko_Initialize();
BRASKO_API int Brasko_Uninitialize();

// Appends five lines to out, separated by "\n" with none after the last:
// "Product: Brasko", "Version: v1.1.1.0", "Revision: <git describe, commit
// date, platform and build type>", "Build date: <Mmm dd yyyy>", "Build
// time: <hh:mm:ss>". Returns 1 when out is non-empty afterwards, else 0.
// Throws std::bad_alloc.
BRASKO_API int Brasko_GetVersionString(tarnstd::TarnStringW& out);
}
