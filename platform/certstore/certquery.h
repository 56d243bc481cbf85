#pragma once
// Stand-in for the certificate-store calls of the Windows system store
// class: duplicate a store handle, find a certificate by subject, make a
// context of DER, ask for an issuer, read a certificate's key-provider
// information; and LocalAlloc for the blocks that information is read into.
//
// Contract (beside certstore.h's):
// - Names are compared as CryptoAPI compares encoded names: the DER of the
//   subject (or issuer) byte for byte, never by X509_NAME_cmp.
// - CertGetIssuerCertificateFromStore makes no checks (flags 0): the first
//   certificate whose subject DER is the subject's issuer DER and whose
//   subject key identifier is the subject's authority key identifier when
//   both carry one. A self-signed subject gives null with
//   CRYPT_E_SELF_SIGNED, as on Windows; none found CRYPT_E_NOT_FOUND.
// - CertGetCertificateContextProperty serves CERT_KEY_PROV_INFO_PROP_ID with
//   the two-call size rule; too small a buffer gives ERROR_MORE_DATA and the
//   size. The strings of the CRYPT_KEY_PROV_INFO lie inside the same block.
#include <cstddef>

#include "platform/certstore/certstore.h"
#include "platform/kernel/win_types.h"
#include "platform/tarnwin_export.h"

namespace tarnwin {

constexpr DWORD CERT_FIND_SUBJECT_NAME = 0x00070007;  // CERT_COMPARE_NAME << 16 | subject
constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CRYPT_E_SELF_SIGNED = 0x80092007;

struct CRYPT_INTEGER_BLOB
{
    DWORD cbData;
    BYTE* pbData;
};
using CERT_NAME_BLOB = CRYPT_INTEGER_BLOB;

struct CRYPT_KEY_PROV_PARAM
{
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
};

struct CRYPT_KEY_PROV_INFO
{
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    CRYPT_KEY_PROV_PARAM* rgProvParam;
    DWORD dwKeySpec;
};

// Another reference to `store` (the same handle); each reference is closed
// with CertCloseStore.
TARNWIN_API HCERTSTORE CertDuplicateStore(HCERTSTORE store);
// From `previous` on (freed here; null: from the start), the next
// certificate whose subject DER equals the CERT_NAME_BLOB `findPara`. Only
// CERT_FIND_SUBJECT_NAME is served (others: ERROR_INVALID_PARAMETER).
TARNWIN_API PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encodingType,
                                                      DWORD findFlags, DWORD findType,
                                                      const void* findPara,
                                                      PCCERT_CONTEXT previous);
TARNWIN_API PCCERT_CONTEXT CertGetIssuerCertificateFromStore(HCERTSTORE store,
                                                             PCCERT_CONTEXT subject,
                                                             PCCERT_CONTEXT previous, DWORD* flags);
TARNWIN_API BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propertyId,
                                                   void* data, DWORD* size);


}  // namespace tarnwin
