/*
 * Builds a certification path with OpenSSL, checks it, and keeps it as a list of elements, each a
 * certificate with the CRL or OCSP response found for it, if any. Build checks the input, creates
 * the OpenSSL objects, solves and destroys them again. Solving gathers revocation data first, then
 * runs X509_verify_cert with callbacks that note CRLs and CRL errors by depth instead of stopping
 * at them. Afterwards the path's certificates are paired with that data and the data is judged.
 * Callbacks and later steps share one record, attached to the store context after its init and
 * gone with the build context.
 */
#include <velcor/X509Chain.h>

#include <velcor/CryptException.h>
#include <velcor/X509CrlItem.h>
#include <velcor/X509Store.h>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "chain_build_ctx.h"
#include "clientkit/x509_fields.h"
#include "decode_scope.h"
#include "exception_wrapper.h"
#include "support/logger.h"
#include "support/text.h"
#include "validity_period.h"

namespace VelcorLib {

namespace {

// Frees the stack and gives back one reference for each certificate in it, so whatever is pushed
// must carry a reference of its own. The aliases below keep half-built OpenSSL objects from
// leaking when a later step throws.
struct X509StackFree
{
    void operator()(STACK_OF(X509)* s) const noexcept { sk_X509_pop_free(s, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

struct CrlStackFree
{
    void operator()(STACK_OF(X509_CRL)* s) const noexcept { sk_X509_CRL_pop_free(s, X509_CRL_free); }
};
using CrlStackPtr = std::unique_ptr<STACK_OF(X509_CRL), CrlStackFree>;

struct StoreFree
{
    void operator()(X509_STORE* s) const noexcept { X509_STORE_free(s); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

// OpenSSL marks a CRL that holds a critical extension it does not handle,
// but has no getter for that mark; we recompute it the same way: critical
// CRL extensions other than issuingDistributionPoint, deltaCRLIndicator and
// authorityKeyIdentifier, and critical entry extensions other than
// certificateIssuer.
bool HasUnhandledCriticalExtension(const X509_CRL* crl)
{
    // A CRL without extensions or without entries gives a null stack here. sk_*_num returns -1 for
    // null, so the loops below then do not run and the answer is false.
    const STACK_OF(X509_EXTENSION)* exts = X509_CRL_get0_extensions(crl);
    for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
        X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts, i);
        if (!X509_EXTENSION_get_critical(ext))
            continue;
        const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
        if (nid != NID_issuing_distribution_point && nid != NID_delta_crl
            && nid != NID_authority_key_identifier)
            return true;
    }
    // The getter takes a non-const CRL, hence the cast; nothing is changed through it. Entry
    // extensions are looked at one by one, so the cost grows with the number of revoked entries.
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(const_cast<X509_CRL*>(crl));
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        const STACK_OF(X509_EXTENSION)* entryExts =
            X509_REVOKED_get0_extensions(sk_X509_REVOKED_value(revoked, i));
        for (int j = 0; j < sk_X509_EXTENSION_num(entryExts); ++j) {
            X509_EXTENSION* ext = sk_X509_EXTENSION_value(entryExts, j);
            if (X509_EXTENSION_get_critical(ext)
                && OBJ_obj2nid(X509_EXTENSION_get_object(ext)) != NID_certificate_issuer)
                return true;
        }
    }
    return false;
}

// Verification errors that only CRL processing raises: they belong to the
// CRL of the depth under test even when OpenSSL has already dropped its
// current CRL (after a time problem with it).
bool IsCrlOnlyError(int error)
{
    // VerifyCallBack uses this list to tell an error it may put on record from one that must end
    // the verification. An error about the path itself, such as a missing issuer, must not be
    // added: it would then no longer stop the build.
    switch (error) {
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
    case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
    case X509_V_ERR_CRL_PATH_VALIDATION_ERROR:
        return true;
    default:
        return false;
    }
}

// Reads OpenSSL's own flag, which rests on matching names and on what the extensions say; no
// signature is verified here. The getter may fill the certificate's cached extension data on first
// use, so it takes a non-const pointer.
bool IsSelfSigned(const X509* cert)
{
    return (X509_get_extension_flags(const_cast<X509*>(cert)) & EXFLAG_SS) != 0;
}

}  // namespace

// ---- X509ChainElement -------------------------------------------------------

X509ChainElement::X509ChainElement(const X509Certificate& cert)
    : m_certificate(cert), m_pCrl(nullptr), m_pOcspResponse(nullptr)
{}

// The element gets its own copy of the CRL and deletes it later; the caller keeps the one it
// passed.
X509ChainElement::X509ChainElement(const X509Certificate& cert, const X509Crl& crl)
    : m_certificate(cert), m_pCrl(new X509Crl(crl)), m_pOcspResponse(nullptr)
{}

X509ChainElement::X509ChainElement(const X509Certificate& cert,
                                   const DostelLib::OcspResponse& response)
    : m_certificate(cert), m_pCrl(nullptr), m_pOcspResponse(new DostelLib::OcspResponse(response))
{}

X509ChainElement::X509ChainElement(const X509ChainElement& other)
    : m_certificate(other.m_certificate), m_pCrl(nullptr), m_pOcspResponse(nullptr)
{
    // Both copies are made under unique_ptr and handed over last. The destructor does not run for
    // a constructor that throws, so a CRL already stored in the raw member would leak if copying
    // the response failed.
    std::unique_ptr<X509Crl> crl(other.m_pCrl ? new X509Crl(*other.m_pCrl) : nullptr);
    std::unique_ptr<DostelLib::OcspResponse> response(
        other.m_pOcspResponse ? new DostelLib::OcspResponse(*other.m_pOcspResponse) : nullptr);
    m_pCrl = crl.release();
    m_pOcspResponse = response.release();
}

X509ChainElement& X509ChainElement::operator=(const X509ChainElement& other)
{
    if (this == &other)
        return *this;
    // The new CRL and response are complete before anything of this element is touched. The old
    // ones are deleted only after the certificate assignment, so an exception up to there leaves
    // their pointers valid.
    std::unique_ptr<X509Crl> crl(other.m_pCrl ? new X509Crl(*other.m_pCrl) : nullptr);
    std::unique_ptr<DostelLib::OcspResponse> response(
        other.m_pOcspResponse ? new DostelLib::OcspResponse(*other.m_pOcspResponse) : nullptr);
    m_certificate = other.m_certificate;  // the last step that may throw
    delete m_pCrl;
    delete m_pOcspResponse;
    m_pCrl = crl.release();
    m_pOcspResponse = response.release();
    return *this;
}

X509ChainElement::~X509ChainElement()
{
    delete m_pCrl;
    delete m_pOcspResponse;
}

// The getters lend pointers into the element. They end with the element, and those to the CRL and
// the response also when a setter replaces the object.
const X509Certificate* X509ChainElement::GetCertificate() const { return &m_certificate; }
void X509ChainElement::SetCertificate(const X509Certificate& cert) { m_certificate = cert; }
const X509Crl* X509ChainElement::GetCrl() const { return m_pCrl; }

// Takes ownership of the pointer, which must come from new; null removes the CRL. Passing the
// pointer already held changes nothing, because otherwise the element would delete the object and
// then keep the dead pointer.
void X509ChainElement::SetCrl(X509Crl* crl)
{
    if (crl == m_pCrl)
        return;
    delete m_pCrl;
    m_pCrl = crl;
}

void X509ChainElement::SetCrl(const X509Crl& crl)
{
    // Copied before the old one is deleted, so the argument may be the CRL this element holds, and
    // a copy that throws leaves the element unchanged.
    X509Crl* copy = new X509Crl(crl);
    delete m_pCrl;
    m_pCrl = copy;
}

const DostelLib::OcspResponse* X509ChainElement::GetOcspResponse() const
{
    return m_pOcspResponse;
}

// Takes ownership in the same way as the pointer form of SetCrl: null clears the response, and the
// pointer already held is left alone.
void X509ChainElement::SetOcspResponse(DostelLib::OcspResponse* response)
{
    if (response == m_pOcspResponse)
        return;
    delete m_pOcspResponse;
    m_pOcspResponse = response;
}

void X509ChainElement::SetOcspResponse(const DostelLib::OcspResponse& response)
{
    // The copy comes first here too, since the argument may refer to the response that is about to
    // be deleted.
    DostelLib::OcspResponse* copy = new DostelLib::OcspResponse(response);
    delete m_pOcspResponse;
    m_pOcspResponse = copy;
}

// ---- X509Chain: life cycle --------------------------------------------------

X509Chain::X509Chain() : X509Chain(nullptr) {}

// The policy is only borrowed and must outlive the chain's use of it. It may be null at this
// point; a build then fails in RequirePolicy.
X509Chain::X509Chain(const X509ChainPolicy* policy)
    : m_policy(policy), m_nVerifyTime(0), m_pBuildCtx(nullptr), m_pLogger(new Logger(u"X509Chain"))
{}

// The build context is not copied. It has one owner that deletes it, and it belongs to the other
// chain's run; the elements, the verify time and the stored failures are enough to read the
// result. The policy pointer is shared.
X509Chain::X509Chain(const X509Chain& other)
    : m_policy(other.m_policy),
      m_vElements(other.m_vElements),
      m_nVerifyTime(other.m_nVerifyTime),
      m_exceptionStore(other.m_exceptionStore),
      m_pBuildCtx(nullptr),
      m_pLogger(new Logger(u"X509Chain"))
{}

X509Chain& X509Chain::operator=(const X509Chain& other)
{
    if (this == &other)
        return *this;
    // Elements and stored failures are copied into locals first, so a failure while copying them
    // throws before this chain has changed.
    tarnstd::TarnVector<X509ChainElement> elements(other.m_vElements);
    TarnExceptionStore store(other.m_exceptionStore);
    m_vElements = elements;
    m_exceptionStore = store;
    m_policy = other.m_policy;
    m_nVerifyTime = other.m_nVerifyTime;
    // A context still held belongs to this chain's earlier policy and certificate and would not
    // fit the copied state.
    BuildDestroyCtx();
    return *this;
}

X509Chain::~X509Chain()
{
    delete m_pBuildCtx;
    m_pLogger->Close();
}

// The caller owns the returned chain and must delete it.
X509Chain* X509Chain::CloneX509Chain() const
{
    return new X509Chain(*this);
}

X509Chain* X509Chain::Clone() const
{
    return CloneX509Chain();
}

// The policy is borrowed and may be shared by other chains and verifiers,
// so resetting a chain leaves it alone.
void X509Chain::Reset()
{
    BuildDestroyCtx();
    m_vElements.RemoveAll();
    m_nVerifyTime = 0;
    m_exceptionStore.Reset();
}

const X509ChainPolicy* X509Chain::GetPolicy() const { return m_policy; }
void X509Chain::SetPolicy(const X509ChainPolicy* policy) { m_policy = policy; }
tarnstd::TarnVector<X509ChainElement>& X509Chain::GetElements() { return m_vElements; }
const tarnstd::TarnVector<X509ChainElement>& X509Chain::GetElements() const { return m_vElements; }
int64_t X509Chain::GetVerifyTime() const { return m_nVerifyTime; }
TarnExceptionStore& X509Chain::GetExceptionStore() { return m_exceptionStore; }
const TarnExceptionStore& X509Chain::GetExceptionStore() const { return m_exceptionStore; }
void X509Chain::ReThrow() const { m_exceptionStore.ReThrow(); }

// Returns copies in the order of the elements, which after a successful Build is the path order:
// the checked certificate first, its issuers after it.
tarnstd::TarnVector<X509Certificate> X509Chain::EnumCertificates() const
{
    tarnstd::TarnVector<X509Certificate> out;
    for (size_t i = 0; i < m_vElements.GetSize(); ++i)
        out.push_back(*m_vElements[i].GetCertificate());
    return out;
}

// Elements without a CRL are skipped, so an index in the result need not match an index in
// GetElements. With three elements of which the first and the last hold a CRL, the result has two
// entries, and entry 1 belongs to element 2.
tarnstd::TarnVector<X509Crl> X509Chain::EnumCrls() const
{
    tarnstd::TarnVector<X509Crl> out;
    for (size_t i = 0; i < m_vElements.GetSize(); ++i) {
        if (m_vElements[i].GetCrl())
            out.push_back(*m_vElements[i].GetCrl());
    }
    return out;
}

DostelLib::OcspVector<DostelLib::OcspResponse> X509Chain::EnumOcspResponses() const
{
    DostelLib::OcspVector<DostelLib::OcspResponse> out;
    // As with the CRLs, only elements that hold a response add to the list, so positions can shift
    // against the elements.
    for (size_t i = 0; i < m_vElements.GetSize(); ++i) {
        if (m_vElements[i].GetOcspResponse())
            out.Add(*m_vElements[i].GetOcspResponse());
    }
    return out;
}

// ---- X509Chain: building ----------------------------------------------------

void X509Chain::RequirePolicy(const char16_t* operation) const
{
    // The build steps use m_policy without testing it, so Build and BuildPath call this before
    // anything that reads the policy.
    if (m_policy)
        return;
    if (m_pLogger->IsErrorEnabled())
        m_pLogger->ErrorF(u"%ls: Chain policy not set.", operation);
    CryptException::Throw(CryptException::kErrBadParameter, u"m_policy=NULL");
}

void X509Chain::Build(const X509Certificate* cert, const int64_t& time)
{
    // Each certificate of the path looks up the same stored OCSP responses.
    DecodeScope scope;
    try {
        RequirePolicy(u"Build");
        LogBuildStart(m_pLogger.get(), u"Build", cert, *m_policy);
        // Time 0 stands for now. The clock is read once and the value kept, so that the search for
        // data, OpenSSL's checks and the revocation checks all judge the same second. The std:: is
        // needed because the parameter hides the C function of that name.
        m_nVerifyTime = time != 0 ? time : static_cast<int64_t>(std::time(nullptr));
        BuildCheckParams(cert);
        BuildInitializeCtx(cert);
        BuildSolve(cert);
        BuildDestroyCtx();
    } catch (...) {
        BuildDestroyCtx();  // a failed build leaves no context behind
        KeepFirstFailure(m_exceptionStore);
        throw;
    }
}

// Checks only that a path to a trusted certificate exists at the given time: no revocation data is
// gathered, and the element list is left as it is. Success means that nothing was thrown. The
// context then stays alive, since the path that the inner BuildPath found belongs to it; the next
// build, Reset, an assignment or the destructor releases it.
void X509Chain::BuildPath(const X509Certificate* cert, const int64_t& time)
{
    RequirePolicy(u"BuildPath");
    m_nVerifyTime = time != 0 ? time : static_cast<int64_t>(std::time(nullptr));
    try {
        BuildInitializeCtx(cert);
        BuildPath(cert);
    } catch (...) {
        BuildDestroyCtx();
        throw;
    }
}

void X509Chain::BuildCheckParams(const X509Certificate* cert)
{
    if (!cert || !cert->GetX509())
        ThrowLogged(m_pLogger.get(), u"BuildCheckParams: cert.GetX509() is NULL",
                    CryptException::kErrBadParameter, u"cert.GetX509()=NULL");
    // A missing client is only worth a warning, and only when revocation is checked and the build
    // mode allows online access. The build goes on; it fails later if a certificate whose status
    // is sought ends up without the data the mode demands.
    const X509ChainPolicy::cptRevocationMode mode = m_policy->GetRevocationMode();
    if (m_policy->GetRevocationOption() != X509ChainPolicy::revOptNone
        && (m_policy->GetChainBuildMode() & X509ChainPolicy::cptChainBuildOnline)
        && m_pLogger->IsWarningEnabled()) {
        if (X509ChainPolicy::IsRevCRLMode(mode) && !m_policy->GetCrlClient())
            m_pLogger->Warning(u"BuildCheckParams: CRL client not set.");
        if (X509ChainPolicy::IsRevOCSPMode(mode) && !m_policy->GetOcspClient())
            m_pLogger->Warning(u"BuildCheckParams: Ocsp client not set.");
    }
}

void X509Chain::BuildInitializeCtx(const X509Certificate* cert)
{
    // A context that a successful BuildPath left behind goes first.
    BuildDestroyCtx();
    if (!cert || !cert->GetX509())
        ThrowLogged(m_pLogger.get(), u"BuildInitializeCtx: cert.GetX509() is NULL",
                    CryptException::kErrBadParameter, u"cert.GetX509()=NULL");
    // The context stays in a local until its parts exist, so m_pBuildCtx is either null or
    // complete, and a throw half way releases what was made so far.
    std::unique_ptr<BuildCtx> ctx(new BuildCtx);
    if (X509ChainPolicy::UseValidationDataStore(m_policy->GetChainBuildMode())) {
        // A trust store is required in this mode, while the extra store is optional. Trusted
        // certificates go into the X509_STORE, where OpenSSL looks for anchors; those of the extra
        // store are only handed over as untrusted certificates that may help to complete a path.
        // An empty extra store yields a null stack, which X509_STORE_CTX_init accepts.
        const X509Store* trust = m_policy->GetTrustStore();
        if (!trust)
            ThrowLogged(m_pLogger.get(), u"BuildInitializeCtx: Trusted store not set.",
                        CryptException::kErrBadParameter, u"m_policy->GetTrustStore()=NULL");
        ctx->pTrustStore = CreateStore(cert, *trust);
        ctx->pTrustedCerts = GetCertificates(trust);
        if (const X509Store* extra = m_policy->GetExtraStore())
            ctx->pUntrustedCerts = GetCertificates(extra);
    } else {
        // Without validation stores the context starts with an empty trust store and no untrusted
        // certificates.
        ctx->pTrustStore = X509_STORE_new();
    }
    if (!ctx->pTrustStore)
        ThrowLogged(m_pLogger.get(), u"BuildInitializeCtx: TrustStore is null.",
                    CryptException::kErrInternal, u"m_pBuildCtx->pTrustStore=NULL");
    ctx->pStoreCtx = X509_STORE_CTX_new();
    if (!ctx->pStoreCtx)
        ThrowLogged(m_pLogger.get(), u"BuildInitializeCtx: Unable to create store context.",
                    CryptException::kErrInternal, u"pStoreCtx=NULL");
    // Starts empty. BuildSolve lends this stack to the verify record in the modes that use CRLs,
    // and LookupCrlsCallBack picks from it.
    ctx->pCrls = sk_X509_CRL_new_null();
    if (!ctx->pCrls)
        ThrowLogged(m_pLogger.get(), u"BuildInitializeCtx: Unable to create CRL stack.",
                    CryptException::kErrInternal, u"pCrls=NULL");
    m_pBuildCtx = ctx.release();
}

// May be called repeatedly: deleting null does nothing, and the pointer is reset at once. Build
// relies on this, because after a failure in BuildSolve both handlers call it.
void X509Chain::BuildDestroyCtx()
{
    delete m_pBuildCtx;
    m_pBuildCtx = nullptr;
}

X509_STORE* X509Chain::CreateStore(const X509Certificate* cert, const X509Store& store)
{
    // The certificate is only tested for being loaded. It is not put into the store, so being
    // checked does not make it trusted.
    if (!cert || !cert->GetX509())
        CryptException::Throw(CryptException::kErrBadParameter, u"pCert=NULL");
    StorePtr x509Store(X509_STORE_new());
    if (!x509Store)
        CryptException::Throw(CryptException::kErrInternal, u"pX509Store=NULL");
    const tarnstd::TarnVector<X509Certificate> certs = store.GetCertificates();
    for (size_t i = 0; i < certs.GetSize(); ++i) {
        X509* x = certs[i].GetX509();
        if (!x)
            CryptException::Throw(CryptException::kErrInternal, u"certNext.GetX509()=NULL");
        // The store takes a reference of its own, so the certificates in the local vector may go
        // at the end of the function. On failure the error queue is emptied, so that a later
        // OpenSSL call does not find an old entry in it.
        if (X509_STORE_add_cert(x509Store.get(), x) != 1) {
            ERR_clear_error();
            CryptException::Throw(CryptException::kErrInternal, u"X509_STORE_add_cert()");
        }
    }
    return x509Store.release();
}

X509_STORE* X509Chain::CreateStore(const stack_st_X509* certs)
{
    StorePtr x509Store(X509_STORE_new());
    if (!x509Store)
        CryptException::Throw(CryptException::kErrInternal, u"pX509Store=NULL");
    // A null stack is allowed and gives an empty store. The caller owns the result and keeps its
    // stack and certificates.
    for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
        if (X509_STORE_add_cert(x509Store.get(), sk_X509_value(certs, i)) != 1) {
            ERR_clear_error();
            CryptException::Throw(CryptException::kErrInternal, u"X509_STORE_add_cert()");
        }
    }
    return x509Store.release();
}

stack_st_X509* X509Chain::GetCertificates(const X509Store* store) const
{
    Logger* log = m_pLogger.get();
    if (!store)
        ThrowLogged(log, u"GetCertificates: pStore is NULL", CryptException::kErrBadParameter,
                    u"pStore=NULL");
    // An empty store returns null and not an empty stack, with a warning, so callers must be ready
    // for null. A stack that is returned belongs to the caller together with one reference for
    // each certificate.
    const tarnstd::TarnVector<X509Certificate> certs = store->GetCertificates();
    if (certs.GetSize() == 0) {
        if (log->IsWarningEnabled())
            log->Warning(u"GetCertificates: No certificates.");
        return nullptr;
    }
    X509StackPtr stack(sk_X509_new_null());
    if (!stack)
        ThrowLogged(log, u"GetCertificates: pCerts is NULL", CryptException::kErrInternal,
                    u"pCerts=NULL");
    for (size_t i = 0; i < certs.GetSize(); ++i) {
        X509* x = certs[i].GetX509();
        if (!x)
            ThrowLogged(log, u"GetCertificates: certNext.GetX509() is NULL",
                        CryptException::kErrInternal, u"certNext.GetX509()=NULL");
        // A reference, not a duplicate: a duplicate decodes the
        // certificate (and its public key) again, and the chain build only
        // reads it, as the store's own certificates are read.
        X509* copy = clientkit::ShareX509(x);
        if (!copy)
            ThrowLogged(log, u"GetCertificates: X509_dup() failed.", CryptException::kErrInternal,
                        u"pCert=NULL");
        // A failed push does not take the certificate over, so the reference just made has to be
        // given back here; the stack itself is freed by its unique_ptr.
        if (!sk_X509_push(stack.get(), copy)) {
            X509_free(copy);
            ThrowLogged(log, u"GetCertificates: sk_X509_push() failed.",
                        CryptException::kErrInternal, u"sk_X509_push()");
        }
    }
    return stack.release();
}

// Appends a duplicate of each CRL in the store that still covers the checked time to *crls, making
// the stack when *crls is null. With no CRLs in the store *crls stays as it was, perhaps null;
// when there are CRLs but all are passed over, a null *crls becomes an empty stack. If the caller
// brought its own stack, CRLs pushed before a failure stay in it.
void X509Chain::GetCrls(stack_st_X509_CRL** crls, const X509Store* store,
                        const X509Certificate& cert) const
{
    Logger* log = m_pLogger.get();
    if (!crls)
        ThrowLogged(log, u"GetCrls: ppCrls is NULL", CryptException::kErrBadParameter,
                    u"ppCrls=NULL");
    if (!store)
        ThrowLogged(log, u"GetCrls: pStore is NULL", CryptException::kErrBadParameter,
                    u"pStore=NULL");
    const tarnstd::TarnVector<X509Crl> candidates = store->GetCrls();
    if (candidates.GetSize() == 0) {
        if (log->IsWarningEnabled())
            log->Warning(u"GetCrls: No CRLs in extra store.");
        return;
    }
    // A stack made here is the caller's only once every push succeeded.
    CrlStackPtr made;
    STACK_OF(X509_CRL)* target = *crls;
    if (!target) {
        made.reset(sk_X509_CRL_new_null());
        if (!made)
            ThrowLogged(log, u"GetCrls: pCrls is NULL", CryptException::kErrInternal,
                        u"pCrls=NULL");
        target = made.get();
    }
    // The caution period moves the time a CRL has to cover to a later point. With a verify time of
    // 1000000 and a period of 3600, t is 1003600, so a CRL whose nextUpdate is 1003000 is passed
    // over although it covers the verify time itself.
    int64_t t = m_nVerifyTime;
    if (m_policy) {
        const CautionPeriod caution = m_policy->GetCautionPeriod(cert.GetSHA1HashHex());
        if (!caution.IsZero())
            t += static_cast<int64_t>(caution.ToTimestamp());
    }
    // With this policy setting the CRL must have been issued at or after t, not merely still be
    // current at t. For t = 1003600 a thisUpdate of 1003600 passes and one of 1003599 does not.
    const bool byThisUpdate = m_policy && m_policy->GetCheckRevocationThisUpdate() != 0;
    for (size_t i = 0; i < candidates.GetSize(); ++i) {
        const X509_CRL* x = candidates[i].GetX509Crl();
        if (!x)
            ThrowLogged(log, u"GetCrls: crlNext.GetX509Crl() is NULL", CryptException::kErrInternal,
                        u"crlNext.GetX509Crl()=NULL");
        // As in FindCrl, a CRL without nextUpdate never covers a time.
        const int64_t limit = byThisUpdate                  ? candidates[i].GetThisUpdate()
                              : X509_CRL_get0_nextUpdate(x) ? candidates[i].GetNextUpdate()
                                                            : INT64_MIN;
        // A limit equal to t still counts as covering it. INT64_MIN as the limit makes this true
        // for real times, which is how a CRL without nextUpdate drops out.
        if (t > limit) {
            // Left out of the path check: said at Debug, or the reason a
            // chain lacks a CRL that is in the store shows nowhere.
            if (log->WritesDebug())
                log->DebugF(u"GetCrls: CRL of %ls (thisUpdate %ls) passed over for %ls: %ls",
                            candidates[i].GetIssuerStringX500().c_str(),
                            ChainTimeText(candidates[i].GetThisUpdate()).c_str(),
                            cert.GetSubjectStringX500(0).c_str(),
                            byThisUpdate ? u"issued before the time checked"
                            : X509_CRL_get0_nextUpdate(x)
                                ? u"its nextUpdate is before the time checked"
                                : u"it has no nextUpdate");
            continue;
        }
        // The target stack gets a CRL of its own, because the candidates are local copies that end
        // with this function.
        X509_CRL* copy = X509_CRL_dup(x);
        if (!copy)
            ThrowLogged(log, u"GetCrls: X509_CRL_dup() failed.", CryptException::kErrInternal,
                        u"pCrl=NULL");
        if (!sk_X509_CRL_push(target, copy)) {
            X509_CRL_free(copy);
            ThrowLogged(log, u"GetCrls: sk_X509_CRL_push() failed.", CryptException::kErrInternal,
                        u"sk_X509_CRL_push()");
        }
    }
    // Only a stack made here is handed out; one from the caller was filled in place.
    if (made)
        *crls = made.release();
}

// Returns a stack that belongs to the store context. The caller must not free it, and it ends with
// the next init of that context or with BuildDestroyCtx. The certificate is used without a test:
// BuildInitializeCtx must have run before and has rejected a null or empty one.
stack_st_X509* X509Chain::BuildPath(const X509Certificate* cert) const
{
    Logger* log = m_pLogger.get();
    if (!m_pBuildCtx)
        ThrowLogged(log, u"BuildPath: m_pBuildCtx is NULL.", CryptException::kErrInternal,
                    u"m_pBuildCtx=NULL");
    X509_STORE_CTX* ctx = m_pBuildCtx->pStoreCtx;
    // Each init verifies once; init also frees what a previous run attached.
    if (X509_STORE_CTX_init(ctx, m_pBuildCtx->pTrustStore, cert->GetX509(),
                            m_pBuildCtx->pUntrustedCerts) != 1)
        ThrowLogged(log, u"BuildPath: Unable to initialize store context.",
                    CryptException::kErrInternal, u"X509_STORE_CTX_init() failed");
    // Time and purpose have to be set after the init, which sets up the verification parameters
    // afresh.
    X509_STORE_CTX_set_time(ctx, 0, static_cast<time_t>(m_nVerifyTime));
    // Purpose 0 sets none: the purpose check is then off.
    if (X509_STORE_CTX_set_purpose(ctx, m_policy->GetPurpose()) != 1)
        ThrowLogged(log, u"BuildPath: X509_STORE_CTX_set_purpose() failed.",
                    CryptException::kErrInternal, u"X509_STORE_CTX_set_purpose()");
    // The result is 1 for a valid path, 0 for an invalid one and negative when the check could not
    // be run; whatever is not positive is treated as a failure.
    if (X509_verify_cert(ctx) > 0) {
        STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
        if (!chain)
            ThrowLogged(log, u"BuildPath: X509_STORE_CTX_get_chain() failed.", kErrPathInvalid);
        if (log->IsDebugEnabled())
            log->DebugF(u"BuildPath: Chain length: %i.", sk_X509_num(chain));
        return chain;
    }
    tarnstd::TarnStringW text;
    // The reason is kept in the store context and not in the error queue. The queue is emptied as
    // well, so that what X509_verify_cert left there does not reach later calls.
    const int code = GetError(ctx, text);
    if (log->IsErrorEnabled())
        log->ErrorF(u"BuildPath: X509_verify_cert() failed. %ls", text.c_str());
    ERR_clear_error();
    CryptException::Throw(code, text);
}

void X509Chain::BuildSolve(const X509Certificate* cert)
{
    Logger* log = m_pLogger.get();
    if (log->IsDebugEnabled())
        log->Debug(u"BuildSolve");
    // Elements of an earlier build must go first: UpdateChainElements searches this list for
    // responses, and VerifyChainElements requires it to match the path one to one.
    m_vElements.RemoveAll();
    try {
        // Runs before the verification because OpenSSL's lookup needs the CRLs ready. As the list
        // was just cleared, an element that UpdateChainElements finds with an OCSP response when
        // it starts comes from this step.
        FindRevocationElements(cert);

        BuildCtx* bc = m_pBuildCtx;
        // No per-context setter exists for these two: the store's are copied
        // into the context at init.
        X509_STORE_set_cert_crl(bc->pTrustStore, &X509Chain::CertCrlCallBack);
        X509_STORE_set_lookup_crls(bc->pTrustStore, &X509Chain::LookupCrlsCallBack);
        if (X509_STORE_CTX_init(bc->pStoreCtx, bc->pTrustStore, cert->GetX509(),
                                bc->pUntrustedCerts) != 1)
            ThrowLogged(log, u"BuildSolve: Unable to initialize store context.",
                        CryptException::kErrInternal, u"X509_STORE_CTX_init() failed");
        // The record goes on after the init: init clears the application data.
        delete bc->pVerifyData;
        bc->pVerifyData = new TarnVerifyData;
        // Application data is the ex_data slot with index 0. The code that reads slot 0 directly,
        // in LookupCrlsCallBack and in the steps after the verification, therefore gets this same
        // record.
        if (!X509_STORE_CTX_set_app_data(bc->pStoreCtx, bc->pVerifyData))
            ThrowLogged(log, u"BuildSolve: X509_STORE_CTX_set_app_data() failed.",
                        CryptException::kErrInternal, u"X509_STORE_CTX_set_app_data()");

        const X509ChainPolicy::cptRevocationMode mode = m_policy->GetRevocationMode();
        const X509ChainPolicy::cptRevocationOption option = m_policy->GetRevocationOption();
        // CRL_CHECK alone covers the end certificate; CRL_CHECK_ALL extends it to the whole path
        // and works only together with it. The two wider options set the same flags: OpenSSL has
        // no flag for leaving out self-signed certificates, so IsStatusSought makes that
        // difference later. With revOptNone, or a mode without CRLs, no CRL flag is set.
        unsigned long flags = 0;
        if (X509ChainPolicy::IsRevCRLMode(mode)) {
            if (option == X509ChainPolicy::revOptEndEntity)
                flags = X509_V_FLAG_CRL_CHECK;
            else if (option == X509ChainPolicy::revOptAllButSelfSigned
                     || option == X509ChainPolicy::revOptAll)
                flags = X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
        }
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(bc->pStoreCtx);
        if (param) {
            // Requiring an explicit policy or inhibiting anyPolicy has meaning only while policies
            // are processed, so either of them turns the policy check on too.
            if (m_policy->GetCheckPolicy() || m_policy->GetRequireExplicitPolicy()
                || m_policy->GetInhibitAnyPolicy())
                flags |= X509_V_FLAG_POLICY_CHECK;
            if (m_policy->GetRequireExplicitPolicy())
                flags |= X509_V_FLAG_EXPLICIT_POLICY;
            if (m_policy->GetInhibitPolicyMapping())
                flags |= X509_V_FLAG_INHIBIT_MAP;
            if (m_policy->GetInhibitAnyPolicy())
                flags |= X509_V_FLAG_INHIBIT_ANY;
            const tarnstd::TarnVector<tarnstd::TarnString>& policies =
                m_policy->GetAcceptablePolicies();
            // With 0 as its second argument OBJ_txt2obj accepts OpenSSL's object names as well as
            // dotted OIDs.
            for (size_t i = 0; i < policies.GetSize(); ++i) {
                // The texts are the caller's: one that is no OID is a bad
                // parameter, and must never reach OpenSSL as a null object.
                ASN1_OBJECT* oid = OBJ_txt2obj(policies[i].c_str(), 0);
                if (!oid)
                    ThrowLogged(log, u"BuildSolve: OBJ_txt2obj() failed.",
                                CryptException::kErrBadParameter, u"OBJ_txt2obj()");
                // On success the parameters own the object; on failure it is still ours and must
                // be freed before the throw.
                if (X509_VERIFY_PARAM_add0_policy(param, oid) != 1) {
                    ASN1_OBJECT_free(oid);
                    ThrowLogged(log, u"BuildSolve: X509_VERIFY_PARAM_add0_policy failed.",
                                CryptException::kErrInternal, u"X509_VERIFY_PARAM_add0_policy()");
                }
            }
            // A negative value keeps OpenSSL's default. The depth counts the intermediates and
            // neither the end certificate nor the anchor: 0 allows only a certificate directly
            // under an anchor, 1 allows one intermediate between them.
            if (m_policy->GetMaxPathLen() >= 0)
                X509_VERIFY_PARAM_set_depth(param, m_policy->GetMaxPathLen());
            // This also turns on the flag that a fixed time is in use, which CertCrlCallBack and
            // ExpiredOnlyByOpenSsl test before they read the time.
            X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(m_nVerifyTime));
            // Adds to the flags already present and clears none, so the fixed-time flag set just
            // above survives. As an example, revOptAll in a CRL mode with an explicit policy
            // required gives 0x4 | 0x8 | 0x80 | 0x100 = 0x18C, which the debug line below prints
            // as 396.
            if (X509_VERIFY_PARAM_set_flags(param, flags) != 1)
                ThrowLogged(log, u"BuildSolve: X509_VERIFY_PARAM_set_flags() failed.",
                            CryptException::kErrInternal, u"X509_VERIFY_PARAM_set_flags()");
        }
        // The record only borrows the stack, which stays with the build context. In the other
        // modes it is not handed over.
        if (X509ChainPolicy::IsRevCRLMode(mode))
            bc->pVerifyData->pCrls = bc->pCrls;
        if (X509_STORE_CTX_set_purpose(bc->pStoreCtx, m_policy->GetPurpose()) != 1)
            ThrowLogged(log, u"BuildSolve: X509_STORE_CTX_set_purpose() failed.",
                        CryptException::kErrInternal, u"X509_STORE_CTX_set_purpose()");
        // Set after the init, because the init installs the store's callback or the default one
        // and would replace it.
        X509_STORE_CTX_set_verify_cb(bc->pStoreCtx, &X509Chain::VerifyCallBack);
        if (log->IsDebugEnabled())
            log->DebugF(u"BuildSolve: X509_verify_cert(VerifyTime(UTC)=%ls Flags:%d)",
                        ChainTimeText(m_nVerifyTime).c_str(), static_cast<int>(flags));
        // Success here does not yet mean that the revocation status is good: VerifyCallBack lets
        // missing CRLs, revoked certificates and errors in CRLs pass, and the two calls below
        // settle them.
        if (X509_verify_cert(bc->pStoreCtx) != 1) {
            tarnstd::TarnStringW text;
            const int code = GetError(bc->pStoreCtx, text);
            if (log->IsErrorEnabled())
                log->ErrorF(u"BuildSolve: X509_verify_cert() failed. %ls", text.c_str());
            ERR_clear_error();
            CryptException::Throw(code, text);
        }
        // The order matters: the first call completes the element list from the path, and the
        // second compares the two position by position before it judges the data.
        UpdateChainElements(bc->pStoreCtx);
        VerifyChainElements(bc->pStoreCtx, m_nVerifyTime);
    } catch (...) {
        BuildDestroyCtx();
        throw;
    }
}

// ---- OpenSSL callbacks --------------------------------------------------------
// No exception may cross OpenSSL's C frames: each callback catches its own.

int X509Chain::CertCrlCallBack(X509_STORE_CTX* ctx, X509_CRL* crl, X509* x)
{
    // Takes the place of OpenSSL's own check of one certificate against one CRL. 0 stops the
    // verification, 1 goes on, 2 says that a delta CRL lifted the entry.
    auto* data = static_cast<TarnVerifyData*>(X509_STORE_CTX_get_app_data(ctx));
    X509_STORE_CTX_verify_cb verify = X509_STORE_CTX_get_verify_cb(ctx);
    // Reports an error the way OpenSSL does: the code goes into the context first, because the
    // verify callback reads it from there, and the callback's answer decides whether to go on.
    auto decide = [&](int error) {
        X509_STORE_CTX_set_error(ctx, error);
        return verify ? verify(0, ctx) : 0;
    };
    // Without a record nothing could be noted for the later steps. VerifyCallBack returns 0 in
    // that case, so the verification fails.
    if (!data)
        return decide(X509_V_ERR_APPLICATION_VERIFICATION) ? 1 : 0;
    // While this object lives, VerifyCallBack knows that an error comes from a CRL check and
    // records it. The destructor clears the mark on each way out, so that a later error about the
    // path itself is not mistaken for one about a CRL.
    struct Running
    {
        TarnVerifyData* d;
        explicit Running(TarnVerifyData* p) : d(p) { d->inCertCrl = true; }
        ~Running() { d->inCertCrl = false; }
    } running(data);
    try {
        // The CRL is noted before it is judged, so one with problems is listed as well.
        // UpdateChainElements later takes the first one listed for a depth.
        data->crlsByDepth[X509_STORE_CTX_get_error_depth(ctx)].push_back(crl);
    } catch (...) {
        return decide(X509_V_ERR_OUT_OF_MEM);
    }
    const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    const unsigned long flags = param ? X509_VERIFY_PARAM_get_flags(param) : 0;
    // An unhandled critical extension could limit what the CRL covers. With VerifyCallBack
    // installed the error is recorded and the check goes on; VerifyChainElements then refuses the
    // CRL, unless an OCSP response decides the status.
    if (!(flags & X509_V_FLAG_IGNORE_CRITICAL) && HasUnhandledCriticalExtension(crl)) {
        if (!decide(X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION))
            return 0;
    }
    X509_REVOKED* entry = nullptr;
    // 0 means the certificate is not listed, 1 that it is revoked, 2 that its entry is
    // removeFromCRL. For 2 OpenSSL does not consult the base CRL after the delta CRL.
    const int listed = X509_CRL_get0_by_cert(crl, &entry, x);
    if (listed == 0)
        return 1;
    if (listed == 2)
        return 2;  // removeFromCRL
    if (flags & X509_V_FLAG_USE_CHECK_TIME) {
        time_t checkTime = X509_VERIFY_PARAM_get_time(param);
        // X509_cmp_time gives 1 for a date after the check time, -1 for one before or equal to it
        // and 0 for one it cannot read. With the check at second 500, a revocation at 501 does not
        // count yet, while one at 500 does. An unreadable date is reported, and if the callback
        // goes on, the certificate is still reported as revoked below.
        const int cmp = X509_cmp_time(X509_REVOKED_get0_revocationDate(entry), &checkTime);
        if (cmp > 0)
            return 1;  // revoked after the check time
        if (cmp == 0 && !decide(X509_V_ERR_APPLICATION_VERIFICATION))
            return 0;
    }
    // VerifyCallBack answers this error with 1, so the path is still completed. The CRL noted
    // above reaches the chain element and is checked there.
    return decide(X509_V_ERR_CERT_REVOKED) ? 1 : 0;
}

namespace {

// OpenSSL reads a certificate checked at the second of its notAfter as
// expired; the period includes that second (see validity_period.h), and the
// chain must agree with the certificate's own check.
bool ExpiredOnlyByOpenSsl(X509_STORE_CTX* ctx)
{
    // Without a current certificate nothing can be compared, so OpenSSL's verdict stands.
    X509* cert = X509_STORE_CTX_get_current_cert(ctx);
    if (!cert)
        return false;
    const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    // The comparison must use the time OpenSSL used: the fixed one when the flag is set, else the
    // clock.
    const bool fixed = param && (X509_VERIFY_PARAM_get_flags(param) & X509_V_FLAG_USE_CHECK_TIME);
    return ValidityPeriodPosition(cert,
                                  fixed ? X509_VERIFY_PARAM_get_time(param) : time(nullptr)) == 0;
}

}  // namespace

int X509Chain::VerifyCallBack(int ok, X509_STORE_CTX* ctx)
{
    // OpenSSL calls this with ok 0 for an error and ok 1 for a certificate that passed; a result
    // other than 0 goes on. The tests run from particular to general: an expiry that the period
    // check does not confirm, revocation matters left for later, CRL times, other CRL errors,
    // which are recorded, and last the path errors, which keep their 0 and end the verification.
    const int error = X509_STORE_CTX_get_error(ctx);
    if (error == X509_V_ERR_CERT_HAS_EXPIRED && ExpiredOnlyByOpenSsl(ctx)) {
        // The code is reset so that a problem accepted here does not stay in the context as the
        // result of the verification.
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        return 1;
    }
    if (error == X509_V_ERR_UNABLE_TO_GET_CRL || error == X509_V_ERR_CERT_REVOKED) {
        // Revocation is judged by the chain after the verification.
        X509_STORE_CTX_set_error(ctx, X509_V_OK);
        return 1;
    }
    // CRL time problems are passed over without an entry in errorsByDepth, so they do not make
    // VerifyChainElements reject the CRL by themselves. The check it calls for the CRL receives
    // the verify time and the caution period.
    if (error == X509_V_ERR_CRL_NOT_YET_VALID || error == X509_V_ERR_CRL_HAS_EXPIRED)
        return 1;
    if (!ok) {
        auto* data = static_cast<TarnVerifyData*>(X509_STORE_CTX_get_app_data(ctx));
        // Three signs mark a CRL error: OpenSSL has a current CRL, the code can only come from CRL
        // processing, or CertCrlCallBack is running. The last one is needed for general codes such
        // as X509_V_ERR_APPLICATION_VERIFICATION.
        if (data
            && (X509_STORE_CTX_get0_current_crl(ctx) || IsCrlOnlyError(error) || data->inCertCrl)) {
            try {
                data->errorsByDepth[X509_STORE_CTX_get_error_depth(ctx)].push_back(error);
            } catch (...) {
                return 0;  // nothing recorded: the verification must fail
            }
            return 1;
        }
    }
    return ok;
}

stack_st_X509_CRL* X509Chain::LookupCrlsCallBack(const X509_STORE_CTX* ctx, const X509_NAME* name)
{
    // Offers OpenSSL the CRLs that may speak for the current certificate. The returned stack
    // passes to OpenSSL, which frees it with one reference for each CRL; null means that there are
    // none.
    auto* data = static_cast<TarnVerifyData*>(X509_STORE_CTX_get_ex_data(ctx, 0));
    if (!data)
        return nullptr;
    X509* current = X509_STORE_CTX_get_current_cert(ctx);
    if (!current)
        return nullptr;
    const ASN1_TIME* notBefore = X509_get0_notBefore(current);
    const ASN1_TIME* notAfter = X509_get0_notAfter(current);
    if (!notBefore || !notAfter)
        return nullptr;
    CrlStackPtr out(sk_X509_CRL_new_null());
    if (!out)
        return nullptr;
    for (int i = 0; data->pCrls && i < sk_X509_CRL_num(data->pCrls); ++i) {
        X509_CRL* crl = sk_X509_CRL_value(data->pCrls, i);
        if (X509_NAME_cmp(X509_CRL_get_issuer(crl), name) != 0)
            continue;
        // For a certificate valid from second 100 to 200, a CRL issued at 100 is skipped, those at
        // 101 and 200 are offered, and one at 201 is skipped. ASN1_TIME_compare returns -2 for a
        // time it cannot read, so the first comparison also drops a CRL with an unreadable
        // thisUpdate.
        const ASN1_TIME* thisUpdate = X509_CRL_get0_lastUpdate(crl);
        // Issued after the certificate's notBefore and not after its notAfter.
        if (!thisUpdate || ASN1_TIME_compare(thisUpdate, notBefore) <= 0
            || ASN1_TIME_compare(thisUpdate, notAfter) > 0)
            continue;
        // OpenSSL will free each CRL in the result, so each gets a reference of its own and the
        // ones in pCrls stay valid for the next lookup. If the push fails, that reference is given
        // back.
        X509_CRL_up_ref(crl);
        if (!sk_X509_CRL_push(out.get(), crl)) {
            X509_CRL_free(crl);
            return nullptr;
        }
    }
    return out.release();
}

int X509Chain::GetError(int error, tarnstd::TarnStringW& text)
{
    // Fills in OpenSSL's text for success as well; the returned number is what tells success, 0,
    // from failure.
    if (const char* s = X509_verify_cert_error_string(error))
        text = tarnstd::TarnStringW(NarrowToWide(s, "char").c_str());
    // Several OpenSSL codes fall together into one error of the chain: a CRL that is missing, has
    // no usable issuer or covers another scope is in each case missing revocation data. Codes not
    // listed become kErrPathInvalid, so an unfamiliar one still counts as a failure.
    switch (error) {
    case X509_V_OK:
        return 0;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        return kErrIssuerNotFound;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
    case X509_V_ERR_KEYUSAGE_NO_CRL_SIGN:
    case X509_V_ERR_DIFFERENT_CRL_SCOPE:
        return kErrNoRevocationData;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        return kErrCertSignature;
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
        return kErrCrlSignature;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return kErrNotTimeValid;
    case X509_V_ERR_CRL_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
        return kErrRevocationDataNotTimeValid;
    case X509_V_ERR_OUT_OF_MEM:
        return CryptException::kErrOutOfMemory;
    case X509_V_ERR_CERT_REVOKED:
        return kErrRevoked;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE:
        return kErrInvalidPurpose;
    case X509_V_ERR_CERT_UNTRUSTED:
        return kErrUntrustedRoot;
    case X509_V_ERR_CERT_REJECTED:
        return kErrRejected;
    default:
        return kErrPathInvalid;
    }
}

int X509Chain::GetError(const X509_STORE_CTX* ctx, tarnstd::TarnStringW& text)
{
    return GetError(X509_STORE_CTX_get_error(const_cast<X509_STORE_CTX*>(ctx)), text);
}

// ---- after the verification ---------------------------------------------------

bool X509Chain::IsStatusSought(size_t position, const X509* cert) const
{
    // Position 0 is the checked certificate. For a path of end certificate, intermediate and
    // self-signed root, revOptEndEntity asks for position 0, revOptAllButSelfSigned for 0 and 1,
    // and revOptAll for all three. UpdateChainElements and VerifyChainElements both ask here, so
    // they agree on which certificates need data.
    switch (m_policy->GetRevocationOption()) {
    case X509ChainPolicy::revOptNone:
        return false;
    case X509ChainPolicy::revOptEndEntity:
        return position == 0;
    case X509ChainPolicy::revOptAllButSelfSigned:
        return !IsSelfSigned(cert);
    default:
        return true;
    }
}

void X509Chain::AddChainElement(const X509* cert, const X509_CRL* crl,
                                const DostelLib::OcspResponse* response)
{
    if (!cert)
        ThrowLogged(m_pLogger.get(), u"AddChainElement: pCert is NULL.",
                    CryptException::kErrBadParameter, u"pCert=NULL");
    // The certificate is duplicated, so the element does not depend on the store context that lent
    // it.
    X509ChainElement element{X509Certificate(cert)};
    if (crl)
        element.SetCrl(new X509Crl(crl));
    if (response)
        element.SetOcspResponse(*response);
    // The vector receives a copy of the element with its own CRL and response; the local element
    // deletes its ones on return.
    m_vElements.push_back(element);
}

void X509Chain::UpdateChainElement(const X509* cert, const X509_CRL* crl,
                                   const DostelLib::OcspResponse* response)
{
    if (!cert)
        ThrowLogged(m_pLogger.get(), u"UpdateChainElement: pCert is NULL.",
                    CryptException::kErrBadParameter, u"pCert=NULL");
    // The first element with the same certificate is updated in place. A null CRL or response
    // leaves what the element already holds, so data found earlier is not lost. Only when no
    // element matches is one appended, which keeps a certificate from being listed twice.
    for (size_t i = 0; i < m_vElements.GetSize(); ++i) {
        const X509* held = m_vElements[i].GetCertificate()->GetX509();
        if (held && X509_cmp(held, cert) == 0) {
            if (crl)
                m_vElements[i].SetCrl(new X509Crl(crl));
            if (response)
                m_vElements[i].SetOcspResponse(*response);
            return;
        }
    }
    AddChainElement(cert, crl, response);
}

void X509Chain::UpdateChainElements(const X509_STORE_CTX* ctx)
{
    Logger* log = m_pLogger.get();
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
    if (!chain)
        ThrowLogged(log, u"UpdateChainElemens: X509_STORE_CTX_get_chain() failed.",
                    kErrPathInvalid);
    auto* data = static_cast<TarnVerifyData*>(X509_STORE_CTX_get_ex_data(ctx, 0));
    if (!data)
        ThrowLogged(log,
                    u"UpdateChainElemens: Can't get TarnVerifyData structure from X509_STORE_CTX.",
                    CryptException::kErrInternal, u"verifyData=NULL");
    const X509ChainPolicy::cptRevocationMode mode = m_policy->GetRevocationMode();
    // Goes through the path from the checked certificate upward, so that elements added here come
    // out in path order, as VerifyChainElements demands.
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* x = sk_X509_value(chain, i);
        if (!x)
            ThrowLogged(log, u"UpdateChainElemens: pX509 is NULL.", CryptException::kErrInternal,
                        u"pX509=NULL");
        const X509_CRL* crl = nullptr;
        std::unique_ptr<DostelLib::OcspResponse> response;
        if (IsStatusSought(static_cast<size_t>(i), x)) {
            if (X509ChainPolicy::IsRevCRLMode(mode)) {
                // The position in the path equals the error depth under which CertCrlCallBack
                // filed the CRL. The pointer is only borrowed from the CRL stack of the build
                // context, so this has to run before that context is destroyed; the element gets a
                // copy.
                auto seen = data->crlsByDepth.find(i);
                if (seen != data->crlsByDepth.end() && !seen->second.empty())
                    crl = seen->second.front();
            }
            if (X509ChainPolicy::IsRevOCSPMode(mode)) {
                // An OCSP response found earlier for this certificate takes precedence, and the
                // CRL is then not passed on. The response is copied into a local, so it does not
                // depend on the element that is about to be updated.
                for (size_t e = 0; e < m_vElements.GetSize(); ++e) {
                    const X509* held = m_vElements[e].GetCertificate()->GetX509();
                    if (held && X509_cmp(held, x) == 0 && m_vElements[e].GetOcspResponse()) {
                        response.reset(new DostelLib::OcspResponse(*m_vElements[e].GetOcspResponse()));
                        crl = nullptr;
                        break;
                    }
                }
            }
            // Each mode names what must be there: revCrl a CRL, revOcsp a response, revOcspOrCrl
            // one of the two. This is where a CRL that VerifyCallBack let pass as not found
            // finally becomes an error.
            if (mode == X509ChainPolicy::revCrl && !crl)
                ThrowLogged(log, u"UpdateChainElemens: Unable to obtain CRL.", kErrNoRevocationData,
                            u"pX509Crl=NULL");
            if (mode == X509ChainPolicy::revOcsp && !response)
                ThrowLogged(log, u"UpdateChainElemens: Unable to obtain OCSP.",
                            kErrNoRevocationData, u"pOcspResp=NULL");
            if (mode == X509ChainPolicy::revOcspOrCrl && !response && !crl)
                ThrowLogged(log, u"UpdateChainElemens: Unable to obtain OCSP or CRL.",
                            kErrNoRevocationData, u"pOcspResp=NULL && pX509Crl=NULL");
        }
        UpdateChainElement(x, crl, response.get());
    }
}

void X509Chain::VerifyChainElements(const X509_STORE_CTX* ctx, int64_t time)
{
    Logger* log = m_pLogger.get();
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
    if (!chain)
        ThrowLogged(log, u"VerifyChainElements: X509_STORE_CTX_get_chain() failed.",
                    CryptException::kErrInternal, u"pChain=NULL");
    auto* data = static_cast<TarnVerifyData*>(X509_STORE_CTX_get_ex_data(ctx, 0));
    if (!data)
        ThrowLogged(log,
                    u"VerifyChainElements: Can't get TarnVerifyData structure from X509_STORE_CTX.",
                    CryptException::kErrInternal, u"verifyData=NULL");
    // Equal counts here and equal certificates at each position below prove that the elements are
    // exactly the path. If the earlier search left an element for a certificate outside the path,
    // three certificates would face four elements and the build would fail.
    if (static_cast<size_t>(sk_X509_num(chain)) != m_vElements.GetSize())
        ThrowLogged(log, u"VerifyChainElements: Counting chain elements failed.", kErrPathInvalid,
                    u"elements.size!=chain.size");
    const X509ChainPolicy::cptRevocationMode mode = m_policy->GetRevocationMode();
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* x = sk_X509_value(chain, i);
        if (!x)
            ThrowLogged(log, u"VerifyChainElements: pX509 is NULL.", CryptException::kErrInternal,
                        u"pX509=NULL");
        const X509ChainElement& element = m_vElements[static_cast<size_t>(i)];
        const X509* held = element.GetCertificate()->GetX509();
        if (!held)
            ThrowLogged(log, u"VerifyChainElements: pX509Elem is NULL.",
                        CryptException::kErrInternal, u"pX509Elem=NULL");
        if (X509_cmp(x, held) != 0)
            ThrowLogged(log, u"VerifyChainElements: X509_cmp() failed.", kErrPathInvalid,
                        u"pX509!=pX509Elem");
        if (!IsStatusSought(static_cast<size_t>(i), x))
            continue;
        // Selects the evidence that decides. Where both kinds are allowed, a response is preferred
        // and the CRL is not looked at. A mode that is none of the three fails when a status is
        // sought, because nothing could answer for the certificate.
        bool useOcsp = false;
        if (mode == X509ChainPolicy::revCrl) {
            if (!element.GetCrl())
                ThrowLogged(log, u"VerifyChainElements: CRL response not present.",
                            kErrNoRevocationData);
        } else if (mode == X509ChainPolicy::revOcsp) {
            if (!element.GetOcspResponse())
                ThrowLogged(log, u"VerifyChainElements: OCSP response not present.",
                            kErrNoRevocationData);
            useOcsp = true;
        } else if (mode == X509ChainPolicy::revOcspOrCrl) {
            if (element.GetOcspResponse())
                useOcsp = true;
            else if (!element.GetCrl())
                ThrowLogged(log, u"VerifyChainElements: OCSP response neither CRL not present.",
                            kErrNoRevocationData);
        } else {
            ThrowLogged(log, u"VerifyChainElements: OCSP response neither CRL not present.",
                        kErrNoRevocationData);
        }
        const X509Certificate* cert = element.GetCertificate();
        // The caution period is looked up by the certificate's own SHA-1 digest in hex, the same
        // key that GetCrls uses.
        const CautionPeriod caution = m_policy->GetCautionPeriod(cert->GetSHA1HashHex());
        if (useOcsp) {
            // A check supplied by the policy replaces the built-in one. Its result is not read, so
            // it can refuse the response only by throwing.
            if (auto check = m_policy->GetVerifyCertOcspResponseCallback())
                check(cert, *element.GetOcspResponse(), time, caution);
            else
                VerifyCertOcspResponse(cert, *element.GetOcspResponse(), time, caution);
            continue;
        }
        // Errors recorded during the verification count only when the CRL decides; with a response
        // the loop has already moved on. They are tested before the policy's own CRL check, so
        // that check does not see a CRL OpenSSL objected to. The first error gives the text, but
        // the code is always kErrNoRevocationData: a bad CRL signature is thrown under it too, and
        // not as kErrCrlSignature.
        auto errors = data->errorsByDepth.find(i);
        if (errors != data->errorsByDepth.end() && !errors->second.empty()) {
            tarnstd::TarnStringW text;
            GetError(errors->second.front(), text);
            if (log->IsErrorEnabled())
                log->ErrorF(u"VerifyChainElements: CRL verification failed (error occured in "
                            u"OpenSSL). %ls",
                            text.c_str());
            CryptException::Throw(kErrNoRevocationData, text);
        }
        // As with OCSP, the policy's check replaces the built-in one and must throw to refuse.
        if (auto check = m_policy->GetVerifyCertCrlCallback())
            check(cert, *element.GetCrl(), time, caution);
        else
            VerifyCertCrl(cert, *element.GetCrl(), time, caution);
    }
}

std::u16string ChainTimeText(int64_t time)
{
    return FormatTime("%d.%m.%Y %H:%M:%S", &time, false);
}

void LogBuildStart(Logger* logger, const char16_t* operation, const X509Certificate* cert,
                   const X509ChainPolicy& policy)
{
    // The certificate may be null or empty here, since Build logs before it checks its parameters;
    // such a certificate is then simply not described. The level is tested first, so the name
    // texts are built only when they are written.
    if (cert && cert->GetX509() && logger->IsInfoEnabled()) {
        logger->InfoF(u"%ls(Cert:%ls CertSN:%hs CertIssuer:%ls)", operation,
                      cert->GetSubjectStringX500(0).c_str(),
                      cert->GetSerialNumberStringDec().c_str(),
                      cert->GetIssuerStringX500(0).c_str());
    }
    if (!logger->IsDebugEnabled())
        return;
    // The policy is read without a test, which is why Build calls RequirePolicy before this
    // function.
    const CautionPeriod& d = policy.GetDefaultCautionPeriod();
    logger->DebugF(u"X509ChainPolicy: RevocationOption=%d",
                   static_cast<int>(policy.GetRevocationOption()));
    logger->DebugF(u"X509ChainPolicy: DefaultCautionPeriod(Days:Hours:Minutes:Seconds)=%d:%d:%d:%d",
                   d.days, d.hours, d.minutes, d.seconds);
    const tarnstd::TarnVector<CautionPeriodIssuer>& periods = policy.GetCautionPeriods();
    for (size_t i = 0; i < periods.GetSize(); ++i) {
        const CautionPeriod p = periods[i].GetCautionPeriod();
        const std::u16string key = NarrowToWide(periods[i].GetIssuer().c_str(), "char");
        logger->DebugF(u"X509ChainPolicy: CautionPeriod for issuer %ls "
                       u"(Days:Hours:Minutes:Seconds)=%d:%d:%d:%d",
                       key.c_str(), p.days, p.hours, p.minutes, p.seconds);
    }
}

// Adds a duplicate to the stack, so the caller keeps its own CRL. If the push fails the stack has
// not taken the duplicate, and it is freed before the throw. The operation name only goes into the
// log text.
void PushCrlCopy(Logger* logger, const char16_t* operation, STACK_OF(X509_CRL)* crls,
                 const X509_CRL* crl)
{
    X509_CRL* copy = X509_CRL_dup(crl);
    if (!copy)
        ThrowLogged(logger, (std::u16string(operation) + u": X509_CRL_dup() failed.").c_str(),
                    CryptException::kErrInternal, u"pCrl=NULL");
    if (!sk_X509_CRL_push(crls, copy)) {
        X509_CRL_free(copy);
        ThrowLogged(logger, (std::u16string(operation) + u": sk_X509_CRL_push() failed.").c_str(),
                    CryptException::kErrInternal, u"sk_X509_CRL_push()");
    }
}

}  // namespace VelcorLib

namespace tarnstd {
// An explicit instantiation has to stand in a namespace that encloses the template, hence the
// reopened tarnstd. It generates the vector's members for chain elements here, where the element
// type and its copy operations are complete.
template class TarnVector<VelcorLib::X509ChainElement>;
}
