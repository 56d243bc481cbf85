// Chain building with proof of existence: the path of a certificate at a
// past time, judged with the times at which each certificate and CRL is
// proven to have existed.
#include <velcor/X509Chain.h>

#include <velcor/CryptException.h>
#include <velcor/ValidationDataStore.h>
#include <velcor/X509CrlClient.h>
#include <velcor/X509CrlItem.h>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>

#include "chain_build_ctx.h"
#include "clientkit/x509_fields.h"
#include "decode_scope.h"
#include "exception_wrapper.h"
#include "support/logger.h"
#include "support/text.h"

namespace VelcorLib {

namespace {

// BuildSolveWithPOE answers a 164 by trying another path where it can. A 167 starts no further
// try, and after an earlier 164 it is replaced by that 164.
enum : int
{
    kErrPoeAfterIssuerRevocation = 164,
    kErrPoeNotFound = 167,
};

// Drops one reference, so an X509Ref must be given a reference of its own and never a borrowed
// pointer.
struct X509Free
{
    void operator()(X509* x) const noexcept { X509_free(x); }
};
using X509Ref = std::unique_ptr<X509, X509Free>;

std::u16string SubjectOf(const X509Certificate& cert)
{
    return std::u16string(cert.GetSubjectStringX500(0).c_str());
}

std::u16string SubjectOf(const X509* cert)
{
    return SubjectOf(X509Certificate(cert));
}

// Seconds of a certificate or CRL time; false for a missing or unreadable
// one (a time before 1970 or one our converter refuses counts as
// unreadable too).
bool SecondsOf(const ASN1_TIME* time, int64_t& seconds)
{
    return time && clientkit::ValiditySeconds(time, seconds) && seconds >= 0;
}

// The CRL is still current after `time` (its thisUpdate or nextUpdate is
// later: equal is not later) and was issued inside the certificate's
// validity (after its notBefore, not after its notAfter).
bool CrlFitsTime(const X509_CRL* crl, const X509* cert, int64_t time, bool byThisUpdate)
{
    const ASN1_TIME* limit =
        byThisUpdate ? X509_CRL_get0_lastUpdate(crl) : X509_CRL_get0_nextUpdate(crl);
    if (!limit)
        return false;  // X509_cmp_time would dereference it
    // X509_cmp_time gives -1 for earlier or equal and 0 for an unreadable time, so the test below
    // refuses both. With a limit of 1000, a time of 999 passes and 1000 does not.
    time_t t = static_cast<time_t>(time);
    if (X509_cmp_time(limit, &t) <= 0)
        return false;
    int64_t thisUpdate = 0;
    int64_t notBefore = 0;
    int64_t notAfter = 0;
    if (!SecondsOf(X509_CRL_get0_lastUpdate(crl), thisUpdate) ||
        !SecondsOf(X509_get0_notBefore(cert), notBefore) ||
        !SecondsOf(X509_get0_notAfter(cert), notAfter))
        return false;
    // The lower bound is strict: a CRL issued in the very second of notBefore may not know the
    // certificate yet. VerifyCertCrl draws the same line.
    return thisUpdate > notBefore && thisUpdate <= notAfter;
}

// False covers a wrong signature, an unreadable key and an error inside OpenSSL alike. The key is
// borrowed from the certificate and must not be freed.
bool SignedBy(const X509_CRL* crl, const X509* issuer)
{
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    const bool ok = key && X509_CRL_verify(const_cast<X509_CRL*>(crl), key) > 0;
    // A failed trial is normal while searching, so its errors must not stay in OpenSSL's queue for
    // a later call to find.
    ERR_clear_error();
    return ok;
}

// Compares by content, not by pointer, because the path and the stacks may hold different objects
// for the same certificate. A null stack contains nothing.
bool InStack(const STACK_OF(X509) * certs, const X509* cert)
{
    for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
        if (X509_cmp(sk_X509_value(certs, i), cert) == 0)
            return true;
    }
    return false;
}

}  // namespace

// The policy and store checks come first because the log line and the steps after them dereference
// both. The store is also written to: CheckRevocationWithPOE adds the CRLs it settles on.
void X509Chain::BuildWithPOE(const X509Certificate* cert, const int64_t& time,
                             ValidationDataStore* store)
{
    Logger* log = m_pLogger.get();
    DecodeScope scope;  // as Build
    try {
        RequirePolicy(u"BuildWithPOE");
        if (!store)
            ThrowLogged(log, u"BuildWithPOE: ValidationDataStore is not set.",
                        CryptException::kErrBadParameter, u"pPOEStore=NULL");
        LogBuildStart(log, u"BuildWithPOE", cert, *m_policy);
        // Zero means now. The value is fixed once here, so every path tried in this build is
        // judged at the same moment.
        m_nVerifyTime = time != 0 ? time : static_cast<int64_t>(std::time(nullptr));
        BuildCheckParams(cert);
        BuildInitializeCtx(cert);
        BuildSolveWithPOE(cert, store);
        BuildDestroyCtx();
    } catch (...) {
        // When BuildSolveWithPOE fails it has already destroyed the context, so this is a second
        // call and BuildDestroyCtx has to accept that.
        BuildDestroyCtx();
        KeepFirstFailure(m_exceptionStore);
        throw;
    }
}

// Alternates between BuildChainWithPOE, which finds a path, and CheckRevocationWithPOE, which
// judges it. Both may shrink the build context, and a 164 from the second leads to another search
// over what is left.
void X509Chain::BuildSolveWithPOE(const X509Certificate* cert, ValidationDataStore* store)
{
    Logger* log = m_pLogger.get();
    if (log->IsDebugEnabled())
        log->Debug(u"BuildSolveWithPOE");
    try {
        const X509ChainPolicy::cptRevocationMode mode = m_policy->GetRevocationMode();
        if ((mode == X509ChainPolicy::revCrl || mode == X509ChainPolicy::revOcspOrCrl) &&
            X509ChainPolicy::UseValidationDataStore(m_policy->GetChainBuildMode())) {
            // The store's CRLs are the only candidates FindCrlWithPOE sees.
            const tarnstd::TarnVector<ValidationDataPOEItem>& crls = store->GetCrls();
            for (size_t i = 0; i < crls.GetSize(); ++i) {
                const X509Crl* crl = crls[i].GetCrl();
                // An empty entry ends the build instead of being skipped.
                if (!crl || !crl->GetX509Crl())
                    ThrowLogged(log,
                                u"BuildSolveWithPOE: crlNext.GetX509Crl()=NULL or "
                                u"crlNext.GetX509Crl()->GetX509Crl()=NULL",
                                CryptException::kErrInternal, u"crlNext.GetX509Crl()=NULL");
                // The copies are made once, before the first try. RemoveCrlFromBuildCtx can thus
                // free them without touching the store, a CRL removed for one path stays out for
                // the next, and CRLs added to the store during the build do not become candidates.
                PushCrlCopy(log, u"BuildSolveWithPOE", m_pBuildCtx->pCrls, crl->GetX509Crl());
            }
        }

        // Each further try follows a try that took at least one certificate
        // out of the finite build context, so the tries end; a try that took
        // nothing out (a 164 of the target itself) ends the build.
        TarnExceptionStore held;  // the first 164
        for (;;) {
            // Elements of a failed try must go, since CheckRevocationWithPOE and PathLostAnIssuer
            // both rely on an element's index being its position in the path.
            m_vElements.RemoveAll();
            STACK_OF(X509)* path = nullptr;
            try {
                path = BuildChainWithPOE(cert, store);
            } catch (const CryptException& e) {
                // When a later search finds nothing, the first 164 says more than the failure it
                // led to: a 164 followed by a 146 is reported as 164. Internal errors are not
                // hidden this way.
                if (e.GetErrorNumber() != CryptException::kErrInternal && !held.IsEmpty())
                    held.ReThrow();
                throw;
            }
            if (!path)
                ThrowLogged(log, u"BuildSolveWithPOE: X509_STORE_CTX_get_chain() failed.",
                            kErrPathInvalid);
            for (int i = 0; i < sk_X509_num(path); ++i)
                m_vElements.push_back(X509ChainElement(X509Certificate(sk_X509_value(path, i))));

            int64_t revocationTime = 0;
            try {
                // Position 0 is the target; the call climbs to the top of the path by itself.
                CheckRevocationWithPOE(cert, path, 0, m_nVerifyTime, store, &revocationTime);
            } catch (const CryptException& e) {
                if (e.GetErrorNumber() != kErrPoeAfterIssuerRevocation)
                    throw;
                if (held.IsEmpty())
                    held.SetException(e);
                // If the elements above the target are all still in the context, the next search
                // would meet the same certificates again, so the build ends with the first 164.
                if (!PathLostAnIssuer())
                    held.ReThrow();
                continue;
            }
            // Zero means not revoked. This test precedes the rethrow below, so a revocation found
            // on a later path is reported as 149 even when a 164 is held.
            if (revocationTime >= 1)
                ThrowLogged(log, u"BuildSolveWithPOE: CRL certificate status revoked.",
                            kErrRevoked);
            held.ReThrow();  // a 164 of an earlier path outranks this pass
            return;
        }
    } catch (...) {
        BuildDestroyCtx();
        throw;
    }
}

// Whether a certificate above the target in the elements (the last path
// tried) is no longer in the build context, so that the next search must
// find another path.
bool X509Chain::PathLostAnIssuer() const
{
    // Starts at 1 because removing the target itself opens no other path.
    for (size_t i = 1; i < m_vElements.GetSize(); ++i) {
        const X509* x = m_vElements[i].GetCertificate()->GetX509();
        if (x && !InStack(m_pBuildCtx->pTrustedCerts, x) &&
            !InStack(m_pBuildCtx->pUntrustedCerts, x))
            return true;
    }
    return false;
}

// Returns a path in which each certificate but the last is valid at the verification time and has
// a proof of existence inside its issuer's validity. The path is borrowed: the caller must not
// free it or use it after the next search.
stack_st_X509* X509Chain::BuildChainWithPOE(const X509Certificate* cert,
                                            const ValidationDataStore* store)
{
    Logger* log = m_pLogger.get();
    // Every search that does not end takes a certificate out of the build
    // context, so at most that many searches run.
    for (;;) {
        STACK_OF(X509)* path = BuildPath(cert);
        const int count = sk_X509_num(path);
        int rejected = -1;
        // The last certificate has no issuer here and is not checked, so a path of one passes as
        // it is. A null path has a count of -1, skips the loop and is returned as null for the
        // caller to report.
        for (int i = 0; i + 1 < count && rejected < 0; ++i) {
            X509* current = sk_X509_value(path, i);
            X509* issuer = sk_X509_value(path, i + 1);
            int64_t notBefore = 0;
            int64_t notAfter = 0;
            // Both ends of the validity are allowed. This comes before the look-up of the proof,
            // so an expired intermediate leads to another search and not to a 167.
            if (!SecondsOf(X509_get0_notBefore(current), notBefore) ||
                !SecondsOf(X509_get0_notAfter(current), notAfter) || notBefore > m_nVerifyTime ||
                notAfter < m_nVerifyTime) {
                rejected = i;
                break;
            }
            int64_t poe = 0;
            // A missing proof ends the search at once; no other path is tried for it.
            if (!store || !store->GetPOECertificate(current, &poe)) {
                if (log->IsErrorEnabled())
                    log->ErrorF(u"BuildChainWithPOE: Certificate POE not found. Certificate: %ls.",
                                SubjectOf(current).c_str());
                ERR_clear_error();
                CryptException::Throw(kErrPoeNotFound, tarnstd::TarnStringW());
            }
            int64_t issuerNotBefore = 0;
            int64_t issuerNotAfter = 0;
            // Both ends are inclusive: for an issuer valid from 100 to 200, a proof at 200 passes
            // and one at 201 does not. The certificate below is rejected, not the issuer.
            if (!SecondsOf(X509_get0_notBefore(issuer), issuerNotBefore) ||
                !SecondsOf(X509_get0_notAfter(issuer), issuerNotAfter) || poe < issuerNotBefore ||
                poe > issuerNotAfter)
                rejected = i;
        }
        if (rejected < 0)
            return path;
        X509* out = sk_X509_value(path, rejected);
        if (rejected == 0) {
            // Taking out the target cannot change the next path.
            if (log->IsErrorEnabled())
                log->ErrorF(u"BuildChainWithPOE: Certificate POE outside issuer validity. "
                            u"Certificate: %ls.",
                            SubjectOf(out).c_str());
            ERR_clear_error();
            CryptException::Throw(kErrIssuerNotFound, tarnstd::TarnStringW());
        }
        // Owns the reference taken on the next line and drops it at the end of the pass or on a
        // throw. The certificate stays readable for the log after the stacks have released it.
        X509Ref keep(out);
        X509_up_ref(out);  // the path goes with the next search
        // The total over both stacks shows whether anything was removed. If not, the next search
        // could return the same path and the loop would never end.
        const int before =
            sk_X509_num(m_pBuildCtx->pTrustedCerts) + sk_X509_num(m_pBuildCtx->pUntrustedCerts);
        DeleteCertFromBuildCtx(keep.get());
        const int after =
            sk_X509_num(m_pBuildCtx->pTrustedCerts) + sk_X509_num(m_pBuildCtx->pUntrustedCerts);
        if (after == before) {
            if (log->IsErrorEnabled())
                log->ErrorF(u"BuildChainWithPOE: Certificate POE outside issuer validity. "
                            u"Certificate: %ls.",
                            SubjectOf(keep.get()).c_str());
            ERR_clear_error();
            CryptException::Throw(kErrIssuerNotFound, tarnstd::TarnStringW());
        }
    }
}

// Removes the certificate from both stacks and rebuilds the trust store to match. A null
// certificate or a missing context changes nothing.
void X509Chain::DeleteCertFromBuildCtx(const X509* cert)
{
    if (!m_pBuildCtx || !cert)
        return;
    STACK_OF(X509) * stacks[] = {m_pBuildCtx->pTrustedCerts, m_pBuildCtx->pUntrustedCerts};
    for (STACK_OF(X509) * certs : stacks) {
        // Runs backwards because a deletion shifts the later entries down. It does not stop at the
        // first match, so duplicates go too.
        for (int i = sk_X509_num(certs) - 1; certs && i >= 0; --i) {
            // sk_X509_delete only hands the pointer back; the stack's reference still has to be
            // released.
            if (X509_cmp(sk_X509_value(certs, i), cert) == 0)
                X509_free(sk_X509_delete(certs, i));
        }
    }
    // The store holds its own references, so a trusted certificate deleted only from the stack
    // would still be found. The new store is made before the old one is freed, so a throw leaves
    // pTrustStore valid.
    X509_STORE* fresh = CreateStore(m_pBuildCtx->pTrustedCerts);
    X509_STORE_free(m_pBuildCtx->pTrustStore);
    m_pBuildCtx->pTrustStore = fresh;
}

// Judges the certificate at `position` with the one above it as issuer, calling itself for the
// issuer first. CRLs are therefore chosen from the target upwards, while revocation is decided
// from the top down. The result is 0 or the time from which the certificate counts as revoked.
void X509Chain::CheckRevocationWithPOE(const X509Certificate* cert, stack_st_X509* path,
                                       int position, const int64_t& time,
                                       ValidationDataStore* store, int64_t* revocationTime)
{
    Logger* log = m_pLogger.get();
    if (!cert || !cert->GetX509())
        ThrowLogged(log, u"CheckRevocationWithPOE: pCert is NULL", CryptException::kErrBadParameter,
                    u"pCert=NULL");
    *revocationTime = 0;
    // The normal end of the recursion. A path that stops before a self-signed certificate fails
    // the bounds check below instead.
    if (cert->IsSelfSigned())
        return;
    if (!path || position < 0 || position + 1 >= sk_X509_num(path))
        ThrowLogged(log, u"CheckRevocationWithPOE: Index out of bounds",
                    CryptException::kErrOutOfBounds, u"sk_X509_num(pChain) <= index");

    const X509Certificate issuer(sk_X509_value(path, position + 1));
    int64_t crlPoe = 0;
    std::unique_ptr<X509Crl> crl(FindCrlWithPOE(cert, &issuer, time, store, &crlPoe));

    X509CrlClient* source = m_policy->GetCrlClient();
    if (!crl && source && (m_policy->GetChainBuildMode() & X509ChainPolicy::cptChainBuildOnline)) {
        // The source keeps what it returns: only a copy is taken.
        const X509Crl* offered = source->GetCrlAfterTime(*cert, time, &issuer);
        if (offered && offered->GetX509Crl() &&
            CrlFitsTime(offered->GetX509Crl(), cert->GetX509(), time,
                        m_policy->GetCheckRevocationThisUpdate() != 0) &&
            SignedBy(offered->GetX509Crl(), issuer.GetX509())) {
            crl.reset(new X509Crl(*offered));
            // A CRL fetched now is proven to exist only from now on, so it cannot serve for an
            // issuer revoked earlier.
            crlPoe = static_cast<int64_t>(std::time(nullptr));
        }
    }
    if (!crl) {
        if (log->IsErrorEnabled())
            log->ErrorF(u"CheckRevocationWithPOE: Unable to obtain CRL. Certificate: %ls. Issuer: "
                        u"%ls. Time: %ls",
                        SubjectOf(*cert).c_str(), SubjectOf(issuer).c_str(),
                        ChainTimeText(time).c_str());
        ERR_clear_error();
        CryptException::Throw(
            kErrNoRevocationData,
            tarnstd::TarnStringW(u"GetCrl()=NULL or GetCrl()->GetX509Crl()=NULL"));
    }

    int64_t certPoe = 0;
    if (store)
        store->GetPOECertificate(cert, &certPoe);
    // The issuer must be good at the latest moment it is relied on. With a certificate proof at
    // 100, a time of 150 and a CRL proof at 170, the issuer is checked at 170.
    const int64_t issuerTime = std::max(std::max(certPoe, time), crlPoe);
    int64_t issuerRevocation = 0;
    CheckRevocationWithPOE(&issuer, path, position + 1, issuerTime, store, &issuerRevocation);

    if (issuerRevocation > 0) {
        // The certificate is only proven to exist after its issuer was revoked, so the issuer's
        // signature cannot vouch for it. With a revocation at 500, a proof at 600 fails and one at
        // 500 passes.
        if (issuerRevocation < certPoe) {
            if (log->IsErrorEnabled())
                log->ErrorF(u"CheckRevocationWithPOE: Certificate POE is higher than issuer "
                            u"revocation time. Certificate: %ls. Certificate POE: %ls Issuer: %ls. "
                            u"Issuer revocation time: %ls. Time: %ls",
                            SubjectOf(*cert).c_str(), ChainTimeText(certPoe).c_str(),
                            SubjectOf(issuer).c_str(), ChainTimeText(issuerRevocation).c_str(),
                            ChainTimeText(time).c_str());
            // Must happen before the throw: PathLostAnIssuer looks for exactly this loss to decide
            // on another try.
            DeleteCertFromBuildCtx(cert->GetX509());
            ERR_clear_error();
            CryptException::Throw(kErrPoeAfterIssuerRevocation,
                                  tarnstd::TarnStringW(u"issuerRevocationTime < currCertPOE"));
        }
        // The CRL must be proven to exist before the issuer's revocation.
        // Each pass takes the CRL out of the context, so the passes end.
        if (issuerRevocation < crlPoe) {
            // With a revocation at 500 and candidates proven at 700, 600 and 400 in that order,
            // the first two are removed and the third is kept. Removed CRLs are also gone for
            // later paths.
            do {
                RemoveCrlFromBuildCtx(crl->GetX509Crl());
                crlPoe = 0;
                crl.reset(FindCrlWithPOE(cert, &issuer, time, store, &crlPoe));
            } while (crl && crlPoe >= issuerRevocation);
            if (!crl) {
                if (log->IsErrorEnabled())
                    log->ErrorF(u"CheckRevocationWithPOE: Unable to obtain CRL before issuer "
                                u"revocation time: %ls. Certificate: %ls. Issuer: %ls. Time: %ls",
                                ChainTimeText(issuerRevocation).c_str(), SubjectOf(*cert).c_str(),
                                SubjectOf(issuer).c_str(), ChainTimeText(time).c_str());
                ERR_clear_error();
                CryptException::Throw(
                    kErrNoRevocationData,
                    tarnstd::TarnStringW(u"GetCrl()=NULL or GetCrl()->GetX509Crl()=NULL"));
            }
        }
    }

    // Reached after the issuer's call has returned, so the issuer's CRL is added before this one.
    // Entries stay in the caller's store even if the build fails later or changes path.
    if (store)
        store->AddCrl(crl.get(), crlPoe);
    if (static_cast<size_t>(position) < m_vElements.GetSize())
        m_vElements[static_cast<size_t>(position)].SetCrl(*crl);

    X509CrlItem item;
    // An entry dated after `time` does not count: listed at 1000 and checked at 900, the
    // certificate is not revoked by it. Its issuer's revocation may still apply in the next
    // branch.
    if (crl->GetCrlItem(*cert, item) && time >= item.GetRevocationTime())
        *revocationTime = item.GetRevocationTime();
    else if (issuerRevocation > 0 && issuerRevocation < time)
        *revocationTime = issuerRevocation;  // revoked from its issuer's revocation on
}

// Matches by content, so a separate X509Crl object finds its copy in the stack, and duplicates go
// together. A CRL that came from the online source may match nothing.
void X509Chain::RemoveCrlFromBuildCtx(const X509_CRL* crl)
{
    STACK_OF(X509_CRL)* crls = m_pBuildCtx ? m_pBuildCtx->pCrls : nullptr;
    for (int i = sk_X509_CRL_num(crls) - 1; crls && i >= 0; --i) {
        if (X509_CRL_match(sk_X509_CRL_value(crls, i), crl) == 0)
            X509_CRL_free(sk_X509_CRL_delete(crls, i));
    }
}

// Returns the first CRL in stack order that passes VerifyCrl, not the newest; the caller owns it.
// Null means none fits, and `poe` is then left as it was.
X509Crl* X509Chain::FindCrlWithPOE(const X509Certificate* cert, const X509Certificate* issuer,
                                   const int64_t& time, const ValidationDataStore* store,
                                   int64_t* poe) const
{
    Logger* log = m_pLogger.get();
    if (!store)
        ThrowLogged(log, u"FindCrlWithPOE: pPOEStore is NULL", CryptException::kErrBadParameter,
                    u"pPOEStore=NULL");
    if (!issuer || !issuer->GetX509())
        ThrowLogged(log, u"FindCrlWithPOE: pIssuer is NULL or pIssuer->GetX509() is NULL",
                    CryptException::kErrBadParameter, u"pIssuer=NULL");
    const STACK_OF(X509_CRL)* crls = m_pBuildCtx ? m_pBuildCtx->pCrls : nullptr;
    // The count of a null stack is -1, so this also covers a missing context or stack.
    if (sk_X509_CRL_num(crls) <= 0) {
        if (log->IsWarningEnabled())
            log->Warning(u"FindCrlWithPOE: No CRLs in extra store.");
        return nullptr;
    }
    const X509_NAME* issuerName = X509_get_subject_name(issuer->GetX509());
    for (int i = 0; i < sk_X509_CRL_num(crls); ++i) {
        X509_CRL* crl = sk_X509_CRL_value(crls, i);
        if (!crl)
            ThrowLogged(log, u"FindCrlWithPOE: pCrlX509 is NULL.", CryptException::kErrInternal,
                        u"pCrlX509=NULL");
        // The name is compared first, which spares other issuers' CRLs the costly signature check.
        if (X509_NAME_cmp(X509_CRL_get_issuer(crl), issuerName) == 0 &&
            VerifyCrl(crl, cert, issuer, time, store, poe) == 1)
            return new X509Crl(crl);
    }
    return nullptr;
}

// Answers 1 or 0, with the signature check last as the most expensive. `poe` is written only on
// success, so a refused candidate cannot leave its time behind.
int X509Chain::VerifyCrl(const X509_CRL* crl, const X509Certificate* cert,
                         const X509Certificate* issuer, const int64_t& time,
                         const ValidationDataStore* store, int64_t* poe) const
{
    if (!crl || !cert || !cert->GetX509() || !issuer || !issuer->GetX509())
        return 0;
    if (!CrlFitsTime(crl, cert->GetX509(), time, m_policy->GetCheckRevocationThisUpdate() != 0))
        return 0;
    int64_t crlPoe = 0;
    if (store) {
        store->GetPOECrl(crl, &crlPoe);
        // The upper end is exclusive here, unlike for certificates: with an issuer valid from 100
        // to 200, a CRL proven at 199 passes and one at 200 does not. A proof time left at 0 fails
        // for any issuer whose notBefore is after 1970.
        if (crlPoe < issuer->GetNotBefore() || crlPoe >= issuer->GetNotAfter())
            return 0;
    }
    if (!SignedBy(crl, issuer->GetX509()))
        return 0;
    if (poe)
        *poe = crlPoe;
    return 1;
}

}  // namespace VelcorLib
