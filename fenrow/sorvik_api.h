#pragma once
// The interface of the outside signing library Sorvik, as the bridge binds
// it: one typedef per entry point and the PAdES parameter block. The bridge
// and the test stand-in both include this header, so a signature that drifts
// on either side stops the build.
//
// Every entry point returns a 32-bit code, 0 for success. Narrow texts are
// zero-terminated UTF-8, wide texts zero-terminated UTF-16. Buffers handed
// out through char** / char16_t** are released with SvkFreeBuffer,
// time-stamp handles with SvkFreeTimeStamp, documents with their close
// function.
#include <cstddef>
#include <cstdint>

extern "C" {

struct PadesSignatureParameters {
    uint64_t reserved0;          // 0
    char16_t* location;          // pdfSignLocation, or null
    char16_t* signerName;        // pdfSignerName, or null
    char16_t* reason;            // pdfSignReason, or null
    int32_t constant32;          // 0
    int32_t constant36;          // 1
    int32_t constant40;          // 0
    int32_t visible;             // 1 unless the signature type is 3
    uint64_t reserved48;         // 0
    int32_t page;                // signaturePage
    float posX;
    float posY;
    float width;
    float height;
    int32_t reserved76;          // 0
    char16_t* description;       // or null
    char* signatureImageB64;     // or null
    char* backgroundImageB64;    // or null
};

using SvkInitializeLibrary_t = uint32_t (*)(const char16_t* directory);
using SvkFinalizeLibrary_t = uint32_t (*)();
using SvkInitializePkcs11_t = uint32_t (*)();
using SvkFinalizePkcs11_t = uint32_t (*)();
using SvkGetVersionLibrary_t = uint32_t (*)(char16_t** version);
using SvkFreeBuffer_t = uint32_t (*)(void* buffer);
using SvkOpenMemCertStore_t = uint32_t (*)(const char* data, const char16_t* password, void** store);
using SvkOpenPkcs11CertStore_t = uint32_t (*)(void** store);
using SvkOpenWinCertStore_t = uint32_t (*)(const char16_t* name, uint32_t flags, void** store);
using SvkOpenWinCardCertStore_t = uint32_t (*)(void** store);
using SvkCloseCertStore_t = uint32_t (*)(void* store);
using SvkGetCountCertificates_t = uint32_t (*)(void* store, uint32_t* count);
using SvkGetCertificatePem_t = uint32_t (*)(void* store, uint32_t index, char** pem);
using SvkSignCms_t = uint32_t (*)(void* store, const char* t1, const char* t2, char** out);
using SvkSignCmsDetached_t = SvkSignCms_t;
using SvkSignCades_t = uint32_t (*)(int32_t number, void* store, const char* t1, const char* t2, char** out);
using SvkSignCadesDetached_t = SvkSignCades_t;
using SvkCoSignCms_t = SvkSignCms_t;
using SvkCoSignCmsDetached_t = uint32_t (*)(void* store, const char* t1, const char* t2, const char* t3,
                                            char** out);
using SvkCoSignCades_t = SvkSignCades_t;
using SvkCoSignCadesDetached_t = uint32_t (*)(int32_t number, void* store, const char* t1, const char* t2,
                                              const char* t3, char** out);
using SvkSignPades_t = uint32_t (*)(const PadesSignatureParameters* parameters, void* store, const char* t1,
                                    const char* t2, char** out);
using SvkSetPadesFont_t = uint32_t (*)(const char16_t* path);
using SvkOpenPades_t = uint32_t (*)(const char* pdf, void** document);
using SvkClosePades_t = uint32_t (*)(void* document);
using SvkGetPadesCountSignatures_t = uint32_t (*)(void* document, uint32_t* count);
using SvkGetPadesSignatureTimeStamp_t = uint32_t (*)(void* document, uint32_t index, void** stamp);
using SvkOpenCades_t = uint32_t (*)(const char* cades, void** document);
using SvkCloseCades_t = uint32_t (*)(void* document);
using SvkGetCadesCountSignatures_t = uint32_t (*)(void* document, uint32_t* count);
using SvkGetCadesSignatureCountTimeStamps_t = uint32_t (*)(void* document, uint32_t index, uint32_t* count);
using SvkGetCadesSignatureTimeStamp_t = uint32_t (*)(void* document, uint32_t index, uint32_t stampIndex,
                                                     void** stamp);
using SvkFreeTimeStamp_t = uint32_t (*)(void* stamp);
using SvkGetTimeStampSerialNumHex_t = uint32_t (*)(void* stamp, char** hex);
using SvkGetErrorMessage_t = uint32_t (*)(uint32_t code, uint32_t kind, char16_t** message);

} // extern "C"

// The block is handed by pointer to a library built apart from us: its
// layout is the contract.
static_assert(sizeof(PadesSignatureParameters) == 104, "PadesSignatureParameters is 104 bytes");
static_assert(offsetof(PadesSignatureParameters, reserved0) == 0);
static_assert(offsetof(PadesSignatureParameters, location) == 8);
static_assert(offsetof(PadesSignatureParameters, signerName) == 16);
static_assert(offsetof(PadesSignatureParameters, reason) == 24);
static_assert(offsetof(PadesSignatureParameters, constant32) == 32);
static_assert(offsetof(PadesSignatureParameters, constant36) == 36);
static_assert(offsetof(PadesSignatureParameters, constant40) == 40);
static_assert(offsetof(PadesSignatureParameters, visible) == 44);
static_assert(offsetof(PadesSignatureParameters, reserved48) == 48);
static_assert(offsetof(PadesSignatureParameters, page) == 56);
static_assert(offsetof(PadesSignatureParameters, posX) == 60);
static_assert(offsetof(PadesSignatureParameters, posY) == 64);
static_assert(offsetof(PadesSignatureParameters, width) == 68);
static_assert(offsetof(PadesSignatureParameters, height) == 72);
static_assert(offsetof(PadesSignatureParameters, reserved76) == 76);
static_assert(offsetof(PadesSignatureParameters, description) == 80);
static_assert(offsetof(PadesSignatureParameters, signatureImageB64) == 88);
static_assert(offsetof(PadesSignatureParameters, backgroundImageB64) == 96);
