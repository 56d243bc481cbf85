#pragma once
// The state of one chain build, shared by the chain's source files.
// Internal; never installed.
#include <velcor/X509Chain.h>

#include "throw_logged.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Logger;

namespace VelcorLib {

// Codes of the chain's failures (the error model's table).
enum : int
{
    kErrPathInvalid = 117,
    kErrNotTimeValid = 118,
    kErrCertSignature = 119,
    kErrInvalidPurpose = 145,
    kErrIssuerNotFound = 146,
    kErrNoRevocationData = 147,
    kErrUntrustedRoot = 148,
    kErrRevoked = 149,
    kErrRejected = 150,
    kErrWaitingForNewData = 151,
    kErrRevocationDataNotTimeValid = 504,
    kErrCrlSignature = 505,
};

// A time as the chain's log lines show it (UTC).
std::u16string ChainTimeText(int64_t time);

// The lines a build starts with: "<operation>(Cert:.. CertSN:.. CertIssuer:..)"
// at the Info level, the policy's revocation option and caution periods at
// the Debug level.
void LogBuildStart(Logger* logger, const char16_t* operation, const X509Certificate* cert,
                   const X509ChainPolicy& policy);
// Adds a copy of `crl` to `crls`; a failure is logged as "<operation>: ..."
// and thrown as an internal error.
void PushCrlCopy(Logger* logger, const char16_t* operation, STACK_OF(X509_CRL)* crls,
                 const X509_CRL* crl);

// What one verification records through OpenSSL's callbacks. Attached to the
// store context as its application data after the last init.
struct X509Chain::TarnVerifyData
{
    STACK_OF(X509_CRL)* pCrls = nullptr;  // borrowed: the build context's CRLs
    std::map<int, std::vector<X509_CRL*>> crlsByDepth;  // borrowed pointers
    std::map<int, std::vector<int>> errorsByDepth;
    bool inCertCrl = false;  // CertCrlCallBack is running
};

// What one build holds; freed as a whole by BuildDestroyCtx.
struct X509Chain::BuildCtx
{
    X509_STORE* pTrustStore = nullptr;         // owned
    X509_STORE_CTX* pStoreCtx = nullptr;       // owned
    STACK_OF(X509)* pTrustedCerts = nullptr;   // owned, with the certificates
    STACK_OF(X509)* pUntrustedCerts = nullptr; // owned, with the certificates
    STACK_OF(X509_CRL)* pCrls = nullptr;       // owned, with the CRLs
    TarnVerifyData* pVerifyData = nullptr;     // owned

    BuildCtx() = default;
    BuildCtx(const BuildCtx&) = delete;
    BuildCtx& operator=(const BuildCtx&) = delete;
    ~BuildCtx()
    {
        // The context first: it refers to the store, the stacks and the record.
        if (pStoreCtx) {
            X509_STORE_CTX_set_app_data(pStoreCtx, nullptr);
            X509_STORE_CTX_free(pStoreCtx);
        }
        delete pVerifyData;
        sk_X509_pop_free(pUntrustedCerts, X509_free);
        sk_X509_pop_free(pTrustedCerts, X509_free);
        sk_X509_CRL_pop_free(pCrls, X509_CRL_free);
        X509_STORE_free(pTrustStore);
    }
};

}  // namespace VelcorLib
