#pragma once
// Stand-in for CryptoAPI's retrieval of a certificate's CRLs: the URLs of
// its CRL distribution points, and a CRL fetched from one of them.
//
// Contract:
// - CryptGetObjectUrl serves URL_OID_CERTIFICATE_CRL_DIST_POINT for a
//   certificate context: every fullName URI of every distribution point,
//   in order, of every scheme, as UTF-16 in one block (the CRYPT_URL_ARRAY,
//   then its pointer array, then the strings). With a null buffer it gives
//   the size; a buffer too small fails with ERROR_MORE_DATA and the size
//   needed. No extension: FALSE with CRYPT_E_NOT_FOUND. There is no
//   property source: CRYPT_GET_URL_FROM_PROPERTY finds nothing.
// - CryptRetrieveObjectByUrlW serves CONTEXT_OID_CRL over http and https
//   only: any other scheme (ldap, file, ...) is refused without any access.
//   It runs on the WinINet stand-in's engine: no proxy but the preconfigured
//   one, redirects followed by the engine, TLS verified against the system
//   bundle plus the "Root" stores, the body bound of SetMaxBodyBytes, and
//   the caller's time-out (0: 15 s) under SetTimeoutCeiling. Only status
//   200 counts (else ERROR_FILE_NOT_FOUND). The body must be one DER CRL or
//   a DER PKCS#7 SignedData holding CRLs (the first is taken); anything
//   else is CRYPT_E_NO_MATCH.
// - A CRL context owns its bytes until CertFreeCRLContext; contexts are
//   checked against a registry of live ones, never by reading memory
//   around the pointer.
#include "platform/certstore/certstore.h"
#include "platform/kernel/win_types.h"
#include "platform/tarnwin_export.h"

namespace tarnwin {

struct CRYPT_URL_ARRAY
{
    DWORD cUrl;
    LPWSTR* rgwszUrl;
};

// Never defined: the stand-in's contexts carry no parsed information.
struct CRL_INFO;

struct CRL_CONTEXT
{
    DWORD dwCertEncodingType;
    BYTE* pbCrlEncoded;  // DER, owned by the context
    DWORD cbCrlEncoded;
    CRL_INFO* pCrlInfo;     // always null
    HCERTSTORE hCertStore;  // always null
};
using PCCRL_CONTEXT = const CRL_CONTEXT*;

// Object identifiers named by small integers in the place of their text.
inline const LPCSTR URL_OID_CERTIFICATE_CRL_DIST_POINT = reinterpret_cast<LPCSTR>(uintptr_t{2});
inline const LPCSTR CONTEXT_OID_CRL = reinterpret_cast<LPCSTR>(uintptr_t{2});

constexpr DWORD CRYPT_GET_URL_FROM_PROPERTY = 0x1;
constexpr DWORD CRYPT_GET_URL_FROM_EXTENSION = 0x2;
constexpr DWORD CRYPT_WIRE_ONLY_RETRIEVAL = 0x4;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD CRYPT_E_NO_MATCH = 0x80092009;

// `parameter` is the PCCERT_CONTEXT; `urlInfo`, its size and `reserved`
// are not used (a non-null size is set to 0).
TARNWIN_API BOOL CryptGetObjectUrl(LPCSTR urlOid, LPVOID parameter, DWORD flags,
                                   CRYPT_URL_ARRAY* urlArray, DWORD* urlArraySize, LPVOID urlInfo,
                                   DWORD* urlInfoSize, LPVOID reserved);
// `object` receives the PCCRL_CONTEXT. The asynchronous handle,
// credentials, verification and auxiliary information are not used.
TARNWIN_API BOOL CryptRetrieveObjectByUrlW(LPCWSTR url, LPCSTR objectOid, DWORD flags,
                                           DWORD timeoutMs, LPVOID* object, LPVOID async,
                                           LPVOID credentials, LPVOID verify, LPVOID auxInfo);
// Null is accepted (TRUE); a context that is not live gives
// ERROR_INVALID_PARAMETER.
TARNWIN_API BOOL CertFreeCRLContext(PCCRL_CONTEXT context);

}  // namespace tarnwin
