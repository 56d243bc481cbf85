#pragma once

#include <brasko/TarnVector.h>
#include <velcor/TarnExceptionStore.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Crl.h>
#include <velcor/velcor_export.h>

#include <dostel/OcspCertificate.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspVector.h>

#include <cstdint>
#include <memory>

typedef struct x509_st X509;
typedef struct X509_crl_st X509_CRL;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct x509_store_st X509_STORE;
typedef struct X509_name_st X509_NAME;
struct stack_st_X509;
struct stack_st_X509_CRL;
struct ocsp_basic_response_st;

class Logger;

namespace VelcorLib {

class X509Crl;
class X509Store;
class ValidationDataStore;

// One certificate of a verified path with the revocation data that decided
// its status (either, both or neither may be absent). Copies are deep.
class VELCOR_API X509ChainElement
{
public:
    explicit X509ChainElement(const X509Certificate& cert);
    X509ChainElement(const X509Certificate& cert, const X509Crl& crl);
    X509ChainElement(const X509Certificate& cert, const DostelLib::OcspResponse& response);
    X509ChainElement(const X509ChainElement& other);
    X509ChainElement& operator=(const X509ChainElement& other);
    virtual ~X509ChainElement();

    const X509Certificate* GetCertificate() const;
    void SetCertificate(const X509Certificate& cert);
    const X509Crl* GetCrl() const;
    // Adopts `crl` (null allowed) after freeing the held one.
    void SetCrl(X509Crl* crl);
    void SetCrl(const X509Crl& crl);
    const DostelLib::OcspResponse* GetOcspResponse() const;
    // Adopts `response` (null allowed) after freeing the held one.
    void SetOcspResponse(DostelLib::OcspResponse* response);
    void SetOcspResponse(const DostelLib::OcspResponse& response);

private:
    X509Certificate m_certificate;
    X509Crl* m_pCrl;                           // owned; null when none
    DostelLib::OcspResponse* m_pOcspResponse;  // owned; null when none
};

}  // namespace VelcorLib

// libvelcor makes and exports the vector of elements a chain holds.
extern template class VELCOR_API tarnstd::TarnVector<VelcorLib::X509ChainElement>;

namespace VelcorLib {

// Builds and verifies the certification path of one certificate at one time
// under a borrowed chain policy, and attaches to each certificate the
// revocation data that decided its status. Failures are CryptException
// thrown by value; Build also keeps the first failure of all builds since
// construction or Reset in the exception store. One thread at a time.
//
// The policy is borrowed: it must outlive every build, and a copied or
// cloned chain borrows the same policy.
class VELCOR_API X509Chain
{
public:
    X509Chain();
    explicit X509Chain(const X509ChainPolicy* policy);
    X509Chain(const X509Chain& other);
    X509Chain& operator=(const X509Chain& other);
    virtual ~X509Chain();

    // A new chain made by the copy constructor; the caller deletes it.
    virtual X509Chain* CloneX509Chain() const;
    X509Chain* Clone() const;
    // Empties the elements, the time and the exception store and drops a
    // build context still held. The borrowed policy is left as it is.
    virtual void Reset();
    // Builds and verifies the path at `time` (0: now). Without a policy:
    // 102 "m_policy=NULL".
    virtual void Build(const X509Certificate* cert, const int64_t& time);
    // Builds the path of `cert` at `time` (0: now) as Build does, then
    // checks up the path that each certificate's proof of existence in
    // `store` lies within its issuer's validity and that a CRL proven to
    // exist early enough shows it unrevoked, its issuer's revocation
    // included. Only CRLs serve: the store's (revocation modes 0 and 2 with
    // build flag 2 or 4) and the CRL source's (flag 1). The CRLs used are
    // added to `store` (borrowed; changed during the build). Throws 102
    // "pPOEStore=NULL" without a store, 167 for a path certificate without
    // proof of existence, 164 when one was proven only after its issuer's
    // revocation (it wins over a later pass), 147 without a suitable CRL,
    // 149 when `cert` is revoked at `time` (also through a revoked issuer),
    // 146 when no path is left; the first failure is kept as Build keeps it.
    // The elements hold the last path tried, each certificate with the CRL
    // used for it.
    virtual void BuildWithPOE(const X509Certificate* cert, const int64_t& time,
                              ValidationDataStore* store);
    // Whether a path from `cert` to the trust store exists at `time` (0:
    // now). Leaves the elements and the exception store untouched; a
    // failure leaves no build context behind.
    virtual void BuildPath(const X509Certificate* cert, const int64_t& time);

    const X509ChainPolicy* GetPolicy() const;
    // SetPolicy(nullptr) detaches the chain from the policy it was built
    // under: a chain kept after that policy is gone (in a validation report
    // or a verification record) must hold null, never a dangling pointer;
    // its elements stay readable, and a later build throws 102.
    void SetPolicy(const X509ChainPolicy* policy);
    tarnstd::TarnVector<X509ChainElement>& GetElements();
    const tarnstd::TarnVector<X509ChainElement>& GetElements() const;
    int64_t GetVerifyTime() const;
    TarnExceptionStore& GetExceptionStore();
    const TarnExceptionStore& GetExceptionStore() const;
    void ReThrow() const;

    tarnstd::TarnVector<X509Certificate> EnumCertificates() const;
    tarnstd::TarnVector<X509Crl> EnumCrls() const;
    DostelLib::OcspVector<DostelLib::OcspResponse> EnumOcspResponses() const;

    struct BuildCtx;
    struct TarnVerifyData;

protected:
    virtual void BuildCheckParams(const X509Certificate* cert);
    virtual void BuildDestroyCtx();
    virtual void BuildSolve(const X509Certificate* cert);
    virtual void BuildSolveWithPOE(const X509Certificate* cert, ValidationDataStore* store);
    // The path (owned by the store context, valid until the next search).
    // A path certificate whose proof of existence lies outside its
    // issuer's validity is taken out and another path is searched.
    virtual stack_st_X509* BuildChainWithPOE(const X509Certificate* cert,
                                             const ValidationDataStore* store);
    virtual void FindRevocationElementsCheckParams(const X509Certificate* cert,
                                                   const X509CrlClient* crlClient,
                                                   const X509OcspClient* ocspClient) const;
    virtual void FindRevocationElements(const X509Certificate* cert);
    // `*revocationTime` becomes the time from which `cert` at `position`
    // of `path` counts as revoked at `time` (its own revocation or its
    // issuer's), or 0.
    virtual void CheckRevocationWithPOE(const X509Certificate* cert, stack_st_X509* path,
                                        int position, const int64_t& time,
                                        ValidationDataStore* store, int64_t* revocationTime);
    virtual void VerifyCertCrl(const X509Certificate* cert, const X509Crl& crl, int64_t time,
                               const CautionPeriod& caution);
    virtual void VerifyCertOcspResponse(const X509Certificate* cert,
                                        const DostelLib::OcspResponse& response, int64_t time,
                                        const CautionPeriod& caution);
    virtual void UpdateChainElements(const X509_STORE_CTX* ctx);

    void BuildInitializeCtx(const X509Certificate* cert);
    // The path (owned by the store context, valid until the next build).
    stack_st_X509* BuildPath(const X509Certificate* cert) const;
    // A new stack the caller frees; its elements are the store's
    // certificates' own X509s, shared by reference count, not duplicates:
    // they must never be changed.
    stack_st_X509* GetCertificates(const X509Store* store) const;
    X509Crl* FindCrl(const X509Certificate& cert, const X509Certificate& issuer,
                     const int64_t& time, const X509Store* store) const;
    // The first stored response with a single response for `cert`, whose
    // signature and responder chain (to the trust store, with `issuer`
    // among the CA certificates) verify at the chain's verification time;
    // its time window is judged later, against that time. A new copy owned
    // by the caller, or null. Unsuccessful answers, and single responses
    // whose CertID names a digest OpenSSL does not know, are passed over
    // (logged); a successful answer whose basic response does not decode
    // throws 109.
    DostelLib::OcspResponse* FindOcspResponse(const X509Certificate& cert,
                                              const X509Certificate& issuer,
                                              const X509Store* store) const;
    // Appends to `out` a copy of each certificate of the policy's trust
    // store, in store order; nothing without a trust store.
    void
    LoadCertificatesFromTrustStore(DostelLib::OcspVector<DostelLib::OcspCertificate>& out) const;
    // Kept for subclasses (the chain itself does not call it): pushes onto
    // `*crls` (created when null; the caller owns it) copies of the CRLs of
    // `store` that cover the verification time plus `cert`'s caution
    // period by their thisUpdate (the policy's check-thisUpdate setting) or
    // their nextUpdate. Throws 102 for a null `crls` or `store`, 101 when a
    // copy or the stack cannot be made; a stack it created is then freed.
    void GetCrls(stack_st_X509_CRL** crls, const X509Store* store,
                 const X509Certificate& cert) const;
    static X509_STORE* CreateStore(const stack_st_X509* certs);
    static X509_STORE* CreateStore(const X509Certificate* cert, const X509Store& store);

    void AddChainElement(const X509* cert, const X509_CRL* crl,
                         const DostelLib::OcspResponse* response);
    void UpdateChainElement(const X509* cert, const X509_CRL* crl,
                            const DostelLib::OcspResponse* response);

    static int GetError(int error, tarnstd::TarnStringW& text);
    static int GetError(const X509_STORE_CTX* ctx, tarnstd::TarnStringW& text);
    static int CertCrlCallBack(X509_STORE_CTX* ctx, X509_CRL* crl, X509* cert);
    static int VerifyCallBack(int ok, X509_STORE_CTX* ctx);
    static stack_st_X509_CRL* LookupCrlsCallBack(const X509_STORE_CTX* ctx,
                                                 const X509_NAME* name);

    // ---- proof of existence ----------------------------------------------
    // The first CRL of the build context that VerifyCrl accepts, as a new
    // object the caller owns, or null; `*poe` gets its proof of existence.
    X509Crl* FindCrlWithPOE(const X509Certificate* cert, const X509Certificate* issuer,
                            const int64_t& time, const ValidationDataStore* store,
                            int64_t* poe) const;
    int VerifyCrl(const X509_CRL* crl, const X509Certificate* cert, const X509Certificate* issuer,
                  const int64_t& time, const ValidationDataStore* store, int64_t* poe) const;
    // Takes every copy of `cert` out of the build context's trusted and
    // untrusted certificates and rebuilds its trust store.
    void DeleteCertFromBuildCtx(const X509* cert);

private:
    bool PathLostAnIssuer() const;
    void RemoveCrlFromBuildCtx(const X509_CRL* crl);
    void VerifyStoredOcsp(ocsp_basic_response_st* basic, const X509Certificate& issuer) const;
    // The certificate after `cert` in the elements (its issuer), or null.
    const X509Certificate* IssuerInPath(const X509Certificate& cert) const;
    void VerifyChainElements(const X509_STORE_CTX* ctx, int64_t time);
    void RequirePolicy(const char16_t* operation) const;
    bool IsStatusSought(size_t position, const X509* cert) const;

    const X509ChainPolicy* m_policy;  // borrowed from the constructor's or SetPolicy's caller
    tarnstd::TarnVector<X509ChainElement> m_vElements;
    int64_t m_nVerifyTime;
    TarnExceptionStore m_exceptionStore;
    BuildCtx* m_pBuildCtx;              // owned; only while a build runs
    std::unique_ptr<Logger> m_pLogger;  // owned, named "X509Chain"
};

}  // namespace VelcorLib
