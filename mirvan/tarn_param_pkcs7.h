#pragma once
// libmirvan's eighth kind of parameter record: a ready-made OpenSSL PKCS#7
// object, and the open/close pair that reads and writes PKCS#7 through any
// kind of record (support/tarn_param.h has the other seven kinds and the
// contract the pair follows). Internal; never installed.
#include <openssl/pkcs7.h>

#include "support/tarn_param.h"

enum : int
{
    TARN_PARAM_PKCS7 = 8,  // data: the caller's PKCS7, never freed here
};

// READ: the record's own object (kind 8), or one read from the record's
// bytes as PEM (encoding 0x10) or DER (0x20); any other encoding gives null.
// WRITE: a new empty PKCS7. EXTERNAL: null.
PKCS7* TARN_Param_Pkcs7Open(TARN_Param* param, int mode);
// READ: frees `p7` unless it is the record's own object. WRITE and
// EXTERNAL: kind 8 takes `p7` into the record; every other kind writes it
// as PEM or DER (by `flags & 0xF0`) and frees it, also when writing fails.
// 0 on success, -1 on failure (a null record or object included).
int TARN_Param_Pkcs7Close(TARN_Param* param, int mode, PKCS7* p7);
