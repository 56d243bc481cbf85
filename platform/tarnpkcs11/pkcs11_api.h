// The PKCS#11 C API as p11-kit declares it (libp11-kit-dev), in the
// compatibility spelling (CK_FUNCTION_LIST, CKF_OS_LOCKING_OK, ...).
// Internal to libtarnpkcs11.
#pragma once

#include <p11-kit/pkcs11.h>
