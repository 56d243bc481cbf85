#pragma once
// Control API of the CRL retrieval stand-in (<tarnwin/CryptNetControl.h>):
// what tests check of it and the failures they inject.
#include <tarnwin/tarnwin_export.h>

#include <cstddef>
#include <cstdint>

namespace tarnwin::control {

// CRL contexts handed out and not yet freed.
TARNWIN_API size_t LiveCrlContexts();
// The `n`-th call from now (1: the next) of the function named `function`
// ("CryptGetObjectUrl", "CryptRetrieveObjectByUrlW", "LocalAlloc") fails
// with `error` as its last error; n 0 removes the fault. One fault per
// function.
TARNWIN_API void FailNthCall(const char* function, uint32_t n, uint32_t error);
// Removes every fault of FailNthCall.
TARNWIN_API void ResetCallFaults();

}  // namespace tarnwin::control
