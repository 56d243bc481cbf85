#pragma once
// In/out parameter records of the procedural layer: where data lives (file,
// C stream, memory, BIO) or which ready-made OpenSSL object it is (key,
// certificate, certificate stack), and how objects are encoded.
//
// Contract:
// - Open and close run in pairs with the same mode: READ for an input,
//   WRITE for an output made here, EXTERNAL for an object obtained elsewhere
//   and handed back at close (opening yields nothing).
// - Opens return null and closes / MemFree -1 on failure; a null record is a
//   failure everywhere. Reasons stay on OpenSSL's error queue.
// - Objects of the record's own object kind (5, 6, 7) belong to the caller
//   and are never freed here; objects decoded from bytes are freed by the
//   read-mode close. A write-mode close frees the object even when it fails.
// - A memory output is handed to the record at close (data/length) and
//   released with TARN_Param_MemFree, which then nulls data and length.
// - A memory input is read in place; lengths above INT_MAX are refused.
// - Reading a key never prompts: without a callback or password data, an
//   encrypted key fails (ossl_errors.h tells a wrong password).
#include <cstddef>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

struct TARN_Param
{
    void* data;     // what the kind says
    size_t length;  // bytes of a memory buffer; non-zero after an object hand-back
    int flags;      // bits 0-3 the kind, bits 4-7 the encoding
};

enum : int
{
    TARN_PARAM_FILE = 1,       // data: zero-terminated file name
    TARN_PARAM_STREAM = 2,     // data: FILE*, closed with its BIO (one open and close)
    TARN_PARAM_MEM = 3,        // data: bytes, `length` of them
    TARN_PARAM_BIO = 4,        // data: the caller's BIO, used directly, never freed
    TARN_PARAM_EVP = 5,        // data: the caller's EVP_PKEY
    TARN_PARAM_X509 = 6,       // data: the caller's X509
    TARN_PARAM_X509STACK = 7,  // data: the caller's STACK_OF(X509)
    TARN_PARAM_KIND_MASK = 0x0F,

    TARN_PARAM_PEM = 0x10,
    TARN_PARAM_DER = 0x20,
    TARN_PARAM_PKCS12 = 0x30,  // reading only
    TARN_PARAM_ENCODING_MASK = 0xF0,

    TARN_PARAM_READ = 1,
    TARN_PARAM_WRITE = 2,
    TARN_PARAM_EXTERNAL = 3,
};

// Longest PKCS#12 password taken from password data (from a callback: 256).
constexpr size_t kPkcs12PasswordMax = 255;

BIO* TARN_Param_BioOpen(TARN_Param* param, int mode);
int TARN_Param_BioClose(TARN_Param* param, int mode, BIO* bio);
int TARN_Param_MemFree(TARN_Param* param);

EVP_PKEY* TARN_Param_EvpOpen(TARN_Param* param, int mode, pem_password_cb* passwordCallback,
                             void* passwordData);
int TARN_Param_EvpClose(TARN_Param* param, int mode, pem_password_cb* passwordCallback,
                        void* passwordData, EVP_PKEY* key);
X509* TARN_Param_X509Open(TARN_Param* param, int mode);
int TARN_Param_X509Close(TARN_Param* param, int mode, X509* certificate);
STACK_OF(X509) * TARN_Param_X509StackOpen(TARN_Param* param, int mode);
int TARN_Param_X509StackClose(TARN_Param* param, int mode, STACK_OF(X509) * stack);

// Codecs. `flags` carries the encoding. Results are new objects (null on
// failure) or 1/0 for the writers.
//
// Keys: PEM with the callback and data handed to the PEM reader (data alone
// is a zero-terminated password); DER; PKCS#12 with the callback's password
// (256 bytes at most) or the data cut to 255 characters.
EVP_PKEY* ReadPrivateKeyFromBio(BIO* bio, int flags, pem_password_cb* passwordCallback,
                                void* passwordData);
// PEM encrypted with DES-EDE3-CBC when a callback or password data is given,
// in the clear otherwise (no caller writes keys this way); DER never
// encrypted.
int WritePrivateKeyToBio(EVP_PKEY* key, BIO* bio, int flags, pem_password_cb* passwordCallback,
                         void* passwordData);
// PEM, DER, or the certificate of a PKCS#12 read without password (the
// first of its other certificates when it holds no key).
X509* ReadX509FromBio(BIO* bio, int flags);
int WriteX509ToBio(X509* certificate, BIO* bio, int flags);
// Every certificate of the input, in order: PEM blocks (text between blocks
// is skipped) or concatenated DER until the input ends; for PKCS#12 the
// certificate followed by the other certificates. An input without any
// certificate gives an empty stack and leaves the queue as it was; a
// malformed certificate or container gives null with the reasons queued.
STACK_OF(X509) * ReadX509StackFromBio(BIO* bio, int flags);
// Each certificate in order; an empty entry or a failed write gives 0; an
// empty stack 1.
int WriteX509StackToBio(STACK_OF(X509) * stack, BIO* bio, int flags);

// A read-only memory BIO over `length` bytes at `data` (not copied); null
// for null data or a length above INT_MAX.
BIO* NewReadOnlyMemBio(const void* data, size_t length);
