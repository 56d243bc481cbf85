// CAdES baseline verification with proof of existence (ETSI EN 319 102-1
// §5.6.2 in the verifier's terms): every item enters the store with the
// verification time, archive time stamps (newest first) and then the
// signature time stamps (newest first) lower the times of what they
// cover, and the signer's certificate is verified at the time the store
// finally gives the signature value.
#include <velcor/CryptHash.h>
#include <velcor/CryptUtils.h>
#include <velcor/SignaturePolicy.h>
#include <velcor/SignaturePolicyVerifier.h>
#include <velcor/SignedCades2.h>
#include <velcor/TarnExceptionStore.h>
#include <velcor/TimeStampException.h>
#include <velcor/ValidationDataStore.h>
#include <velcor/VerificationData.h>
#include <velcor/VerifierCades.h>
#include <velcor/VerifierTimeStamp.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>

#include <dostel/OcspException.h>
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "archive_time_stamp.h"
#include "decode_scope.h"
#include "exception_wrapper.h"
#include "policy_chain_conditions.h"
#include "signed_cades_util.h"
#include "support/logger.h"
#include "support/text.h"
#include "token_scratch_verify.h"

namespace VelcorLib {

namespace {

using cades::Fail;

// Set on the working copy of the chain policy when the signed content is itself a TSTInfo, so that
// the signer is then judged as a time stamping certificate whatever purpose the host's policy
// carries.
constexpr int kPurposeTimeStampSign = 9;  // RFC 3161 §2.3
// Shares the bit mask m_nVerifyInfo with the cades::kVerified* flags, so it must not overlap any
// of them. It is set only when each archive time stamp held; a failed one leaves it clear without
// ending the verification.
constexpr uint32_t kVerifiedArchiveTimeStamps = 0x20;

// The verification changes the purpose of the policy it works with, and the host's policy is
// const, so it works on a copy. Null gives a default policy, which means the result is never null.
std::unique_ptr<X509ChainPolicy> CopyOf(const X509ChainPolicy* host)
{
    if (!host)
        return std::unique_ptr<X509ChainPolicy>(new X509ChainPolicy());
    // Asked before the plain copy: copying an X509ChainPolicyTL through its base would slice off
    // what the derived class adds. A further derived policy class needs a branch of its own here,
    // or it is copied as a plain X509ChainPolicy.
    if (const auto* tl = dynamic_cast<const X509ChainPolicyTL*>(host))
        return std::unique_ptr<X509ChainPolicy>(new X509ChainPolicyTL(*tl));
    return std::unique_ptr<X509ChainPolicy>(new X509ChainPolicy(*host));
}

bool UsesStore(const X509ChainPolicy* policy)
{
    // No policy counts as not using the store, so a run without one works on a private store.
    return policy && X509ChainPolicy::UseValidationDataStore(policy->GetChainBuildMode());
}

// The record's setters are not public: hosts read records, the
// verification writes them.
struct RecordWriter : TimeStampVerificationData
{
    // The setter is named through the derived class, which is what access to a protected member
    // demands, but the resulting member pointer belongs to the base. It can therefore be applied
    // to a plain TimeStampVerificationData, and no record has to be a RecordWriter.
    static void Keep(TimeStampVerificationData& record, const tarnstd::TarnException& failure)
    {
        (record.*&RecordWriter::SetException)(&failure);
    }
    // Checked says only that a verdict exists, not that it was good: a failed record is checked
    // too and differs from a passed one by its exception.
    static void Judged(TimeStampVerificationData& record)
    {
        (record.*&RecordWriter::SetChecked)(1);
    }
};

// The archive time stamps oldest first (ties keep attribute order): record
// i belongs to the i-th of them.
std::vector<size_t> OldestFirst(const tarnstd::TarnVector<TimeStampAttribute>& stamps)
{
    // Indexes are sorted instead of the stamps, which are const and keep their attribute order.
    // With times 30, 10, 10 the result is 1, 2, 0: the two equal stamps stay in the order in which
    // the signature carries them.
    std::vector<size_t> order(stamps.GetSize());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return TimeStampAttribute::CompareByTime(&stamps[a], &stamps[b]) < 0;
    });
    return order;
}

// One record per archive time stamp, each holding its token and nothing
// judged yet.
tarnstd::TarnVector<TimeStampVerificationData>*
UnjudgedRecords(const tarnstd::TarnVector<TimeStampAttribute>& stamps)
{
    // Held by a unique_ptr while it grows, so an exception from Add or SetTimeStamp does not leak
    // the list. The caller takes ownership of the released pointer.
    std::unique_ptr<tarnstd::TarnVector<TimeStampVerificationData>> records(
        new tarnstd::TarnVector<TimeStampVerificationData>());
    for (size_t i : OldestFirst(stamps)) {
        records->Add(TimeStampVerificationData());
        (*records)[records->GetSize() - 1].SetTimeStamp(&stamps[i].GetTimeStamp());
    }
    return records.release();
}

// Zero stands for "no time known", both when the store has no entry and when the entry itself is
// zero. Callers rely on this single value, so a time of 0 cannot be used as a real proof of
// existence.
int64_t PoeOrZero(int found, int64_t poe)
{
    return found ? poe : 0;
}

// A token over `data` under `verifier` with its chain built over `store`.
// `chain` receives the chain whenever one was built.
void VerifyTokenOver(const MirvanLib::TspTimeStamp& token,
                     const tarnstd::TarnArray<unsigned char>& data, const VerifierCades& verifier,
                     ValidationDataStore* store, X509Chain** chain)
{
    VerifyTokenOverStoreItems(token, data, verifier, store, chain);
}

}  // namespace

// ---- SignedCades2 ------------------------------------------------------------

void SignedCades2::Verify(const VerifierCades& verifier, ValidationDataStore* store,
                          cptCadesType type)
{
    m_pCades2Logger->InfoF(u"Verify(VerifyOption:%d)",
                           static_cast<int>(verifier.GetVerifyOption()));
    // A missing CMS and an empty signer list are told apart by their error codes. Without the
    // second check the loop would run zero times and a signature without signers would pass.
    if (!m_pCms)
        Fail(m_pCades2Logger, cades::kErrNotPresent, u"Verify: CMS not present - m_pCms is null");
    if (GetSignerInfoCount() == 0)
        Fail(m_pCades2Logger, cades::kErrNoSigner, u"Verify: Signer is not present.");
    // The first signer that fails throws out of the loop, so the signers after it are not verified
    // in this call and their results are not refreshed.
    for (size_t i = 0; i < GetSignerInfoCount(); ++i)
        GetSignerInfo(i)->Verify(verifier, store, type);
}

// One digest serves all the signers, and each of them takes it as made with its own hash algorithm
// (see m_nHashAlgorithm in VerifyArchiveTimeStamp). The caller has to supply a digest that fits
// each signer.
void SignedCades2::VerifyDigest(const tarnstd::TarnArray<unsigned char>& digest,
                                const VerifierCades& verifier, ValidationDataStore* store,
                                cptCadesType type)
{
    m_pCades2Logger->InfoF(u"VerifyDigest(VerifyOption:%d)",
                           static_cast<int>(verifier.GetVerifyOption()));
    if (!m_pCms)
        Fail(m_pCades2Logger, cades::kErrNotPresent,
             u"VerifyDigest: CMS not present - m_pCms is null");
    if (GetSignerInfoCount() == 0)
        Fail(m_pCades2Logger, cades::kErrNoSigner, u"VerifyDigest: Signer is not present.");
    for (size_t i = 0; i < GetSignerInfoCount(); ++i)
        GetSignerInfo(i)->VerifyDigest(digest, verifier, store, type);
}

// The type of the last argument picks the overload: SignedCades::cptCadesType leads to the base
// class verification, which gets no store. None of the proof of existence steps in VerifyWithStore
// run on this path.
void SignedCades2::Verify(const VerifierCades& verifier, SignedCades::cptCadesType type)
{
    m_pCades2Logger->InfoF(u"Verify(VerifyOption:%d)",
                           static_cast<int>(verifier.GetVerifyOption()));
    if (!m_pCms)
        Fail(m_pCades2Logger, cades::kErrNotPresent, u"Verify: CMS not present - m_pCms is null");
    if (GetSignerInfoCount() == 0)
        Fail(m_pCades2Logger, cades::kErrNoSigner, u"Verify: Signer is not present.");
    for (size_t i = 0; i < GetSignerInfoCount(); ++i)
        GetSignerInfo(i)->Verify(verifier, type);
}

void SignedCades2::VerifyDigest(const VerifierCades& verifier,
                                const tarnstd::TarnArray<unsigned char>& digest,
                                SignedCades::cptCadesType type)
{
    m_pCades2Logger->InfoF(u"VerifyDigest(VerifyOption:%d)",
                           static_cast<int>(verifier.GetVerifyOption()));
    if (!m_pCms)
        Fail(m_pCades2Logger, cades::kErrNotPresent,
             u"VerifyDigest: CMS not present - m_pCms is null");
    if (GetSignerInfoCount() == 0)
        Fail(m_pCades2Logger, cades::kErrNoSigner, u"VerifyDigest: Signer is not present.");
    for (size_t i = 0; i < GetSignerInfoCount(); ++i)
        GetSignerInfo(i)->VerifyDigest(verifier, digest, type);
}

// Checks certificates only: neither the signature value nor any time stamp is verified here. A
// store that already holds a time for a signer's signature value still decides the time at which
// that signer's certificate is judged.
void SignedCades2::VerifySignerCertificate(const VerifierCades& verifier,
                                           ValidationDataStore* store)
{
    m_pCades2Logger->InfoF(u"VerifySignerCertificate(VerifyOption:%d)",
                           static_cast<int>(verifier.GetVerifyOption()));
    if (!m_pCms)
        Fail(m_pCades2Logger, cades::kErrNotPresent,
             u"VerifySignerCertificate: CMS not present - m_pCms is null");
    if (GetSignerInfoCount() == 0)
        Fail(m_pCades2Logger, cades::kErrNoSigner,
             u"VerifySignerCertificate: Signer is not present.");
    for (size_t i = 0; i < GetSignerInfoCount(); ++i)
        GetSignerInfo(i)->VerifySignerCertificate(verifier, store);
}

// ---- SignedCades2::SignerInfo --------------------------------------------------

void SignedCades2::SignerInfo::Verify(const VerifierCades& verifier, ValidationDataStore* store,
                                      cptCadesType type)
{
    m_pCades2Logger->Info(u"Verify()");
    if (!m_pSigner)
        Fail(m_pCades2Logger, cades::kErrNoSigner, u"Verify: Signer is not present.");
    // Detached content of zero length looks the same as content that was never set, so both are
    // refused. Attached content may be empty and goes on to the signature check.
    if (m_pOwner->IsDetached() && m_pOwner->GetContent().GetSize() == 0)
        Fail(m_pCades2Logger, cades::kErrNoContent,
             u"Verify: Signed content not set - m_aContent is empty");
    // The content is hashed inside the signature check with the signer's
    // own algorithm; the archive time stamps hash it with theirs.
    VerifyWithStore(nullptr, verifier, store, type);
}

void SignedCades2::SignerInfo::VerifyDigest(const tarnstd::TarnArray<unsigned char>& digest,
                                            const VerifierCades& verifier,
                                            ValidationDataStore* store, cptCadesType type)
{
    // Passed by address, so VerifyWithStore sees a non-null pointer even for an empty digest and
    // refuses it there. Null is reserved for Verify and means that the content has to be hashed.
    VerifyWithStore(&digest, verifier, store, type);
}

void SignedCades2::SignerInfo::Verify(const VerifierCades& verifier, SignedCades::cptCadesType type)
{
    // The qualified name is essential: the unqualified call would pick this overload again and
    // recurse without end.
    SignedCades::SignerInfo::Verify(verifier, type);
}

void SignedCades2::SignerInfo::VerifyDigest(const VerifierCades& verifier,
                                            const tarnstd::TarnArray<unsigned char>& digest,
                                            SignedCades::cptCadesType type)
{
    SignedCades::SignerInfo::VerifyDigest(verifier, digest, type);
}

// Returns the certificate the parse matched, else one from the items, else null; the caller
// decides whether null is a failure. The pointer is borrowed from m_certificate or from the item,
// so it carries no reference of its own.
const X509* SignedCades2::SignerInfo::FindSignerCertificate(
    const CMS_SignerInfo* signer, const tarnstd::TarnVector<ValidationDataPOEItem>& items)
{
    if (!signer)
        Fail(m_pCades2Logger, cades::kErrNoSigner,
             u"FindSignerCertificate: Signer is not present.");
    if (m_certificate.GetX509())
        return m_certificate.GetX509();
    const X509* found = nullptr;
    for (size_t i = 0; i < items.GetSize(); ++i) {
        const X509Certificate* cert = items[i].GetCertificate();
        // One item without a usable certificate ends the whole search, even when an earlier item
        // matched already.
        if (!cert || !cert->GetX509())
            Fail(m_pCades2Logger, CryptException::kErrBadParameter,
                 u"FindSignerCertificate: cert.GetX509()=NULL",
                 u"verifier.GetSignerCertificates().GetX509()==NULL");
        // Zero means that issuer and serial number, or the subject key identifier, agree with the
        // signer. The loop does not stop at a match, so with duplicates the last one is returned.
        // The casts serve an API that takes non-const pointers.
        if (CMS_SignerInfo_cert_cmp(const_cast<CMS_SignerInfo*>(signer),
                                    const_cast<X509*>(cert->GetX509())) == 0)
            found = cert->GetX509();
    }
    // Empties the queue so that nothing left by the comparisons is later read as the cause of some
    // other failure.
    ERR_clear_error();
    return found;
}

// Sources are tried in a fixed order: the certificate already attached to the signer, the one from
// the SignedData, the verifier's list, then the store. The last two are open only to certain chain
// build modes, so without a chain policy a signature must bring its own certificate.
const X509* SignedCades2::SignerInfo::LookUpSignerCertificate(const VerifierCades& verifier,
                                                              const ValidationDataStore* store,
                                                              const char16_t* notFound)
{
    // Once attached, a certificate is returned by each later call before the verifier or the store
    // is looked at. A second run with other certificates on offer therefore still uses the first
    // one.
    X509* held = nullptr;
    CMS_SignerInfo_get0_algs(m_pSigner, nullptr, &held, nullptr, nullptr);
    if (held)
        return held;
    // The SignedData certificate the parse matched with the signer.
    if (m_certificate.GetX509()) {
        CMS_SignerInfo_set1_signer_cert(m_pSigner, const_cast<X509*>(m_certificate.GetX509()));
        return m_certificate.GetX509();
    }
    const X509ChainPolicy* policy = verifier.GetChainPolicy();
    const int mode = policy ? static_cast<int>(policy->GetChainBuildMode()) : 0;
    const X509* found = nullptr;
    if (mode & X509ChainPolicy::cptChainBuildOnline)
        found = SignedCms::SignerInfo::FindSignerCertificate(m_pSigner,
                                                             &verifier.GetSignerCertificates());
    if (!found && store &&
        (mode &
         (X509ChainPolicy::cptChainBuildValData | X509ChainPolicy::cptChainBuildSuppliedValData)))
        found = FindSignerCertificate(m_pSigner, store->GetCertificates());
    if (!found)
        Fail(m_pCades2Logger, cades::kErrNoSignerCertificate, notFound);
    // OpenSSL takes its own reference here, so the returned pointer stays good for as long as the
    // signer holds it, whatever happens to the list or store it came from. VerifySignature is
    // later handed m_pSigner alone, so the certificate has to be attached before that.
    CMS_SignerInfo_set1_signer_cert(m_pSigner, const_cast<X509*>(found));
    return found;
}

// Links the signer OpenSSL parsed with its place in the byte level view of the same signature. The
// match is by pointer, so m_pSigner must belong to this very m_pCms, and both lists must keep the
// signers in the same order.
size_t SignedCades2::SignerInfo::SignerIndex() const
{
    STACK_OF(CMS_SignerInfo)* all =
        m_pCades2Owner->m_pCms ? CMS_get0_SignerInfos(m_pCades2Owner->m_pCms) : nullptr;
    for (int i = 0; all && i < sk_CMS_SignerInfo_num(all); ++i)
        if (sk_CMS_SignerInfo_value(all, i) == m_pSigner)
            return static_cast<size_t>(i);
    Fail(m_pCades2Logger, cades::kErrNoSigner, u"VerifyDigest: Signer is not present.");
}

// Runs in two stages. The first checks signature, attributes and time stamps and keeps its first
// failure; the second judges the certificate and the policy rules regardless, so the host gets a
// chain even for a broken signature. The kept failure is thrown at the end. The time stamps have
// to come first because they settle the time at which the certificate is judged.
void SignedCades2::SignerInfo::VerifyWithStore(const tarnstd::TarnArray<unsigned char>* digest,
                                               const VerifierCades& verifier,
                                               ValidationDataStore* callerStore, cptCadesType type)
{
    // Each archive time stamp's proof-of-existence update reads the
    // certificates the signature's decode holds already: they are lent, and
    // every chain shares one decode of each OCSP response.
    DecodeScope scope;
    for (size_t i = 0; i < m_pOwner->GetCertificates().GetSize(); ++i)
        DecodeScope::Offer(m_pOwner->GetCertificates()[i].GetX509());
    // A verifier time of 0 means the current time. It is read once, so that each item this run
    // puts into the store starts with the same time.
    const int64_t now =
        verifier.GetVerifyTime() != 0 ? verifier.GetVerifyTime() : CryptUtils::GetCurrentTimeUTC();
    if (m_pCades2Logger->IsInfoEnabled()) {
        const std::u16string when = FormatTime("%d.%m.%Y %H:%M:%S", &now, false);
        m_pCades2Logger->InfoF(
            u"VerifyDigest(Signer:%ls VerifyOption:%d VerifyTime: %ls)",
            m_certificate.GetX509() ? m_certificate.GetSubjectStringX500(0).c_str() : u"",
            static_cast<int>(verifier.GetVerifyOption()), when.c_str());
    }
    const X509ChainPolicy* hostPolicy = verifier.GetChainPolicy();
    // Refused before any result is reset, so a call with these bad arguments leaves the results of
    // an earlier run in place.
    if (verifier.GetVerifyOption() == VerifierCms::cptVerifyWholeChain && !hostPolicy)
        Fail(m_pCades2Logger, CryptException::kErrBadParameter,
             u"VerifyDigest: GetVerifyOption() == VerifierCades::cptVerifyWholeChain && "
             u"GetChainPolicy() == NULL",
             u"GetVerifyOption() == VerifierCades::cptVerifyWholeChain && GetChainPolicy() == "
             u"NULL");
    m_nVerifyInfo = 0;
    // cptCadesNone asks for the level the signature itself claims. The original `type` is still
    // needed below, where a level the caller named is treated more strictly than the signer's own.
    const cptCadesType asked = type == cptCadesNone ? m_eBaselineType : type;
    if (!m_pSigner)
        Fail(m_pCades2Logger, cades::kErrNoSigner, u"VerifyDigest: Signer is not present.");

    // Both tests rely on the enum rising with the level. For a signer with one archive and two
    // signature time stamps, asking for cptCadesLT gives archived false and stamped true: the
    // archive time stamp is neither put into the store nor verified.
    const bool archived = asked > cptCadesLT && m_vArchiveTimeStamps.GetSize() > 0;
    const bool stamped = asked > cptCadesB && m_vSignatureTimeStamps.GetSize() > 0;
    // Each result is deleted, set to null and only then made anew, so an allocation that throws
    // does not leave a dangling pointer to be deleted a second time. Pointers into an earlier
    // run's results are dead from here on.
    delete m_pVerificationData;
    m_pVerificationData = nullptr;
    m_pVerificationData = new VerificationData();
    delete m_pvArchiveVerificationData;
    m_pvArchiveVerificationData = nullptr;
    // Made ahead of the archive phase so that a failure before it still has records to be written
    // into. VerifyArchiveTimeStamps replaces them with new ones when it runs.
    if (archived)
        m_pvArchiveVerificationData = UnjudgedRecords(m_vArchiveTimeStamps);
    delete m_pTimeStampVerificationData;
    m_pTimeStampVerificationData = nullptr;
    if (stamped)
        m_pTimeStampVerificationData = new TimeStampVerificationData();
    m_pLoadedPolicy = nullptr;

    // The caller's store only when the chain is built from validation
    // data; otherwise nothing of this run may reach it.
    std::unique_ptr<ValidationDataStore> privateStore;
    ValidationDataStore* store = callerStore;
    if (!store || !UsesStore(hostPolicy)) {
        privateStore.reset(new ValidationDataStore());
        store = privateStore.get();
    }

    // Stands before the try block, so a missing certificate ends the run at once: without it there
    // is neither a signature to check nor a certificate to judge.
    const X509* cert = LookUpSignerCertificate(verifier, callerStore,
                                               u"VerifyDigest: Signer's certificate not found.");
    const X509Certificate certificate(cert);

    // Everything starts at `now` and is lowered by what the time stamps prove. With now = 1000, an
    // archive time stamp of 700 and a signature time stamp of 500, the signature value goes from
    // 1000 to 700 to 500, and the signer's certificate is judged at 500.
    store->AddHash(&m_aSignatureValue, now);
    store->AddCertificate(&certificate, now);
    // A time stamp without an entry would later be looked up in vain and be verified with a time
    // of 0, so those the asked level covers are entered before any check runs.
    if (asked > cptCadesB)
        for (size_t i = 0; i < m_vSignatureTimeStamps.GetSize(); ++i)
            store->AddSignatureTimeStamp(&m_vSignatureTimeStamps[i].GetTimeStamp(), now);
    if (asked > cptCadesLT)
        for (size_t i = 0; i < m_vArchiveTimeStamps.GetSize(); ++i)
            store->AddArchiveTimeStamp(&m_vArchiveTimeStamps[i].GetTimeStamp(), now);
    // The validation data carried in the signature counts only above level T, and only when the
    // chain is built from the store at all.
    if (asked > cptCadesT && UsesStore(hostPolicy)) {
        for (size_t i = 0; i < m_pOwner->GetCertificates().GetSize(); ++i)
            store->AddCertificate(&m_pOwner->GetCertificates()[i], now);
        for (size_t i = 0; i < m_pOwner->GetCrls().GetSize(); ++i)
            store->AddCrl(&m_pOwner->GetCrls()[i], now);
        for (size_t i = 0; i < m_pOwner->GetOcspResponses().GetSize(); ++i)
            store->AddOcsp(&m_pOwner->GetOcspResponses().GetAt(i), now);
    }

    // A time stamp token is verified by the same code as a signature. It differs in two ways: its
    // signature policy is not consulted, and its signer is judged for the time stamping purpose.
    // The null test guards strcmp, which may not be given a null pointer.
    const tarnstd::TarnString& contentType = m_pOwner->GetContentType();
    const bool token =
        contentType.c_str() && std::strcmp(contentType.c_str(), cades::kOidTstInfo) == 0;

    TarnExceptionStore kept;
    std::unique_ptr<PolicyChainConditions> conditions;
    const SignaturePolicy* policy = nullptr;
    try {
        // Thrown inside the try block, so an empty digest is kept like any other failure and the
        // certificate is still judged.
        if (digest && digest->GetSize() == 0)
            Fail(m_pCades2Logger, cades::kErrNoContent, u"VerifyDigest: Content hash is empty");
        if (digest)
            VerifySignature(m_pSigner, digest->GetData(),
                            static_cast<unsigned int>(digest->GetSize()));
        else
            VerifySignature(m_pSigner);
        // Each flag is set only after its step returned, so the mask shows how far the first stage
        // came. If the content type is wrong, kVerifiedSignature is set and the two after it are
        // not, though kVerifiedCertificate can still be added later.
        m_nVerifyInfo |= cades::kVerifiedSignature;
        VerifyContentType(m_strContentType);
        m_nVerifyInfo |= cades::kVerifiedContentType;
        VerifySigningCert(m_signingCertificate, cert);
        m_nVerifyInfo |= cades::kVerifiedSigningCert;
        // `policy` and `conditions` are set together here, and the second stage uses the policy's
        // chain conditions and rules only if both are present. A failure to load the policy is
        // kept, and the certificate is then judged under the host's policy.
        if (m_bPolicyId && verifier.GetCheckSignaturePolicy() && !token) {
            policy = LoadSignaturePolicy(verifier);
            m_pLoadedPolicy = policy;
            m_pVerificationData->SetSignaturePolicy(policy);
            X509ChainPolicy fallback;
            conditions.reset(new PolicyChainConditions(hostPolicy ? *hostPolicy : fallback, this,
                                                       policy->GetSignatureValidationPolicy()));
        }
        // A level the signer does not reach is a failure, never a pass
        // over checks that had nothing to run on. The signer's own level
        // is reached by definition (an archive time stamp makes LTA even
        // without a signature time stamp).
        if (asked > cptCadesLT && !archived)
            Fail(m_pCades2Logger, cades::kErrTypeInvalid, u"Verify: Signature type invalid.");
        // Archive time stamps first: the times they establish are in the
        // store when the signature time stamps are checked.
        if (archived &&
            VerifyArchiveTimeStamps(m_vArchiveTimeStamps, verifier, store, digest, &certificate))
            m_nVerifyInfo |= kVerifiedArchiveTimeStamps;
        // Comes after the archive time stamps so that their verdicts are recorded even when this
        // fails. A signer with archive but no signature time stamps passes here with cptCadesNone,
        // but fails when the caller names cptCadesT or higher.
        if (asked > cptCadesB && !stamped && type != cptCadesNone)
            Fail(m_pCades2Logger, cades::kErrTypeInvalid, u"Verify: Signature type invalid.");
        if (stamped) {
            VerifySignatureTimeStamps(m_vSignatureTimeStamps, verifier, store, &certificate);
            m_nVerifyInfo |= cades::kVerifiedTimeStamp;
        }
    } catch (...) {
        // The failure is held back so that the second stage can still run. What KeepFirstFailure
        // does not keep is passed on at once, as going on would lose it.
        KeepFirstFailure(kept);
        if (kept.IsEmpty())
            throw;
    }
    // A failure before the archive phase leaves the archive time stamps
    // unjudged: their records carry that failure as the reason, so none
    // reads as a passed one.
    if (m_pvArchiveVerificationData && !kept.IsEmpty() && kept.GetException()) {
        for (size_t i = 0; i < m_pvArchiveVerificationData->GetSize(); ++i) {
            TimeStampVerificationData& record = (*m_pvArchiveVerificationData)[i];
            // Records that were judged are left alone. If a signature time stamp fails after the
            // archive phase, the archive records keep their own verdicts and do not take over that
            // failure.
            if (!record.IsChecked() && !record.GetVerificationException())
                RecordWriter::Keep(record, *kept.GetException());
        }
    }

    try {
        std::unique_ptr<X509ChainPolicy> plain;
        X509ChainPolicy* chainPolicy = nullptr;
        // With a signature policy the chain is built under the conditions it sets, else under a
        // copy of the host's policy. The purpose set below can only fall on the copy, because a
        // token never gets `conditions`.
        if (conditions) {
            chainPolicy = &conditions->GetChainPolicy();
        } else {
            plain = CopyOf(hostPolicy);
            chainPolicy = plain.get();
        }
        if (token)
            chainPolicy->SetPurpose(kPurposeTimeStampSign);
        const VerifierCms::cptVerifyOption option = verifier.GetVerifyOption();
        // With any other option the certificate is not looked at, and kVerifiedCertificate stays
        // clear to show it.
        if (option == VerifierCms::cptVerifyCertificate ||
            option == VerifierCms::cptVerifyWholeChain) {
            // Must follow the time stamps: it asks the store for the time of the signature value,
            // which is `now` until a time stamp has lowered it.
            VerifyCertificate(certificate, option, store, chainPolicy);
            m_nVerifyInfo |= cades::kVerifiedCertificate;
        }
        if (policy && conditions) {
            // With option 0 the certificate step sets no time: the policy's
            // validity is then judged at the verification time.
            const int64_t* set = m_pVerificationData->GetVerifyTime();
            const int64_t at = set ? *set : now;
            SignaturePolicyVerifier rules(this, &policy->GetSignatureValidationPolicy(),
                                          verifier.GetSignaturePolicyOverrides());
            rules.VerifyFormat(policy);
            rules.VerifyTimeValidity(at);
            rules.VerifySignerRules(m_pCades2Owner);
            rules.VerifyVerifierRules();
            // The chain was set by the certificate step, and only if the whole chain was asked
            // for, so this rule has to come after it.
            rules.VerifyAlgorithmConstraints(m_pVerificationData->GetChain());
            rules.VerifyCommitmentRules();
        }
    } catch (...) {
        // The failure of the first stage takes precedence: if one was kept, it is thrown in place
        // of the one caught here. Only when nothing was kept does the second stage's own failure
        // go out.
        kept.ReThrow();
        throw;
    }
    kept.ReThrow();
}

void SignedCades2::SignerInfo::VerifySignerCertificate(const VerifierCades& verifier,
                                                       ValidationDataStore* store)
{
    const int64_t now =
        verifier.GetVerifyTime() != 0 ? verifier.GetVerifyTime() : CryptUtils::GetCurrentTimeUTC();
    if (m_pCades2Logger->IsInfoEnabled()) {
        const std::u16string when = FormatTime("%d.%m.%Y %H:%M:%S", &now, false);
        m_pCades2Logger->InfoF(
            u"VerifySignerCertificate(Signer:%ls VerifyOption:%d VerifyTime: %ls)",
            m_certificate.GetX509() ? m_certificate.GetSubjectStringX500(0).c_str() : u"",
            static_cast<int>(verifier.GetVerifyOption()), when.c_str());
    }
    delete m_pVerificationData;
    m_pVerificationData = nullptr;
    m_pVerificationData = new VerificationData();
    // Gives VerifyCertificate a time to fall back on when the store has no entry for the signature
    // value, which this method does not add itself.
    m_pVerificationData->SetVerifyTime(&now);
    if (!m_pSigner)
        Fail(m_pCades2Logger, cades::kErrNoSigner,
             u"VerifySignerCertificate: Signer is not present.");
    const X509* cert = LookUpSignerCertificate(
        verifier, store, u"VerifySignerCertificate: Signer's certificate not found.");
    const X509Certificate certificate(cert);
    // Without a store the certificate is checked at the verification
    // time, not at the "unknown" time of an empty store.
    std::unique_ptr<ValidationDataStore> privateStore;
    if (!store) {
        privateStore.reset(new ValidationDataStore());
        store = privateStore.get();
    }
    // The caller's store is written to here whatever the chain build mode, unlike in
    // VerifyWithStore, which turns to a private one when the mode does not use a store.
    store->AddCertificate(&certificate, now);
    const VerifierCms::cptVerifyOption option = verifier.GetVerifyOption();
    if (option == VerifierCms::cptVerifyCertificate || option == VerifierCms::cptVerifyWholeChain) {
        // A missing policy becomes a default one here, so the whole chain can be asked for without
        // the host setting any.
        std::unique_ptr<X509ChainPolicy> policy = CopyOf(verifier.GetChainPolicy());
        VerifyCertificate(certificate, option, store, policy.get());
    }
}

void SignedCades2::SignerInfo::VerifyCertificate(const X509Certificate& cert,
                                                 VerifierCms::cptVerifyOption option,
                                                 ValidationDataStore* store,
                                                 const X509ChainPolicy* policy)
{
    if (!m_pVerificationData)
        m_pVerificationData = new VerificationData();
    int64_t poe = 0;
    const int found = store ? store->GetPOEHash(&m_aSignatureValue, &poe) : 0;
    // Without an entry: the verification time already set, else the
    // current time.
    const int64_t* set = m_pVerificationData->GetVerifyTime();
    // The store's time wins, then the time set earlier, then the clock. With an entry of 500 and a
    // set time of 1000 the certificate is judged at 500; with no entry, or an entry of 0, at 1000.
    const int64_t time = PoeOrZero(found, poe) != 0 ? poe
                         : set                      ? *set
                                                    : CryptUtils::GetCurrentTimeUTC();
    if (option != VerifierCms::cptVerifyWholeChain) {
        // One certificate against its issuer, found among the SignedData's
        // certificates and the policy's stores.
        std::unique_ptr<X509ChainPolicy> copy = CopyOf(policy);
        SignedCms::SignerInfo::VerifyCertificate(cert.GetX509(), option, time, copy.get());
        return;
    }
    // Stored before the chain is built, so the host can see the time of a check that failed as
    // well.
    m_pVerificationData->SetVerifyTime(&time);
    X509Chain* built = nullptr;
    try {
        cert.Verify(X509Certificate::cptVerifyChain, time, policy, store, nullptr, &built);
    } catch (...) {
        // A chain that was built but did not hold is recorded too, so the host can look at it
        // after the failure. The unique_ptr frees the raw pointer on this path, as the one below
        // does after success.
        std::unique_ptr<X509Chain> hold(built);
        if (hold)
            m_pVerificationData->SetChain(hold.get());
        throw;
    }
    std::unique_ptr<X509Chain> hold(built);
    if (hold)
        m_pVerificationData->SetChain(hold.get());
}

// One good time stamp is enough: they are tried from newest to oldest until one holds. Only if
// none does is a failure thrown, and it is that of the last one tried, the oldest with a value.
void SignedCades2::SignerInfo::VerifySignatureTimeStamps(
    tarnstd::TarnVector<TimeStampAttribute>& stamps, const VerifierCades& verifier,
    ValidationDataStore* store, const X509Certificate* cert)
{
    m_pCades2Logger->Debug(u"VerifySignatureTimeStamps()");
    if (stamps.GetSize() == 0)
        Fail(m_pCades2Logger, CryptException::kErrBadParameter,
             u"VerifySignatureTimeStamps: Bad parameter - attrs is empty",
             u"signature time stamps empty");
    if (m_aSignatureValue.GetSize() == 0)
        Fail(m_pCades2Logger, 122, u"VerifySignatureTimeStamps: No signature data.");
    if (!m_pTimeStampVerificationData)
        m_pTimeStampVerificationData = new TimeStampVerificationData();
    const tarnstd::TarnArray<unsigned char> signatureValue = m_aSignatureValue;

    std::vector<size_t> order(stamps.GetSize());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorted oldest first but walked from the back. With times 10, 30, 30 the order is 0, 1, 2 and
    // the attempts go 2, 1, 0, so of two equal times the later attribute is tried first.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return TimeStampAttribute::CompareByTime(&stamps[a], &stamps[b]) < 0;
    });

    // Remembers which library a failure came from, because the exception is thrown anew after the
    // loop and its type has to match the source.
    enum Kind
    {
        kCrypt,
        kTsp,
        kOcsp
    };
    bool tried = false;
    bool passed = false;
    int code = 0;
    Kind kind = kCrypt;
    tarnstd::TarnStringW message;
    for (size_t k = order.size(); k-- > 0 && !passed;) {
        const TimeStampAttribute& stamp = stamps[order[k]];
        // An attribute without a value is not an attempt. If all of them are empty, `tried` stays
        // false and a decoding error is reported, not a failed verification.
        if (stamp.GetValue().GetSize() == 0)
            continue;
        tried = true;
        // Cleared for each attempt, so a failure of unknown kind, which sets only the code, does
        // not go out with the message of the time stamp tried before it.
        code = 0;
        kind = kCrypt;
        message = tarnstd::TarnStringW();
        // All attempts write into this one record. Since the loop stops at the first success, it
        // ends up describing the time stamp that held, or the last one that failed.
        m_pTimeStampVerificationData->SetTimeStamp(&stamp.GetTimeStamp());
        int64_t poe = 0;
        // The archive time stamps may have lowered this time already. That lets a token whose
        // certificate has since expired be judged at a moment when it was still in force.
        const int found = store->GetPOESignatureTimeStamp(&stamp.GetTimeStamp(), &poe);
        const int64_t at = PoeOrZero(found, poe);
        m_pTimeStampVerificationData->SetVerifyTime(&at);
        try {
            VerifySignatureTimeStamp(m_pTimeStampVerificationData, verifier, store, signatureValue);
            passed = true;
        } catch (const CryptException& e) {
            code = e.GetErrorNumber();
            message = e.GetErrorMessage();
        } catch (const MirvanLib::TspException& e) {
            kind = kTsp;
            code = e.GetErrorNumber();
            message = tarnstd::TarnStringW(e.GetErrorMessage());
        } catch (const DostelLib::OcspException& e) {
            kind = kOcsp;
            code = e.GetErrorNumber();
            message = tarnstd::TarnStringW(e.GetErrorMessage());
        } catch (const std::bad_alloc&) {
            // Running out of memory says nothing about the time stamp, so it is not taken as a
            // failed attempt.
            throw;
        } catch (...) {
            code = CryptException::kErrInternal;
        }
    }
    if (!tried)
        TimeStampException::Throw(nullptr, cades::kErrCmsDecoding, nullptr);
    if (!passed) {
        const char16_t* text = message.empty() ? nullptr : message.c_str();
        if (kind == kTsp)
            MirvanLib::TspException::Throw(code, text);
        if (kind == kOcsp)
            TimeStampOcspException::Throw(nullptr, code, text);
        TimeStampException::Throw(nullptr, code, text);
    }
    // Reached only after a success, so the record still holds the time stamp that passed.
    // Signature value and certificate existed by its time, and VerifyCertificate will read the new
    // time back from the store. A failed time stamp proves nothing and does not get here.
    const int64_t stampTime = m_pTimeStampVerificationData->GetTimeStamp()->GetTime();
    store->AddHash(&m_aSignatureValue, stampTime);
    if (cert)
        store->AddCertificate(cert, stampTime);
}

void SignedCades2::SignerInfo::VerifySignatureTimeStamp(
    TimeStampVerificationData* data, const VerifierCades& verifier, ValidationDataStore* store,
    const tarnstd::TarnArray<unsigned char>& value)
{
    m_pCades2Logger->Debug(u"VerifySignatureTimeStamp()");
    if (!data)
        Fail(m_pCades2Logger, CryptException::kErrBadParameter,
             u"VerifySignatureTimeStamp: Bad parameter - data == NULL",
             u"VerifySignatureTimeStamp - data == NULL");
    if (m_pCades2Logger->IsDebugEnabled()) {
        const std::u16string when = FormatTime("%d.%m.%Y %H:%M:%S", data->GetVerifyTime(), false);
        m_pCades2Logger->DebugF(u"VerifySignatureTimeStamp(VerifyTime: %ls)", when.c_str());
    }
    if (!data->GetTimeStamp())
        Fail(m_pCades2Logger, CryptException::kErrBadParameter,
             u"VerifySignatureTimeStamp: Bad parameter - data->timestamp == NULL",
             u"VerifySignatureTimeStamp - data->timestamp == NULL");
    // The record may come from a failed attempt with another time stamp; its chain must not be
    // shown as belonging to this one.
    data->SetChain(nullptr);
    // The token is judged at its own proven time, not at the host's verification time. The
    // verifier is const and shared by all the checks, so the time is changed on a copy.
    VerifierCades at(verifier);
    at.SetVerifyTime(data->GetVerifyTime() ? *data->GetVerifyTime() : 0);
    X509Chain* chain = nullptr;
    try {
        VerifyTokenOver(*data->GetTimeStamp(), value, at, store, &chain);
    } catch (...) {
        std::unique_ptr<X509Chain> hold(chain);
        if (hold)
            data->SetChain(hold.get());
        throw;
    }
    std::unique_ptr<X509Chain> hold(chain);
    if (hold)
        data->SetChain(hold.get());
}

// Failures go into the records and are not thrown, apart from bad arguments and lack of memory.
// The caller learns from the return value only whether all of them held, and goes on either way.
bool SignedCades2::SignerInfo::VerifyArchiveTimeStamps(
    const tarnstd::TarnVector<TimeStampAttribute>& stamps, const VerifierCades& verifier,
    ValidationDataStore* store, const tarnstd::TarnArray<unsigned char>* digest,
    const X509Certificate* cert)
{
    m_pCades2Logger->Debug(u"VerifyArchiveTimeStamps()");
    if (stamps.GetSize() == 0)
        Fail(m_pCades2Logger, CryptException::kErrBadParameter,
             u"VerifyArchiveTimeStamps: Bad parameter - attrs is empty",
             u"SignedCades2::SignerInfo - attrs.IsEmpty()");
    if (m_aSignatureValue.GetSize() == 0)
        Fail(m_pCades2Logger, 122, u"VerifyArchiveTimeStamps: No signature data.");
    const size_t count = stamps.GetSize();
    // Record i belongs to the i-th oldest; ties keep attribute order.
    std::unique_ptr<tarnstd::TarnVector<TimeStampVerificationData>> fresh(UnjudgedRecords(stamps));
    // The old list goes only once the new one is complete, so a failed allocation leaves a valid
    // member behind.
    delete m_pvArchiveVerificationData;
    m_pvArchiveVerificationData = fresh.release();

    // Newest first (the latest of equal times first): each one verified
    // lowers the times of what the older ones need. The items their
    // indexes list are decoded and hashed once for all of them: the held
    // bytes stay as they are for the whole loop.
    const tarnstd::TarnArray<unsigned char>& held = m_pCades2Owner->m_aEncoded;
    // Not named again below: it works through its lifetime, which has to span the whole loop, so
    // it must not be moved into the loop body.
    ats::DecodedItems decoded(held.GetData(), held.GetSize());
    bool all = true;
    // The records are oldest first, so counting down gives newest first. With stamps of 100, 200
    // and 300 and now = 400, the one of 300 is verified at 400; if it holds and covers the next
    // token, that one is verified at 300, and the first in turn at 200. If the one of 300 fails,
    // it lowers nothing and the next is still verified at 400.
    for (size_t k = count; k-- > 0;) {
        TimeStampVerificationData& record = (*m_pvArchiveVerificationData)[k];
        int64_t poe = 0;
        const int found = store->GetPOEArchiveTimeStamp(record.GetTimeStamp(), &poe);
        const int64_t at = PoeOrZero(found, poe);
        // This is also how the time reaches VerifyArchiveTimeStamp, which reads it back from the
        // record.
        record.SetVerifyTime(&at);
        try {
            VerifyArchiveTimeStamp(&record, verifier, store, digest, cert);
        } catch (const CryptException& e) {
            all = false;
            RecordWriter::Keep(record, e);
        } catch (const MirvanLib::TspException& e) {
            all = false;
            // Brings a failure of the time stamp library into the form that Keep takes, with its
            // number, message and description carried over. OCSP failures below are treated the
            // same way.
            const TarnExceptionWrapper<MirvanLib::TspException> wrapped(
                e.GetErrorNumber(), e.GetErrorMessage(), e, e.GetErrorDescription());
            RecordWriter::Keep(record, wrapped);
        } catch (const DostelLib::OcspException& e) {
            all = false;
            const TarnExceptionWrapper<DostelLib::OcspException> wrapped(
                e.GetErrorNumber(), e.GetErrorMessage(), e, e.GetErrorDescription());
            RecordWriter::Keep(record, wrapped);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // Any other kind is recorded as well: one archive time stamp
            // never ends the signature's verification.
            m_pCades2Logger->Error(u"Unrecognized exception occured during the archive timestamp "
                                   u"verification process.");
            all = false;
            // Thrown and caught on the spot merely to obtain a CryptException object for the
            // record; it does not leave this block.
            try {
                CryptException::Throw(CryptException::kErrInternal, tarnstd::TarnStringW());
            } catch (const CryptException& e) {
                RecordWriter::Keep(record, e);
            }
        }
        // Judged, whether it holds or fails: only what passed on above
        // (std::bad_alloc) leaves a record unjudged.
        RecordWriter::Judged(record);
    }
    return all;
}

void SignedCades2::SignerInfo::VerifyArchiveTimeStamp(
    TimeStampVerificationData* data, const VerifierCades& verifier, ValidationDataStore* store,
    const tarnstd::TarnArray<unsigned char>* digest, const X509Certificate* cert)
{
    m_pCades2Logger->Debug(u"VerifyArchiveTimeStamp()");
    if (!data)
        Fail(m_pCades2Logger, CryptException::kErrBadParameter,
             u"VerifyArchiveTimeStamp: Bad parameter - tsDataValidation == NULL",
             u"VerifyArchiveTimeStamp - tsDataValidation == NULL");
    if (m_pCades2Logger->IsDebugEnabled()) {
        const std::u16string when = FormatTime("%d.%m.%Y %H:%M:%S", data->GetVerifyTime(), false);
        m_pCades2Logger->DebugF(u"VerifyArchiveTimeStamp(VerifyTime: %ls)", when.c_str());
    }
    if (!data->GetTimeStamp())
        Fail(m_pCades2Logger, CryptException::kErrBadParameter,
             u"VerifyArchiveTimeStamp: Bad parameter - tsDataValidation->timestamp == NULL",
             u"VerifyArchiveTimeStamp - tsDataValidation->timestamp == NULL");
    data->SetChain(nullptr);
    if (!store)
        Fail(m_pCades2Logger, CryptException::kErrBadParameter,
             u"VerifyArchiveTimeStamp: Bad parameter - pStore == NULL", u"pStore == NULL");

    // Everything the imprint covers is taken from the bytes as carried.
    const tarnstd::TarnArray<unsigned char>& held = m_pCades2Owner->m_aEncoded;
    CmsDerView view;
    // OpenSSL's parsed form would have to be encoded again and might differ from what was signed
    // over, so the byte ranges are read from the held encoding. The view is used together with
    // `held`, which must stay unchanged meanwhile.
    if (held.GetSize() == 0 || !ReadCmsDerView(held.GetData(), held.GetSize(), view, false))
        Fail(m_pCades2Logger, cades::kErrCmsDecoding,
             u"VerifyArchiveTimeStamp: the signature cannot be read as carried.");
    // The index comes from OpenSSL's list but is used on the view, so it is checked against the
    // view's own length before use.
    const size_t index = SignerIndex();
    if (index >= view.signers.size())
        Fail(m_pCades2Logger, cades::kErrNoSigner,
             u"VerifyArchiveTimeStamp: Signer is not present.");
    const MirvanLib::TspTimeStamp& stamp = *data->GetTimeStamp();
    const MirvanLib::TspArray<unsigned char> token = stamp.Encode(0);

    ats::DetachedContent detached;
    // Only pointers are handed over, so content and digest have to outlive the preparation below.
    // What is empty is left unset, and both can be present together.
    const tarnstd::TarnArray<unsigned char>& content = m_pOwner->GetContent();
    if (content.GetSize() != 0) {
        detached.content = content.GetData();
        detached.contentLength = content.GetSize();
    }
    if (digest && digest->GetSize() != 0) {
        detached.digest = digest->GetData();
        detached.digestLength = digest->GetSize();
        // The digest was made with the signer's algorithm, which need not be the one the archive
        // time stamp uses. Naming it lets the preparation tell whether the digest can be used.
        detached.digestAlgorithm = CryptHash::GetHashAlgorithmByNID(m_nHashAlgorithm);
    }
    ReadArchiveHashIndex(token.GetData(), token.GetSize());
    // Declared outside the try block because the handler still reads failedLine from it after a
    // failure, and the code below needs its imprint input and index.
    ats::ArchiveStampCheck check;
    try {
        ats::PrepareArchiveTimeStamp(held.GetData(), view, view.signers[index], token.GetData(),
                                     token.GetSize(), detached, check);
    } catch (const CryptException&) {
        if (check.failedLine)
            m_pCades2Logger->Error(check.failedLine);
        throw;
    }

    VerifierCades at(verifier);
    at.SetVerifyTime(data->GetVerifyTime() ? *data->GetVerifyTime() : 0);
    // These are the bytes whose hash the token must carry. They are passed on unhashed, just as
    // the signature value is for a signature time stamp.
    const tarnstd::TarnArray<unsigned char> input(check.imprintInput.data(),
                                                  check.imprintInput.size());
    X509Chain* chain = nullptr;
    try {
        VerifyTokenOver(stamp, input, at, store, &chain);
    } catch (...) {
        std::unique_ptr<X509Chain> hold(chain);
        if (hold)
            data->SetChain(hold.get());
        throw;
    }
    std::unique_ptr<X509Chain> hold(chain);
    if (hold)
        data->SetChain(hold.get());

    // From here on the token has been verified. Doing any of this earlier would let a token that
    // does not hold lower the times of other items.
    const int64_t time = stamp.GetTime();
    {
        // The tokens this signer's parse decoded stand for the listed
        // values of the same bytes.
        ats::LentTokens lent(m_vSignatureTimeStamps, m_vArchiveTimeStamps);
        // Lowers the times of the items the index lists for this signer. Older archive time stamps
        // and the signature time stamps checked afterwards are judged at the times this leaves in
        // the store, so it has to finish before the next record is taken up.
        check.index->UpdatePOEInfo(held, index, time, store);
    }
    // The signature value and the signer's certificate are lowered here directly, so even without
    // a signature time stamp the certificate is judged at the archive time and not at `now`.
    store->AddHash(&m_aSignatureValue, time);
    if (cert)
        store->AddCertificate(cert, time);
}

}  // namespace VelcorLib
