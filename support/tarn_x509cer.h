#pragma once
// Certificates as PEM text and back to DER.
//
// Contract: 0 / -1 results; texts and DER buffers handed out are malloc'ed
// and freed by the caller with free(); reasons of a failure stay on
// OpenSSL's error queue. PEM input never prompts for a password.
#include <cstddef>

#include <openssl/pem.h>
#include <openssl/x509.h>

using TarnPemWriter = int (*)(BIO* bio, const void* object);
using TarnPemReader = void* (*)(BIO* bio, void** out, pem_password_cb* callback, void* data);
using TarnObjectFree = void (*)(void* object);
using TarnDerEncoder = unsigned char* (*)(void* object, size_t* length);

// Writes `object` as PEM into a new zero-terminated text in *pem.
int Tarnint_Int2Pem(TarnPemWriter writer, const void* object, char** pem);
// Reads the first PEM object of `pem` (text before it is skipped); with
// `der` (which needs `derLength`) also encodes it; hands the object to
// *object or frees it.
int Tarnint_Pem2Der(TarnPemReader reader, TarnObjectFree freer, TarnDerEncoder encoder,
                    const char* pem, void** der, size_t* derLength, void** object);
// DER of `certificate` in a new buffer of DER length + 1 zero-filled bytes;
// null when the encoding fails or is empty. `length` may be null.
unsigned char* X509DerEncodeAlloc(X509* certificate, size_t* length);

int TARN_X509Cer_Int2PEM(X509* certificate, char** pem);
// `der` null skips the encoding; `certificate` null frees the decoded
// certificate.
int TARN_X509Cer_PEM2DER(const char* pem, void** der, size_t* derLength, X509** certificate);
