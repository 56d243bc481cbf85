// X509Certificate: the checks that judge a loaded certificate (validity,
// signature, chain, qualified status, issuer, classes and names).
#include <velcor/X509Certificate.h>

#include <velcor/CryptException.h>
#include <velcor/TarnExceptionStore.h>
#include <velcor/ValidationDataStore.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509MemoryStore.h>

#include <dostel/OcspResponse.h>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chain_build_ctx.h"
#include "exception_wrapper.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"
#include "throw_logged.h"
#include "validity_period.h"

namespace VelcorLib {

namespace {

constexpr const char* kQcComplianceOid = "0.4.0.1862.1.1";
// The flags of the issuer text the classifications read.
constexpr int kClassNameFlags = 0x1010008;

int64_t NowIfZero(int64_t time)
{
    return time != 0 ? time : static_cast<int64_t>(std::time(nullptr));
}

bool Contains(const tarnstd::TarnStringW& text, const char16_t* part)
{
    return std::u16string(text.c_str()).find(part) != std::u16string::npos;
}

// Keeps the failure of the first step (time and issuer signature) and
// runs the chain step even after it; that failure outranks the chain's.
void RunChecks(const std::function<void()>& timeAndIssuer, bool withChain,
               const std::function<void()>& chainStep)
{
    TarnExceptionStore failures;
    try {
        timeAndIssuer();
    } catch (...) {
        KeepFirstFailure(failures);
        if (failures.IsEmpty())
            throw;  // of a kind that cannot be kept
    }
    if (withChain) {
        try {
            chainStep();
        } catch (...) {
            failures.ReThrow();
            throw;
        }
    }
    failures.ReThrow();
}

// Hands a chain to the caller when the scope ends, built or not; the
// caller then owns it. With `policy` the chain borrows that policy from
// then on.
class HandOut
{
public:
    HandOut(std::unique_ptr<X509Chain>& chain, X509Chain** out,
            const X509ChainPolicy* policy = nullptr)
        : m_chain(chain), m_out(out), m_policy(policy)
    {}
    ~HandOut()
    {
        if (!m_out)
            return;
        if (m_policy)
            m_chain->SetPolicy(m_policy);
        *m_out = m_chain.release();
    }
    HandOut(const HandOut&) = delete;
    HandOut& operator=(const HandOut&) = delete;

private:
    std::unique_ptr<X509Chain>& m_chain;
    X509Chain** m_out;
    const X509ChainPolicy* m_policy;
};

struct NameFree
{
    void operator()(X509_NAME* n) const noexcept { X509_NAME_free(n); }
};

}  // namespace

// ---- time and signature -------------------------------------------------------

int X509Certificate::CheckTimeValidity(x509_st* cert, const int64_t& time)
{
    if (!cert)
        return -1;
    // Both bounds belong to the period; a time that cannot be read must
    // not pass for one inside it.
    return ValidityPeriodPosition(cert, static_cast<time_t>(time));
}

void X509Certificate::CheckTimeValidityThrow(x509_st* cert, const int64_t& time) const
{
    Logger* log = m_pLogger.get();
    if (!cert)
        ThrowLogged(log, u"CheckTimeValidityThrow: cert is NULL.", CryptException::kErrBadParameter,
                    u"cert=NULL");
    const int validity = CheckTimeValidity(cert, time);
    if (validity < 0)
        ThrowLogged(log, u"Verify: Certificate is not yet valid.", kErrNotTimeValid);
    if (validity > 0)
        ThrowLogged(log, u"Verify: Certificate has expired.", kErrNotTimeValid);
}

void X509Certificate::VerifySignature(evp_pkey_st* key, int freeKey) const
{
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> owned(freeKey == 1 ? key : nullptr,
                                                         EVP_PKEY_free);
    Logger* log = m_pLogger.get();
    if (!key)
        ThrowLogged(log, u"Verify: X509_get_pubkey() failed.", CryptException::kErrAsn1Decoding);
    if (!m_pX509)
        ThrowLogged(log, u"Verify: m_pX509 is NULL", CryptException::kErrInternal,
                    u"GetX509()=NULL");
    ERR_clear_error();
    if (X509_verify(m_pX509, key) != 1) {
        log->LogOpenSslErrors("Verify: X509_verify() failed.");
        ERR_clear_error();
        CryptException::Throw(kErrCertSignature, tarnstd::TarnStringW());
    }
}

// ---- Verify -------------------------------------------------------------------

void X509Certificate::Verify(cptVerifyOption option, const int64_t& time, X509Certificate* issuer,
                             X509ChainPolicy* policy, X509Chain** chain) const
{
    const int64_t checkTime = VerifyPrologue(option, time, chain);
    RunChecks([&] { CheckTimeAndIssuer(option, checkTime, issuer); }, option == cptVerifyChain,
              [&] {
                  if (!policy)
                      ThrowLogged(m_pLogger.get(), u"Verify: Chain policy not set.",
                                  CryptException::kErrBadParameter, u"pChainPolicy=NULL");
                  std::unique_ptr<X509Chain> built(new X509Chain(policy));
                  HandOut hand(built, chain);
                  built->Build(this, checkTime);
              });
}

void X509Certificate::Verify(cptVerifyOption option, const int64_t& time,
                             const X509ChainPolicy* policy, ValidationDataStore* store,
                             const X509Certificate* issuer, X509Chain** chain) const
{
    const int64_t checkTime = VerifyPrologue(option, time, chain);
    RunChecks([&] { CheckTimeAndIssuer(option, checkTime, issuer); }, option == cptVerifyChain,
              [&] { BuildWithProofOfExistence(checkTime, policy, store, chain); });
}

int64_t X509Certificate::VerifyPrologue(cptVerifyOption option, const int64_t& time,
                                        X509Chain** chain) const
{
    Logger* log = m_pLogger.get();
    if (log->IsInfoEnabled())
        log->InfoF(u"Verify(VerifyOption:%d)", static_cast<int>(option));
    if (chain)
        *chain = nullptr;
    // Signing and verification call this on the signer's certificate: an
    // empty object must not pass as a verified one.
    if (!m_pX509)
        ThrowLogged(log, u"Verify: m_pX509 is NULL", CryptException::kErrInternal,
                    u"GetX509()=NULL");
    return NowIfZero(time);
}

void X509Certificate::CheckTimeAndIssuer(cptVerifyOption option, int64_t checkTime,
                                         const X509Certificate* issuer) const
{
    CheckTimeValidityThrow(m_pX509, checkTime);
    if (option != cptVerifyWithIssuer)
        return;
    if (!issuer)
        ThrowLogged(m_pLogger.get(), u"Verify: Issuer certificate not set.",
                    CryptException::kErrBadParameter, u"pIssuer=NULL");
    VerifySignature(issuer->GetX509() ? X509_get_pubkey(issuer->GetX509()) : nullptr, 1);
}

// The chain works on a copy of the policy whose extra store holds the
// store's certificates, CRLs and OCSP responses; a chain handed out borrows
// the caller's policy, since the copy ends with this call.
void X509Certificate::BuildWithProofOfExistence(int64_t checkTime, const X509ChainPolicy* policy,
                                                ValidationDataStore* store, X509Chain** chain) const
{
    Logger* log = m_pLogger.get();
    if (!policy)
        ThrowLogged(log, u"Verify: Chain policy not set.", CryptException::kErrBadParameter,
                    u"pChainPolicy=NULL");
    const bool useStore = X509ChainPolicy::UseValidationDataStore(policy->GetChainBuildMode()) != 0;
    if (useStore && !store)
        ThrowLogged(
            log,
            u"Verify: ChainBuildMode = cptChainBuildSuppliedValData but ValidationStore is not set",
            CryptException::kErrBadParameter,
            u"GetChainBuildMode() & X509ChainPolicy::cptChainBuildSuppliedValData && pStore == "
            u"NULL");
    X509ChainPolicy copy(*policy);
    X509MemoryStore extra;
    if (useStore) {
        store->AddCertificate(this, checkTime);
        const tarnstd::TarnVector<ValidationDataPOEItem>& certs = store->GetCertificates();
        for (size_t i = 0; i < certs.GetSize(); ++i) {
            const X509Certificate* c = certs[i].GetCertificate();
            if (!c || !c->GetX509())
                ThrowLogged(
                    log, u"Verify: crlNext.GetCertificate()->GetX509() is NULL",
                    CryptException::kErrInternal,
                    u"certNext.GetCertificate()=NULL or certNext.GetCertificate()->GetX509()=NULL");
            extra.AddCertificate(*c);
        }
        const tarnstd::TarnVector<ValidationDataPOEItem>& crls = store->GetCrls();
        for (size_t i = 0; i < crls.GetSize(); ++i) {
            const X509Crl* crl = crls[i].GetCrl();
            if (!crl || !crl->GetX509Crl())
                ThrowLogged(log, u"Verify: crlNext.GetCrl()->GetX509Crl() is NULL",
                            CryptException::kErrInternal,
                            u"crlNext.GetCrl()=NULL or crlNext.GetCrl()->GetX509Crl()=NULL");
            extra.AddCrl(*crl);
        }
        const tarnstd::TarnVector<ValidationDataPOEItem>& responses = store->GetOcsps();
        for (size_t i = 0; i < responses.GetSize(); ++i) {
            const DostelLib::OcspResponse* response = responses[i].GetOcsp();
            if (!response)
                ThrowLogged(log, u"Verify: ocspNext.GetOcsp() is NULL",
                            CryptException::kErrInternal, u"ocspNext.GetOcsp()=NULL");
            extra.AddOcspResponse(*response);
        }
        copy.SetExtraStore(&extra);
    }
    std::unique_ptr<X509Chain> built(new X509Chain(&copy));
    HandOut hand(built, chain, policy);
    built->BuildWithPOE(this, checkTime, store);
}

// ---- qualified status and issuer ---------------------------------------------------

int X509Certificate::HasQualifiedQcStatement() const
{
    if (!m_pX509) {
        if (m_pLogger->IsDebugEnabled())
            m_pLogger->Debug(u"HasQualifiedQcStatement - m_pX509 == NULL.");
        return 0;
    }
    for (size_t i = 0; i < m_vQCStatements.GetSize(); ++i) {
        if (std::strcmp(m_vQCStatements[i].GetStatementId().c_str(), kQcComplianceOid) == 0)
            return 1;
    }
    return 0;
}

int X509Certificate::IsQualified(const int64_t& time, X509Store* trustStore,
                                 X509Store* extraStore) const
{
    if (!HasQualifiedQcStatement()) {
        if (m_pLogger->IsDebugEnabled())
            m_pLogger->Debug(u"IsQualified - Does not contain esi4-qcStatement-1.");
        return 0;
    }
    try {
        X509ChainPolicy policy;
        policy.SetTrustStore(trustStore);
        if (extraStore)
            policy.SetExtraStore(extraStore);
        X509Chain chain(&policy);
        chain.BuildPath(this, time);
        return 1;
    } catch (...) {
        // Any failure of the path search means "no qualified path".
        return 0;
    }
}

// A path search with only the issuer trusted would fail for every issuer
// that is not a root (OpenSSL wants a self-signed anchor) and for every CA
// under the default signing purpose, so the question "did this issuer
// issue it" is answered directly.
int X509Certificate::IsIssuerCert(const X509Certificate& issuer, const int64_t& time) const
{
    Logger* log = m_pLogger.get();
    if (!m_pX509)
        ThrowLogged(log, u"IsIssuerCert: GetX509() is NULL", CryptException::kErrInternal,
                    u"GetX509()=NULL");
    X509* issuerCert = issuer.GetX509();
    if (!issuerCert)
        ThrowLogged(log, u"IsIssuerCert: cert.GetX509() is NULL", CryptException::kErrBadParameter,
                    u"cert.GetX509()=NULL");
    const int64_t at = NowIfZero(time);
    int result = 0;
    if (X509_check_issued(issuerCert, m_pX509) == X509_V_OK &&
        X509_verify(m_pX509, X509_get0_pubkey(issuerCert)) == 1 &&
        CheckTimeValidity(m_pX509, at) == 0 && CheckTimeValidity(issuerCert, at) == 0)
        result = 1;
    ERR_clear_error();
    return result;
}

// ---- classes ------------------------------------------------------------------

int X509Certificate::IsPseudonymous() const
{
    if (!m_pX509)
        return 0;
    std::u16string cn(m_SubjectName.GetCommonName().c_str());
    for (char16_t& c : cn) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    if (cn.find(u"pseudonym") != std::u16string::npos)
        return 1;
    return m_SubjectName.GetPseudonym().length() != 0 ? 1 : 0;
}

int X509Certificate::IsTarn() const
{
    if (!m_pX509)
        return 0;
    return Contains(GetIssuerStringX500(kClassNameFlags), u"Tarn") ? 1 : 0;
}

int X509Certificate::IsTarnStandard() const
{
    if (!IsTarn())
        return 0;
    const tarnstd::TarnStringW issuer = GetIssuerStringX500(kClassNameFlags);
    return Contains(issuer, u"tandard") || Contains(issuer, u"Public") ? 1 : 0;
}

int X509Certificate::Compare(cptCompareOption option, const X509Certificate& other) const
{
    X509* a = m_pX509;
    X509* b = other.m_pX509;
    if (!a || !b)
        return 0;
    switch (option) {
    case cptCompareSubject:
        return X509_subject_name_cmp(a, b) == 0 ? 1 : 0;
    case cptCompareIssuer:
        return X509_issuer_name_cmp(a, b) == 0 ? 1 : 0;
    case cptCompareIssuerAndSerial:
        return X509_issuer_and_serial_cmp(a, b) == 0 ? 1 : 0;
    case cptCompareCertificateClass: {
        const bool aK = IsTarnKindels() != 0;
        const bool aQ = HasQualifiedQcStatement() != 0;
        const bool bK = other.IsTarnKindels() != 0;
        const bool bQ = other.HasQualifiedQcStatement() != 0;
        if (aK && aQ)
            return bK && bQ ? 1 : 0;
        if (aQ)
            return bQ ? 1 : 0;
        if (aK)
            return bK && !bQ ? 1 : 0;
        if (IsTarnStandard())
            return other.IsTarnStandard() ? 1 : 0;
        return !bK && !bQ ? 1 : 0;
    }
    case cptCompareKindelId:
        return IsTarnKindels() && other.IsTarnKindels() && m_aTarnKindelId == other.m_aTarnKindelId
                   ? 1
                   : 0;
    default:
        return 0;
    }
}

// ---- names --------------------------------------------------------------------

bool X509Certificate::VerifyDN(const std::vector<std::pair<std::string, std::string>>& entries,
                               DNSource source) const
{
    if (entries.empty())
        return true;
    if (source != DNIssuer && source != DNSubject)
        return false;  // no name: none of the entries can be found
    Logger* log = m_pLogger.get();
    const tarnstd::TarnArray<unsigned char>& der = source == DNIssuer ? m_aIssuer : m_aSubject;
    const unsigned char* p = der.GetData();
    std::unique_ptr<X509_NAME, NameFree> name(
        p ? d2i_X509_NAME(nullptr, &p, static_cast<long>(der.GetSize())) : nullptr);
    if (!name)
        ThrowLogged(log, u"VerifyDN: d2i_X509_NAME() failed.", CryptException::kErrInternal,
                    u"x509Name == NULL.");
    std::vector<std::pair<std::string, std::string>> found;
    for (int i = 0; i < X509_NAME_entry_count(name.get()); ++i) {
        X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), i);
        if (!entry)
            ThrowLogged(log, u"VerifyDN: X509_NAME_get_entry() failed.",
                        CryptException::kErrInternal, u"pSubjectEntry == NULL.");
        const ASN1_OBJECT* oid = X509_NAME_ENTRY_get_object(entry);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        if (!oid || !value)
            ThrowLogged(log, u"VerifyDN: entry without OID or value.", CryptException::kErrInternal,
                        u"!pSubjectEntryOID || !pSubjectEntryValue");
        char oidText[1024];
        if (OBJ_obj2txt(oidText, sizeof oidText, oid, 1) <= 0)
            ThrowLogged(log, u"VerifyDN: OBJ_obj2txt() failed.", CryptException::kErrInternal,
                        u"OBJ_obj2txt(pcOID, iOIDSize, pSubjectEntryOID, 1) == 0");
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, value);
        if (length < 0 || !utf8)
            ThrowLogged(log, u"VerifyDN: ASN1_STRING_to_UTF8() failed.",
                        CryptException::kErrInternal,
                        u"ASN1_STRING_to_UTF8(&pucValueUTF8, pSubjectEntryValue) == 0");
        std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
        OPENSSL_free(utf8);
        found.emplace_back(oidText, std::move(text));
    }
    for (const auto& wanted : entries) {
        if (std::find(found.begin(), found.end(), wanted) == found.end())
            return false;
    }
    return true;
}

}  // namespace VelcorLib
