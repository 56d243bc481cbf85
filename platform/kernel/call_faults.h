#pragma once
// Failures a test injects into the n-th call of a stand-in function
// (control::FailNthCall); hidden, shared by the layers that honour them.
#include "platform/kernel/win_types.h"

namespace tarnwin::faults {

// Counts one call of `function`: the error to fail it with when this is
// the call a test named (the fault is then gone), else 0.
DWORD CountCall(const char* function);

}  // namespace tarnwin::faults
