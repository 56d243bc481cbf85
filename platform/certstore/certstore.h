#pragma once
// Stand-in for the certificate-store calls of the HTTP transports: open a
// system store by name, enumerate it, close it, release contexts.
//
// Contract:
// - System stores are held by the stand-in, one set per location (current
//   user 0x10000, local machine 0x20000), and filled only through the
//   control API (CertStoreControl.h); nothing is read from disk or from the
//   environment. Store names compare without regard to ASCII case.
// - CertOpenStore serves CERT_STORE_PROV_SYSTEM_W only. Without
//   CERT_STORE_OPEN_EXISTING_FLAG a store that does not exist is created
//   empty; with it, the call fails with ERROR_FILE_NOT_FOUND.
// - CertEnumCertificatesInStore frees `previous` and returns the next
//   certificate in the order the certificates were added; after the last
//   one it returns null with the last error CRYPT_E_NOT_FOUND.
// - Contexts have Windows' field order and own their certificate: they stay
//   valid after their store is closed, cleared or deleted, until
//   CertFreeCertificateContext. Handles and contexts are checked against a
//   registry of live ones (never by reading memory around the pointer); a
//   wrong or released one gives ERROR_INVALID_HANDLE or
//   ERROR_INVALID_PARAMETER, never a crash.
#include "platform/kernel/win_types.h"
#include "platform/tarnwin_export.h"

namespace tarnwin {

using HCERTSTORE = void*;
using HCRYPTPROV_LEGACY = uintptr_t;

// Never defined: the stand-in's contexts carry no parsed information.
struct CERT_INFO;

struct CERT_CONTEXT
{
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;  // DER, owned by the context
    DWORD cbCertEncoded;
    CERT_INFO* pCertInfo;  // always null
    HCERTSTORE hCertStore;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// The system-store provider; a provider is named by a small integer in the
// place of its name.
inline const LPCSTR CERT_STORE_PROV_SYSTEM_W = reinterpret_cast<LPCSTR>(uintptr_t{10});

constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x10000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x20000;
constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0xFFFF0000;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x4000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x8000;
constexpr DWORD X509_ASN_ENCODING = 0x1;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;

// `parameter` is the store's name (LPCWSTR).
TARNWIN_API HCERTSTORE CertOpenStore(LPCSTR provider, DWORD encodingType,
                                     HCRYPTPROV_LEGACY cryptProvider, DWORD flags,
                                     const void* parameter);
TARNWIN_API BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
TARNWIN_API PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
// Another reference to the same context; null for a context that is not
// live.
TARNWIN_API PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);
// Drops one reference; null is accepted (1).
TARNWIN_API BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);

constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310B;
// A context of its own over a copy of one DER certificate, in no store;
// `encodingType` must name X509_ASN_ENCODING. Bytes after the certificate
// (a card's zero padding) are not part of it, as CryptoAPI reads them.
// Null with ERROR_INVALID_PARAMETER for no data, CRYPT_E_ASN1_BADTAG for
// bytes that do not start with a certificate. Freed with
// CertFreeCertificateContext.
TARNWIN_API PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded,
                                                        DWORD length);

}  // namespace tarnwin
