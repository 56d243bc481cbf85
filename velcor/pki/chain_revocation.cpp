// How a chain finds the revocation data of each path certificate before
// OpenSSL's verification, and how it judges that data afterwards.
#include <velcor/X509Chain.h>

#include <velcor/CryptException.h>
#include <velcor/X509CrlItem.h>
#include <velcor/X509Store.h>
#include <velcor/X509CrlClient.h>
#include <velcor/X509OcspClient.h>

#include <dostel/OcspException.h>
#include <dostel/OcspSingleResponse.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "chain_build_ctx.h"
#include "decode_scope.h"
#include "support/logger.h"
#include "support/text.h"

namespace VelcorLib {

namespace {

std::u16string SubjectOf(const X509Certificate& cert)
{
    return std::u16string(cert.GetSubjectStringX500(0).c_str());
}

// The limit T (time plus caution) against a CRL's or a response's
// thisUpdate or nextUpdate. Returns normally when the data covers T.
void CheckCoverage(Logger* log, const X509ChainPolicy& policy, int64_t time,
                   const CautionPeriod& caution, int64_t thisUpdate, int64_t nextUpdate,
                   const char16_t* waitingLine)
{
    const bool byThisUpdate = policy.GetCheckRevocationThisUpdate() != 0;
    if (!byThisUpdate && nextUpdate == 0)
        return;  // no nextUpdate: valid until a newer one appears
    const int64_t t = time + static_cast<int64_t>(caution.ToTimestamp());
    const int64_t limit = byThisUpdate ? thisUpdate : nextUpdate;
    if (t <= limit)
        return;
    // While the caution period is still running newer data may yet come.
    const int code = t > static_cast<int64_t>(std::time(nullptr)) ? kErrWaitingForNewData
                                                                   : kErrNoRevocationData;
    ThrowLogged(log, waitingLine, code);
}

struct CertIdFree
{
    void operator()(OCSP_CERTID* p) const noexcept { OCSP_CERTID_free(p); }
};
using CertIdPtr = std::unique_ptr<OCSP_CERTID, CertIdFree>;

struct StoreFree
{
    void operator()(X509_STORE* p) const noexcept { X509_STORE_free(p); }
};

// A decoded basic response: borrowed from the open decode scope, or owned.
class DecodedBasic
{
public:
    OCSP_BASICRESP* get() const { return m_pBasic; }
    explicit operator bool() const { return m_pBasic != nullptr; }

    DecodeScope::BasicPtr owned;         // when no scope is open
    OCSP_BASICRESP* m_pBasic = nullptr;  // borrowed from the scope or `owned`
};

// The response's own DER is decoded once and its basic response unpacked
// from it: GetBasicResponse would unpack it, encode it again and leave it
// to be decoded a third time here, each time with its certificates' keys.
// Within a verification every look-up of the same response (one per
// certificate of each chain) shares that decode. Null for an unsuccessful
// answer (it carries no basic response), for no bytes, and for bytes that
// are no whole response or carry no basic response.
DecodedBasic TryDecodeBasic(const DostelLib::OcspResponse& response)
{
    DecodedBasic basic;
    if (response.GetStatus() != DostelLib::OcspResponse::ocspRespStatusSuccessful)
        return basic;
    const DostelLib::OcspArray<unsigned char> der = response.Encode();
    if (der.GetSize() == 0)
        return basic;
    ERR_clear_error();
    basic.m_pBasic = DecodeScope::DecodeBasic(der.GetData(), der.GetSize(), basic.owned);
    ERR_clear_error();
    return basic;
}

// As TryDecodeBasic, but bytes of a successful answer that yield no basic
// response are 111, as GetBasicResponse has them.
DecodedBasic DecodeBasic(const DostelLib::OcspResponse& response)
{
    DecodedBasic basic = TryDecodeBasic(response);
    if (!basic && response.GetStatus() == DostelLib::OcspResponse::ocspRespStatusSuccessful &&
        response.Encode().GetSize() != 0)
        DostelLib::OcspException::Throw(DostelLib::OcspException::kErrAsn1Decoding, nullptr);
    return basic;
}

// The certificate's CertID, made once per digest that a response uses.
// With a logger, a single response it cannot compare is logged as the
// stored-response search names it.
class CertIds
{
public:
    CertIds(const X509* cert, const X509* issuer, Logger* log = nullptr)
        : m_cert(cert), m_issuer(issuer), m_log(log)
    {}
    // Null when the digest is unknown or the CertID cannot be made: such a
    // single response cannot be about our certificate.
    const OCSP_CERTID* For(const OCSP_CERTID* theirs)
    {
        ASN1_OBJECT* alg = nullptr;
        if (!OCSP_id_get0_info(nullptr, &alg, nullptr, nullptr, const_cast<OCSP_CERTID*>(theirs)))
            return nullptr;
        // Legacy digest objects are static: their address is a stable key.
        const EVP_MD* md = EVP_get_digestbyobj(alg);
        if (!md)
            return Unusable(u"FindOcspResponse: Error in EVP_get_digestbyobj");
        auto found = m_ids.find(md);
        if (found != m_ids.end())
            return found->second.get();
        CertIdPtr id(OCSP_cert_to_id(md, m_cert, m_issuer));
        if (!id)
            return Unusable(u"FindOcspResponse: Error in OCSP_cert_to_id");
        const OCSP_CERTID* raw = id.get();
        m_ids.emplace(md, std::move(id));
        return raw;
    }

private:
    const OCSP_CERTID* Unusable(const char16_t* line)
    {
        if (m_log && m_log->IsErrorEnabled())
            m_log->Error(line);
        ERR_clear_error();
        return nullptr;
    }

    const X509* m_cert;
    const X509* m_issuer;
    Logger* m_log;  // borrowed; null: nothing is logged
    std::map<const EVP_MD*, CertIdPtr> m_ids;
};

// The index of the single response about the certificate, or -1.
int MatchingSingle(OCSP_BASICRESP* basic, CertIds& ids, Logger* log = nullptr)
{
    const int count = OCSP_resp_count(basic);
    for (int i = 0; i < count; ++i) {
        OCSP_SINGLERESP* single = OCSP_resp_get0(basic, i);
        if (!single) {
            if (log && log->IsErrorEnabled())
                log->Error(u"FindOcspResponse: Error OCSP_resp_get0");
            continue;
        }
        const OCSP_CERTID* theirs = OCSP_SINGLERESP_get0_id(single);
        const OCSP_CERTID* ours = theirs ? ids.For(theirs) : nullptr;
        if (ours && OCSP_id_cmp(ours, theirs) == 0)
            return i;
    }
    return -1;
}

// A source without a trust store of its own borrows the policy's for one
// request. The loan ends when this goes out of scope, on every path, so a
// store that dies with the policy never stays behind in the host's source.
class TrustStoreLoan
{
public:
    TrustStoreLoan(X509OcspClient& source, X509Store* store) : m_source(source), m_lent(false)
    {
        if (m_source.GetTrustStore() != nullptr)
            return;
        try {
            m_source.SetTrustStore(store);
        } catch (...) {
            // A source that forwards may have lent the store to some of its
            // sources before it failed: take it back from those too.
            TakeBack();
            throw;
        }
        m_lent = true;
    }
    ~TrustStoreLoan()
    {
        if (m_lent)
            TakeBack();
    }
    TrustStoreLoan(const TrustStoreLoan&) = delete;
    TrustStoreLoan& operator=(const TrustStoreLoan&) = delete;

private:
    void TakeBack() noexcept
    {
        try {
            m_source.SetTrustStore(nullptr);
        } catch (...) {
            // Taking a store back releases nothing; a failure leaves nothing to undo.
        }
    }

    X509OcspClient& m_source;
    bool m_lent;
};

const char16_t* OrPlaceholder(const char16_t* text, const char16_t* placeholder)
{
    return text && *text ? text : placeholder;
}

// One request to the policy's OCSP source; a copy of its answer, or null.
// The source's own failures (OcspException, CryptException) only cost this
// source: they are logged and the search goes on without a response.
std::unique_ptr<DostelLib::OcspResponse> AskOcspSource(Logger* log, const X509ChainPolicy& policy,
                                                       X509OcspClient& source,
                                                       const X509Certificate& cert,
                                                       const X509Certificate& issuer,
                                                       bool afterTime, int64_t time)
{
    try {
        TrustStoreLoan loan(source, policy.GetTrustStore());
        const DostelLib::OcspResponse* found =
            afterTime ? source.GetOcspResponseAfterTime(cert, issuer, time)
                      : source.GetOcspResponse(cert, issuer);
        if (found)
            return std::unique_ptr<DostelLib::OcspResponse>(new DostelLib::OcspResponse(*found));
    } catch (const DostelLib::OcspException& e) {
        if (log->IsErrorEnabled())
            log->ErrorF(u"FindRevocationElements: Error while obtaining OCSP response "
                        u"(OcspException caught: ErrorNumber = %d, Description = %ls, "
                        u"Message = %ls).",
                        e.GetErrorNumber(),
                        OrPlaceholder(e.GetErrorDescription(), u"<no description>"),
                        OrPlaceholder(e.GetErrorMessage(), u"<no message>"));
    } catch (const CryptException& e) {
        if (log->IsErrorEnabled()) {
            const tarnstd::TarnStringW description = e.GetErrorDescription();
            log->ErrorF(u"FindRevocationElements: Error while obtaining OCSP response "
                        u"(CryptException caught: ErrorNumber = %d, Description = %ls, "
                        u"Message = %ls).",
                        e.GetErrorNumber(), OrPlaceholder(description.c_str(), u"<no description>"),
                        OrPlaceholder(e.GetErrorMessage().c_str(), u"<no message>"));
        }
    }
    ERR_clear_error();
    return nullptr;
}

// What one revocation datum shows of a certificate at the chain's time.
enum class Finding
{
    kNone,     // it cannot speak: not the issuer's, or status unknown
    kGood,     // not listed, or good
    kLater,    // revoked or on hold only after the time
    kHold,     // on hold at the time
    kRevoked,  // revoked at the time
};

const int kReasonCertificateHold = 6;  // RFC 5280 CRLReason

Finding FindingOf(int64_t revokedAt, int reason, int64_t time)
{
    if (revokedAt > time)
        return Finding::kLater;
    return reason == kReasonCertificateHold ? Finding::kHold : Finding::kRevoked;
}

// Only a CRL of the issuer's name under the issuer's signature is heard.
Finding CrlFinding(const X509Crl& crl, const X509Certificate& cert, const X509Certificate& issuer,
                   int64_t time)
{
    X509_CRL* x = crl.GetX509Crl();
    EVP_PKEY* key = issuer.GetX509() ? X509_get0_pubkey(issuer.GetX509()) : nullptr;
    ERR_clear_error();
    if (!x || !key ||
        X509_NAME_cmp(X509_CRL_get_issuer(x), X509_get_subject_name(issuer.GetX509())) != 0 ||
        X509_CRL_verify(x, key) != 1) {
        ERR_clear_error();
        return Finding::kNone;
    }
    X509CrlItem item;  // an entry taken off hold (removeFromCRL) is no item
    if (!crl.GetCrlItem(cert, item))
        return Finding::kGood;
    return FindingOf(item.GetRevocationTime(), item.GetRevocationReason(), time);
}

// The response was verified where it was found (the extra-store search, or
// the source that gave it).
Finding OcspFinding(const DostelLib::OcspResponse& response, const X509Certificate& cert,
                    const X509Certificate& issuer, int64_t time)
{
    const DostelLib::OcspVector<DostelLib::OcspSingleResponse>& singles =
        response.GetSingleResponses();
    if (singles.GetSize() == 0)
        return Finding::kNone;
    size_t index = 0;
    if (singles.GetSize() > 1) {
        DecodedBasic basic = DecodeBasic(response);
        int match = -1;
        if (basic && cert.GetX509() && issuer.GetX509()) {
            CertIds ids(cert.GetX509(), issuer.GetX509());
            match = MatchingSingle(basic.get(), ids);
        }
        ERR_clear_error();
        if (match < 0 || static_cast<size_t>(match) >= singles.GetSize())
            return Finding::kNone;
        index = static_cast<size_t>(match);
    }
    const DostelLib::OcspSingleResponse& single = singles.GetAt(index);
    switch (single.GetCertificateStatus()) {
    case DostelLib::OcspSingleResponse::ocspCertStatusGood:
        return Finding::kGood;
    case DostelLib::OcspSingleResponse::ocspCertStatusRevoked:
        return FindingOf(single.GetRevocationTime(), static_cast<int>(single.GetRevocationReason()),
                         time);
    default:
        return Finding::kNone;
    }
}

// Mode 2 with both a CRL and a response: which decides, and why (for the
// Debug line). Evidence against the certificate is never set aside for
// evidence in its favour, whichever is older and whatever either covers:
// a revocation is not undone, and a hold stands unless the newer datum
// shows it lifted. Only when neither shows one does the usual choice hold:
// the response when the CRL is late or was issued after the response was
// produced (an archived response may be the datum closest to a past time).
bool Mode2UsesOcsp(Finding crlSays, Finding ocspSays, bool lateCrl, int64_t producedAt,
                   int64_t thisUpdate, const char16_t** why)
{
    const bool usual = lateCrl || producedAt < thisUpdate;
    if (crlSays == Finding::kRevoked || ocspSays == Finding::kRevoked) {
        if (crlSays == ocspSays) {
            *why = usual ? u"OCSP response: both show the certificate revoked"
                         : u"CRL: both show the certificate revoked";
            return usual;
        }
        const bool ocsp = ocspSays == Finding::kRevoked;
        *why = ocsp ? u"OCSP response: it shows the certificate revoked"
                    : u"CRL: it shows the certificate revoked";
        return ocsp;
    }
    if (crlSays == Finding::kHold || ocspSays == Finding::kHold) {
        if (crlSays == ocspSays) {
            *why = usual ? u"OCSP response: both show the certificate on hold"
                         : u"CRL: both show the certificate on hold";
            return usual;
        }
        if (crlSays == Finding::kHold) {
            const bool lifted = ocspSays == Finding::kGood && producedAt > thisUpdate;
            *why = lifted ? u"OCSP response: produced after the CRL, it shows the hold lifted"
                          : u"CRL: it shows the certificate on hold";
            return lifted;
        }
        const bool lifted = crlSays == Finding::kGood && thisUpdate > producedAt;
        *why = lifted ? u"CRL: issued after the OCSP response, it shows the hold lifted"
                      : u"OCSP response: it shows the certificate on hold";
        return !lifted;
    }
    *why = lateCrl ? u"OCSP response: the CRL is late"
           : usual ? u"OCSP response: produced before the CRL's thisUpdate"
                   : u"CRL: issued before the OCSP response was produced";
    return usual;
}

}  // namespace

void X509Chain::FindRevocationElementsCheckParams(const X509Certificate* cert,
                                                  const X509CrlClient* crlClient,
                                                  const X509OcspClient* ocspClient) const
{
    Logger* log = m_pLogger.get();
    const X509ChainPolicy::cptRevocationMode mode = m_policy->GetRevocationMode();
    const bool online = (m_policy->GetChainBuildMode() & X509ChainPolicy::cptChainBuildOnline) != 0;
    if (online && X509ChainPolicy::IsRevCRLMode(mode)) {
        if (!m_pBuildCtx || !m_pBuildCtx->pCrls)
            ThrowLogged(log, u"FindRevocationElementsCheckParams: m_pBuildCtx->pCrls is NULL",
                        CryptException::kErrBadParameter, u"m_pBuildCtx->pCrls=NULL");
        if (!crlClient)
            ThrowLogged(log, u"FindRevocationElementsCheckParams: CRL client not set.",
                        CryptException::kErrBadParameter, u"pCrlClient=NULL");
    } else if (online && mode == X509ChainPolicy::revOcsp && !ocspClient) {
        ThrowLogged(log, u"FindRevocationElementsCheckParams: OCSP client not set.",
                    CryptException::kErrBadParameter, u"pOcspClient=NULL");
    }
    if (!cert || !cert->GetX509())
        ThrowLogged(log, u"FindRevocationElementsCheckParams: pCert->GetX509() is NULL",
                    CryptException::kErrBadParameter, u"pCert->GetX509()=NULL");
    if (X509ChainPolicy::UseValidationDataStore(m_policy->GetChainBuildMode())
        && (!m_pBuildCtx || !m_pBuildCtx->pTrustStore))
        ThrowLogged(log, u"FindRevocationElementsCheckParams: Trusted store not set.",
                    CryptException::kErrBadParameter, u"m_pBuildCtx->pTrustStore=NULL");
}

void X509Chain::FindRevocationElements(const X509Certificate* cert)
{
    Logger* log = m_pLogger.get();
    if (log->IsDebugEnabled())
        log->Debug(u"FindRevocationElements");
    if (m_policy->GetRevocationOption() == X509ChainPolicy::revOptNone)
        return;
    FindRevocationElementsCheckParams(cert, m_policy->GetCrlClient(), m_policy->GetOcspClient());

    STACK_OF(X509)* path = BuildPath(cert);
    const size_t first = m_vElements.GetSize();
    for (int i = 0; i < sk_X509_num(path); ++i)
        m_vElements.push_back(X509ChainElement(X509Certificate(sk_X509_value(path, i))));

    const X509ChainPolicy::cptRevocationMode mode = m_policy->GetRevocationMode();
    const X509Store* extra =
        X509ChainPolicy::UseValidationDataStore(m_policy->GetChainBuildMode())
            ? m_policy->GetExtraStore()
            : nullptr;
    const bool online = (m_policy->GetChainBuildMode() & X509ChainPolicy::cptChainBuildOnline) != 0;
    const bool afterTime = m_policy->GetCheckRevocationThisUpdate() != 0
                           || m_policy->GetForceGetCrlAfterTimeUsage() != 0;
    X509CrlClient* crlSource = m_policy->GetCrlClient();
    X509OcspClient* ocspSource = m_policy->GetOcspClient();
    const int count = sk_X509_num(path);
    for (int i = 0; i < count; ++i) {
        X509ChainElement& element = m_vElements[first + static_cast<size_t>(i)];
        const X509Certificate& current = *element.GetCertificate();
        if (!IsStatusSought(static_cast<size_t>(i), current.GetX509()))
            continue;
        if (log->IsDebugEnabled())
            log->DebugF(u"FindRevocationElements: [%i] Certificate: %ls.", i,
                        SubjectOf(current).c_str());
        const X509Certificate* issuer = nullptr;
        if (i + 1 < count)
            issuer = m_vElements[first + static_cast<size_t>(i) + 1].GetCertificate();
        else if (current.IsSelfSigned())
            issuer = &current;
        if (!issuer)
            ThrowLogged(log, u"FindRevocationElements: pIssuer is NULL.",
                        CryptException::kErrInternal, u"pIssuer=NULL");
        if (log->IsDebugEnabled())
            log->DebugF(u"FindRevocationElements: [%i] Certificate issuer: %ls.", i,
                        SubjectOf(*issuer).c_str());

        std::unique_ptr<X509Crl> crl;
        bool lateCrl = false;  // mode 2: the CRL may not cover the time, so OCSP is asked
        if (X509ChainPolicy::IsRevCRLMode(mode)) {
            int64_t t = m_nVerifyTime;
            if (i == 0)
                t += m_policy->GetCautionPeriod(current.GetSHA1HashHex()).ToTimestamp();
            if (extra) {
                if (log->IsDebugEnabled())
                    log->Debug(u"FindRevocationElements: Try to find CRL in extra store ...");
                try {
                    crl.reset(FindCrl(current, *issuer, t, extra));
                } catch (const CryptException&) {
                    if (log->IsErrorEnabled())
                        log->Error(u"FindRevocationElements: Error while finding CRL in extra store.");
                }
            }
            if (online && !crl && crlSource) {
                if (log->IsDebugEnabled())
                    log->Debug(u"FindRevocationElements: Try to find CRL by client ...");
                // What a source returns stays its own: we copy it at once.
                const X509Crl* found = nullptr;
                if (afterTime) {
                    found = crlSource->GetCrlAfterTime(current, t, issuer);
                    if (!found && mode == X509ChainPolicy::revOcspOrCrl) {
                        found = crlSource->GetCrl(current);
                        lateCrl = true;
                    }
                } else {
                    found = crlSource->GetCrl(current);
                    if (mode == X509ChainPolicy::revOcspOrCrl) {
                        // A CRL without nextUpdate counts as late.
                        const int64_t nextUpdate =
                            found && found->GetX509Crl() && X509_CRL_get0_nextUpdate(found->GetX509Crl())
                                ? found->GetNextUpdate()
                                : 0;
                        lateCrl = !(m_policy->GetPreferCrl() && nextUpdate > t);
                    }
                }
                if (found && found->GetX509Crl())
                    crl.reset(new X509Crl(*found));
            }
            if (!crl || !crl->GetX509Crl()) {
                if (log->IsWarningEnabled())
                    log->WarningF(u"FindRevocationElements: Unable to obtain CRL. Certificate: %ls. "
                                  u"Issuer: %ls. Time: %ls",
                                  SubjectOf(current).c_str(), SubjectOf(*issuer).c_str(),
                                  ChainTimeText(t).c_str());
                CryptException::Throw(kErrNoRevocationData,
                                      u"GetCrl()=NULL or GetCrl()->GetX509Crl()=NULL");
            }
            PushCrlCopy(log, u"FindRevocationElements", m_pBuildCtx->pCrls, crl->GetX509Crl());
            if (log->IsDebugEnabled())
                log->Debug(u"FindRevocationElements: Suitable CRL was found.");
        }

        std::unique_ptr<DostelLib::OcspResponse> ocsp;
        if (mode == X509ChainPolicy::revOcsp
            || (mode == X509ChainPolicy::revOcspOrCrl && !(m_policy->GetPreferCrl() && !lateCrl))) {
            if (extra) {
                if (log->IsDebugEnabled())
                    log->Debug(u"FindRevocationElements: Try to find OCSP response in extra store ...");
                try {
                    ocsp.reset(FindOcspResponse(current, *issuer, extra));
                } catch (const CryptException&) {
                    if (log->IsErrorEnabled())
                        log->Error(u"FindRevocationElements: Error while finding OCSP response in "
                                   u"extra store.");
                } catch (const DostelLib::OcspException&) {
                    if (log->IsErrorEnabled())
                        log->Error(u"FindRevocationElements: Error while finding OCSP response in "
                                   u"extra store.");
                }
            }
            if (online && !ocsp && ocspSource) {
                if (log->IsDebugEnabled())
                    log->Debug(u"FindRevocationElements: Try to find OCSP response by client ...");
                ocsp = AskOcspSource(log, *m_policy, *ocspSource, current, *issuer, afterTime,
                                     m_nVerifyTime);
            }
            if (ocsp && log->IsDebugEnabled())
                log->Debug(u"FindRevocationElements: Suitable OCSP response was found.");
        }

        bool useOcsp = ocsp && mode == X509ChainPolicy::revOcsp;
        const char16_t* why = u"CRL: no OCSP response";
        if (ocsp && mode == X509ChainPolicy::revOcspOrCrl)
            useOcsp = Mode2UsesOcsp(CrlFinding(*crl, current, *issuer, m_nVerifyTime),
                                    OcspFinding(*ocsp, current, *issuer, m_nVerifyTime), lateCrl,
                                    ocsp->GetProducedAt(), crl->GetThisUpdate(), &why);
        if (mode == X509ChainPolicy::revOcspOrCrl && log->IsDebugEnabled())
            log->DebugF(u"FindRevocationElements: [%i] Chosen: %ls.", i, why);
        if (useOcsp) {
            element.SetOcspResponse(ocsp.release());
            if (log->IsDebugEnabled())
                log->DebugF(u"FindRevocationElements: For certificate %ls will be used OCSP for "
                            u"revocation.",
                            SubjectOf(current).c_str());
        } else if (mode == X509ChainPolicy::revCrl
                   || (mode == X509ChainPolicy::revOcspOrCrl && crl)) {
            element.SetCrl(crl.release());
            if (log->IsDebugEnabled())
                log->DebugF(u"FindRevocationElements: For certificate %ls will be used CRL for "
                            u"revocation.",
                            SubjectOf(current).c_str());
        } else if (mode == X509ChainPolicy::revOcsp) {
            if (log->IsWarningEnabled())
                log->WarningF(u"FindRevocationElements: Unable to obtain OCSP. Certificate: %ls",
                              SubjectOf(current).c_str());
            CryptException::Throw(kErrNoRevocationData,
                                  u"RevocationMode == revOcsp && pCurrOcsp == NULL");
        } else {
            if (log->IsWarningEnabled())
                log->WarningF(u"FindRevocationElements: Unable to obtain CRL. Certificate: %ls",
                              SubjectOf(current).c_str());
            CryptException::Throw(kErrNoRevocationData, u"pCurrCrl == NULL");
        }
    }
}

X509Crl* X509Chain::FindCrl(const X509Certificate& cert, const X509Certificate& issuer,
                            const int64_t& time, const X509Store* store) const
{
    Logger* log = m_pLogger.get();
    if (!store)
        ThrowLogged(log, u"FindCrl: pStore is NULL", CryptException::kErrBadParameter,
                    u"pStore=NULL");
    const tarnstd::TarnVector<X509Crl> crls = store->GetCrls();
    if (crls.GetSize() == 0) {
        if (log->IsWarningEnabled())
            log->Warning(u"FindCrl: No CRLs in extra store.");
        return nullptr;
    }
    if (!issuer.GetX509())
        ThrowLogged(log, u"FindCrl: pIssuer is NULL", CryptException::kErrBadParameter,
                    u"pIssuer=NULL");
    const bool byThisUpdate = m_policy->GetCheckRevocationThisUpdate() != 0;
    const int64_t notBefore = cert.GetNotBefore();
    const int64_t notAfter = cert.GetNotAfter();
    // A CRL that is there but not taken leaves the certificate without
    // revocation data, and the reason would otherwise show nowhere (a CRL
    // issued in the second of the certificate's notBefore is the usual
    // trap). Each one passed over gets a Debug line with its reason.
    const auto passOver = [&](const X509Crl& crl, const char16_t* reason) {
        if (log->WritesDebug())
            log->DebugF(u"FindCrl: CRL of %ls (thisUpdate %ls) passed over for %ls: %ls",
                        crl.GetIssuerStringX500().c_str(),
                        ChainTimeText(crl.GetThisUpdate()).c_str(), SubjectOf(cert).c_str(),
                        reason);
    };
    for (size_t i = 0; i < crls.GetSize(); ++i) {
        const X509Crl& candidate = crls[i];
        X509_CRL* x = candidate.GetX509Crl();
        if (!x)
            ThrowLogged(log, u"FindCrl: crlNext.GetX509Crl() is NULL", CryptException::kErrInternal,
                        u"crlNext.GetX509Crl()=NULL");
        // The conditions below are all required; the issuer is asked first
        // so that another CA's CRL is named as such.
        if (X509_NAME_cmp(X509_CRL_get_issuer(x), X509_get_subject_name(issuer.GetX509())) != 0) {
            passOver(candidate, u"another issuer's CRL");
            continue;
        }
        if (byThisUpdate) {
            if (time > candidate.GetThisUpdate()) {
                passOver(candidate, u"issued before the time checked, and the policy asks for a "
                                    u"CRL issued after it");
                continue;
            }
        } else {
            // A CRL without nextUpdate never passes here.
            if (!X509_CRL_get0_nextUpdate(x)) {
                passOver(candidate, u"it has no nextUpdate");
                continue;
            }
            if (time > candidate.GetNextUpdate()) {
                passOver(candidate, u"its nextUpdate is before the time checked");
                continue;
            }
        }
        const int64_t thisUpdate = candidate.GetThisUpdate();
        if (thisUpdate == notBefore) {
            passOver(candidate, u"issued in the same second as the certificate's notBefore, so "
                                u"it need not know the certificate");
            continue;
        }
        if (thisUpdate < notBefore) {
            passOver(candidate, u"issued before the certificate's notBefore");
            continue;
        }
        if (thisUpdate > notAfter) {
            passOver(candidate, u"issued after the certificate's notAfter");
            continue;
        }
        return new X509Crl(candidate);
    }
    return nullptr;
}

DostelLib::OcspResponse* X509Chain::FindOcspResponse(const X509Certificate& cert,
                                                     const X509Certificate& issuer,
                                                     const X509Store* store) const
{
    Logger* log = m_pLogger.get();
    if (!cert.GetX509())
        ThrowLogged(log, u"FindOcspResponse: Bad parameter - cert.GetX509() is null",
                    CryptException::kErrBadParameter, u"cert.GetX509()=NULL");
    if (!issuer.GetX509())
        ThrowLogged(log, u"FindOcspResponse: Bad parameter - issuer.GetX509() is null",
                    CryptException::kErrBadParameter, u"issuer.GetX509()=NULL");
    if (!store)
        ThrowLogged(log, u"FindOcspResponse: Bad parameter - pStore is null",
                    CryptException::kErrBadParameter, u"pStore=NULL");
    const DostelLib::OcspVector<DostelLib::OcspResponse> responses = store->GetOcspResponses();
    if (responses.GetSize() == 0) {
        if (log->IsWarningEnabled())
            log->Warning(u"FindOcspResponse: No OCSP response in extra store.");
        return nullptr;
    }
    // A single response that cannot be compared (a digest OpenSSL does
    // not know, a CertID that cannot be made) is logged and passed over,
    // never the end of the search: anyone can add such an answer to a
    // signature, and it must not hide a later one about the certificate.
    CertIds ids(cert.GetX509(), issuer.GetX509(), log);
    for (size_t r = 0; r < responses.GetSize(); ++r) {
        const DostelLib::OcspResponse& response = responses.GetAt(r);
        // Unsuccessful answers carry no basic response and decide nothing.
        if (response.GetStatus() != DostelLib::OcspResponse::ocspRespStatusSuccessful ||
            response.Encode().GetSize() == 0)
            continue;
        DecodedBasic basic = TryDecodeBasic(response);
        if (!basic)
            ThrowLogged(log, u"FindOcspResponse: Error d2i_OCSP_BASICRESP",
                        CryptException::kErrAsn1Decoding);
        if (MatchingSingle(basic.get(), ids, log) < 0)
            continue;
        VerifyStoredOcsp(basic.get(), issuer);
        return new DostelLib::OcspResponse(response);
    }
    ERR_clear_error();
    return nullptr;
}

// A stored response is judged at the chain's verification time, not now:
// its signature and the responder's chain to the trust store are checked
// with that time, and the time window is left to VerifyCertOcspResponse.
// The issuer, already chained to the trust store by OpenSSL, goes among the
// CA certificates, so a delegated responder certified by an intermediate
// that the response does not carry still chains.
void X509Chain::VerifyStoredOcsp(OCSP_BASICRESP* basic, const X509Certificate& issuer) const
{
    Logger* log = m_pLogger.get();
    std::unique_ptr<X509_STORE, StoreFree> trust(X509_STORE_new());
    if (!trust)
        ThrowLogged(log, u"FindOcspResponse: X509_STORE_new() failed.",
                    CryptException::kErrInternal, u"pStore=NULL");
    DostelLib::OcspVector<DostelLib::OcspCertificate> anchors;
    LoadCertificatesFromTrustStore(anchors);
    for (size_t i = 0; i < anchors.GetSize(); ++i) {
        if (X509_STORE_add_cert(trust.get(), anchors.GetAt(i).GetX509()) != 1)
            ThrowLogged(log, u"FindOcspResponse: X509_STORE_add_cert() failed.",
                        CryptException::kErrInternal, u"X509_STORE_add_cert()");
    }
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(trust.get()),
                               static_cast<time_t>(m_nVerifyTime));
    STACK_OF(X509)* extra = sk_X509_new_null();
    if (!extra || !sk_X509_push(extra, issuer.GetX509())) {
        sk_X509_free(extra);
        ThrowLogged(log, u"FindOcspResponse: sk_X509_push() failed.", CryptException::kErrInternal,
                    u"sk_X509_push()");
    }
    ERR_clear_error();
    const int ok = OCSP_basic_verify(basic, extra, trust.get(), 0);
    sk_X509_free(extra);  // the certificate stays the issuer object's
    if (ok <= 0) {
        log->LogOpenSslErrors("FindOcspResponse: OCSP_basic_verify() failed.");
        DostelLib::OcspException::Throw(DostelLib::OcspException::kErrResponseVerification,
                                        nullptr);
    }
}

void X509Chain::LoadCertificatesFromTrustStore(
    DostelLib::OcspVector<DostelLib::OcspCertificate>& out) const
{
    const X509Store* store = m_policy ? m_policy->GetTrustStore() : nullptr;
    if (!store)
        return;
    const tarnstd::TarnVector<X509Certificate> certs = store->GetCertificates();
    for (size_t i = 0; i < certs.GetSize(); ++i) {
        if (!certs[i].GetX509())
            ThrowLogged(m_pLogger.get(), u"LoadCertificatesFromTrustStore: px509 is null",
                        CryptException::kErrInternal, u"px509=NULL");
        out.Add(DostelLib::OcspCertificate(certs[i].GetX509()));
    }
}

const X509Certificate* X509Chain::IssuerInPath(const X509Certificate& cert) const
{
    for (size_t i = 0; i < m_vElements.GetSize(); ++i) {
        if (m_vElements[i].GetCertificate()->Equals(cert)) {
            if (i + 1 < m_vElements.GetSize())
                return m_vElements[i + 1].GetCertificate();
            return cert.IsSelfSigned() ? m_vElements[i].GetCertificate() : nullptr;
        }
    }
    return nullptr;
}

void X509Chain::VerifyCertCrl(const X509Certificate* cert, const X509Crl& crl, int64_t time,
                              const CautionPeriod& caution)
{
    Logger* log = m_pLogger.get();
    const int64_t thisUpdate = crl.GetThisUpdate();
    if (thisUpdate < cert->GetNotBefore())
        ThrowLogged(log, u"VerifyCertCrl: crl.GetThisUpdate() < cert->GetNotBefore()",
                    kErrRevocationDataNotTimeValid);
    if (thisUpdate == cert->GetNotBefore() || thisUpdate > cert->GetNotAfter())
        ThrowLogged(log, u"VerifyCertCrl: Incomplete automatic verification.",
                    kErrNoRevocationData);
    X509CrlItem item;
    if (crl.GetCrlItem(*cert, item)) {
        if (time >= item.GetRevocationTime())
            ThrowLogged(log, u"VerifyCertCrl: CRL certificate status revoked.", kErrRevoked);
        return;  // revoked only after the time of the check
    }
    const int64_t nextUpdate = X509_CRL_get0_nextUpdate(crl.GetX509Crl()) ? crl.GetNextUpdate() : 0;
    CheckCoverage(log, *m_policy, time, caution, thisUpdate, nextUpdate,
                  u"VerifyCertCrl: Incomplete verification (waiting for a new CRL).");
}

void X509Chain::VerifyCertOcspResponse(const X509Certificate* cert,
                                       const DostelLib::OcspResponse& response, int64_t time,
                                       const CautionPeriod& caution)
{
    Logger* log = m_pLogger.get();
    const DostelLib::OcspVector<DostelLib::OcspSingleResponse>& singles =
        response.GetSingleResponses();
    if (singles.GetSize() == 0)
        ThrowLogged(log, u"VerifyCertOcspResponse: No single response found.",
                    CryptException::kErrBadParameter, u"ocsp.GetSingleResponses() is empty");
    // A response may answer for several certificates: judge the single
    // response about this one, whatever digest its CertID uses.
    size_t index = 0;
    if (singles.GetSize() > 1) {
        DecodedBasic basic = DecodeBasic(response);
        const X509Certificate* issuer = IssuerInPath(*cert);
        int match = -1;
        if (basic && issuer && issuer->GetX509()) {
            CertIds ids(cert->GetX509(), issuer->GetX509());
            match = MatchingSingle(basic.get(), ids);
        }
        ERR_clear_error();
        if (match < 0 || static_cast<size_t>(match) >= singles.GetSize())
            ThrowLogged(log, u"VerifyCertOcspResponse: Single responses occurs more than once.",
                        CryptException::kErrInternal, u"ocsp.GetSingleResponses().GetSize()>1");
        index = static_cast<size_t>(match);
    }
    const DostelLib::OcspSingleResponse& single = singles.GetAt(index);
    if (response.GetProducedAt() < cert->GetNotBefore()) {
        if (log->IsErrorEnabled())
            log->Error(u"VerifyCertOcspResponse: ocsp.GetProducedAt() < cert->GetNotBefore()");
        DostelLib::OcspException::Throw(DostelLib::OcspException::kErrResponseNotTimeValid,
                                        nullptr);
    }
    const int64_t thisUpdate = single.GetThisUpdate();
    if (thisUpdate <= cert->GetNotBefore() || thisUpdate > cert->GetNotAfter())
        ThrowLogged(
            log,
            u"VerifyCertOcspResponse: Incomplete automatic verification. OCSP response not time "
            u"valid.",
            kErrNoRevocationData);
    const int status = static_cast<int>(single.GetCertificateStatus());
    if (status == 1) {
        if (time >= single.GetRevocationTime())
            ThrowLogged(log, u"VerifyCertOcspResponse: OCSP certificate status revoked.",
                        kErrRevoked);
        return;
    }
    if (status != 0)
        ThrowLogged(
            log,
            u"VerifyCertOcspResponse: Incomplete automatic verification. OCSP certificate status "
            u"unknown.",
            kErrNoRevocationData);
    const int32_t freshness = m_policy->GetMaxOcspFreshness();
    if (freshness > 0) {
        if (thisUpdate < time - freshness)
            ThrowLogged(log,
                        u"VerifyCertOcspResponse: Incomplete verification (OCSP response is not "
                        u"fresh).",
                        kErrNoRevocationData);
        return;
    }
    CheckCoverage(log, *m_policy, time, caution, thisUpdate, single.GetNextUpdate(),
                  u"VerifyCertOcspResponse: Incomplete verification (waiting for a new OCSP "
                  u"response).");
}

}  // namespace VelcorLib
