#pragma once
// The C layer under TimeStampRequest: an RFC 3161 TimeStampReq assembled
// from a hash. Internal; never installed.
#include <openssl/bn.h>
#include <openssl/ts.h>

// A new TS_REQ (free it with TS_REQ_free), or null. `hashName` is an
// OpenSSL short ("SHA256") or long ("sha256") digest name; names of
// anything but a digest itself ("sha256WithRSAEncryption", "RSA-SHA256")
// are refused. The algorithm's parameters are left absent. `policy` must be
// a numeric OID text ("tsa_policy1" gives null); `policy` and `nonce` may be
// null (left out); certReq non-zero asks for the TSA's certificate. Every
// input is copied; the caller keeps what it passed. Null also when OpenSSL
// cannot allocate, with nothing left behind.
TS_REQ* TARN_TS_CreateRequestFromHash(const unsigned char* hash, unsigned int hashLength,
                                      const char* hashName, const char* policy, const BIGNUM* nonce,
                                      int certReq);
