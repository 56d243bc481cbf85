#pragma once
// "Now" for the time-stamp checks. Internal and hidden: the shared library
// exports no seam. Tests that link libmirvan's objects replace the source
// to reach exact boundaries.
#include <cstdint>

namespace MirvanLib {

using TspClockSource = int64_t (*)();

// Seconds since 1970-01-01 UTC from the current source (the system clock
// unless replaced).
int64_t TspNow();
// Installs `source` (null restores the system clock) and returns the one
// it replaces.
TspClockSource SetTspClockSource(TspClockSource source);

}  // namespace MirvanLib
