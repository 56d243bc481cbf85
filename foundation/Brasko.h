#pragma once

#include <brasko/brasko_export.h>

extern "C" {

// Offered to hosts for symmetry with the other libraries; both return 1.
BRASKO_API int Brasko_Initialize();
BRASKO_API int Brasko_Uninitialize();
}
