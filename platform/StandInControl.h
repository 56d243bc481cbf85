#pragma once
// One call that gives every stand-in of libtarnwin its start values.
#include <tarnwin/tarnwin_export.h>

namespace tarnwin::control {

// ResetInternet, ResetCertStores, ResetCrypt and ResetRegistry in one.
// Handles still open keep what they opened.
TARNWIN_API void Reset();

}  // namespace tarnwin::control
