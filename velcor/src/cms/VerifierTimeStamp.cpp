// The one verifier of RFC 3161 time-stamp tokens: signature and archive
// time stamps and TimeStampAttribute::Verify all come here.
#include <velcor/VerifierTimeStamp.h>

#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>
#include <velcor/SignedCms.h>
#include <velcor/TarnExceptionStore.h>
#include <velcor/ValidationDataStore.h>
#include <velcor/VerifierCades.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>

#include <mirvan/TspTimeStamp.h>

#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ess.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "att_signcertv2.h"
#include "exception_wrapper.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"
#include "token_scratch_verify.h"

namespace VelcorLib {

namespace {

enum : int
{
    kErrNoTimeStamp = 101,
    kErrBadParameter = 102,
    kErrAsn1Decoding = 109,
    kErrTsaSigner = 114,
    kErrNoSigningCertificate = 134,
    kErrImprintMismatch = 136,
    kErrNoTsaSigner = 139,
    kErrSigningCertificateDiffers = 144,
    kErrTsaCertificateUsage = 145,
    kErrLaterThanVerifyTime = 158,
};

// RFC 3161 2.3: "The corresponding certificate MUST contain only one
// instance of the extended key usage field extension ... with KeyPurposeID
// having value: id-kp-timeStamping. This extension MUST be critical."
const char kTimeStampingOid[] = "1.3.6.1.5.5.7.3.8";

// Writes the Error line, empties OpenSSL's queue and throws.
[[noreturn]] void Fail(Logger* log, int code, const char16_t* line,
                       const char16_t* message = nullptr)
{
    if (line)
        log->Error(line);
    ERR_clear_error();
    CryptException::Throw(code, tarnstd::TarnStringW(message));
}

// A kept step: its failure goes into `kept` unless a failure is there
// already, and the verification goes on. Returns whether it passed.
template <class Step>
bool RunKept(TarnExceptionStore& kept, Step&& step)
{
    try {
        step();
        return true;
    } catch (...) {
        KeepFirstFailure(kept);
        if (kept.IsEmpty())
            throw;  // of a kind that cannot be kept
        return false;
    }
}

// A final step: its failure ends the call, and a failure kept before it is
// what the caller receives.
template <class Step>
void RunFinal(const TarnExceptionStore& kept, Step&& step)
{
    try {
        step();
    } catch (...) {
        if (!kept.IsEmpty())
            kept.ReThrow();
        throw;
    }
}

// The token as CMS signed data, with the signer structure and the signer
// identifier comparison that SignedCms keeps to itself.
class TokenCms : public SignedCms
{
public:
    CMS_SignerInfo* FirstSigner() const
    {
        STACK_OF(CMS_SignerInfo)* signers = m_pCms ? CMS_get0_SignerInfos(m_pCms) : nullptr;
        return signers && sk_CMS_SignerInfo_num(signers) > 0 ? sk_CMS_SignerInfo_value(signers, 0)
                                                             : nullptr;
    }
    using SignedCms::CompareSignerCertificate;
};

// The chain policy of the token's check: a copy of the caller's (of the
// same kind, so a trust-list policy answers with its time-stamp stores)
// with the time-stamp signing purpose.
std::unique_ptr<X509ChainPolicy> TimeStampingPolicy(const X509ChainPolicy& policy)
{
    std::unique_ptr<X509ChainPolicy> copy;
    if (const auto* tl = dynamic_cast<const X509ChainPolicyTL*>(&policy))
        copy.reset(new X509ChainPolicyTL(*tl));
    else
        copy.reset(new X509ChainPolicy(policy));
    copy->SetPurpose(9);  // OpenSSL's X509_PURPOSE_TIMESTAMP_SIGN
    return copy;
}

int64_t NowIfZero(int64_t time)
{
    return time != 0 ? time : static_cast<int64_t>(std::time(nullptr));
}

bool IsSoleCriticalTimeStamping(const X509Certificate& cert)
{
    X509* x = cert.GetX509();
    const int at = x ? X509_get_ext_by_NID(x, NID_ext_key_usage, -1) : -1;
    if (at < 0 || X509_get_ext_by_NID(x, NID_ext_key_usage, at) >= 0)
        return false;
    if (!X509_EXTENSION_get_critical(X509_get_ext(x, at)))
        return false;
    const tarnstd::TarnVector<tarnstd::TarnString>& usages = cert.GetExtendedKeyUsages();
    return usages.GetSize() == 1 && usages.GetAt(0).compare(kTimeStampingOid) == 0;
}

// What the caller of one verification asked for and the shared steps of
// both forms. `store` is null for the time form.
struct TokenCheck
{
    Logger* log;
    const MirvanLib::TspTimeStamp& token;
    const VerifierCades& verifier;
    ValidationDataStore* store;
    int64_t* time;
    X509Chain** chain;
    TarnExceptionStore kept;
};

// Time, then imprint, as one kept block: a token later than the
// verification time gives 158 and its imprint is not compared.
void CheckTimeAndImprint(TokenCheck& c, const tarnstd::TarnArray<unsigned char>& hash)
{
    if (hash.GetSize() == 0)
        Fail(c.log, kErrBadParameter, u"VerifyDigest: Bad parameter - hash is empty",
             u"TimeStampAttribute - hash.IsEmpty()");
    const int64_t verifyTime = NowIfZero(c.verifier.GetVerifyTime());
    if (c.verifier.GetCompareTsTimeVerifyTime() != 0) {
        if (c.token.GetTime() > verifyTime)
            Fail(c.log, kErrLaterThanVerifyTime,
                 u"VerifyDigest: Verify time is not valid - timestamp's time is higher than "
                 u"verify time.");
    } else {
        c.log->Debug(u"VerifyDigest: TS time with VerifyTime comparision disabled.");
    }
    if (c.time)
        *c.time = c.token.GetTime();
    const MirvanLib::TspMessageImprint& imprint = c.token.GetMessageImprint();
    if (imprint.hashedMessage.GetSize() != hash.GetSize() ||
        CRYPTO_memcmp(imprint.hashedMessage.GetData(), hash.GetData(), hash.GetSize()) != 0)
        Fail(c.log, kErrImprintMismatch, u"VerifyDigest: hash != stamp_hash",
             u"TimeStampAttribute - hash != stamp_hash");
}

// The certificate of the token's one signer: the one the token carries,
// else the last of the verifier's signer certificates that matches the
// signer identifier (tokens requested without certReq carry none).
X509Certificate TsaCertificate(TokenCheck& c, const TokenCms& cms,
                               const SignedCms::SignerInfo& signer)
{
    if (signer.GetCertificate().GetX509())
        return signer.GetCertificate();
    CMS_SignerInfo* si = cms.FirstSigner();
    const tarnstd::TarnVector<X509Certificate>& candidates = c.verifier.GetSignerCertificates();
    const X509Certificate* found = nullptr;
    for (size_t i = 0; si && i < candidates.GetSize(); ++i) {
        X509* x = candidates.GetAt(i).GetX509();
        if (x && TokenCms::CompareSignerCertificate(si, x) == 0)
            found = &candidates.GetAt(i);
    }
    ERR_clear_error();
    if (!found)
        Fail(c.log, kErrTsaSigner, u"VerifyDigest: tsa_signer.GetCertificate() is null",
             u"tsa_cert.GetX509() = NULL");
    return *found;
}

// The DER of the one signed attribute of type `nid`; null when absent.
const ASN1_STRING* SignedSequence(CMS_SignerInfo* si, int nid)
{
    return static_cast<const ASN1_STRING*>(
        CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(nid), -3, V_ASN1_SEQUENCE));
}

// The attribute value with its first identifier alone, which names the
// authority's own certificate (RFC 2634 5.4). Further identifiers may name
// certificates of its path that the token need not carry, so they do not
// decide the match. A value our templates cannot read is returned as it
// stands, for OpenSSL's decoder to refuse.
template <typename SigningCert>
struct EssTemplate;
template <>
struct EssTemplate<TARN_ESS_SIGNING_CERT>
{
    static TARN_ESS_SIGNING_CERT* Decode(const unsigned char** p, long n)
    {
        return d2i_TARN_ESS_SIGNING_CERT(nullptr, p, n);
    }
    static int Encode(TARN_ESS_SIGNING_CERT* v, unsigned char** out)
    {
        return i2d_TARN_ESS_SIGNING_CERT(v, out);
    }
    static void Free(TARN_ESS_SIGNING_CERT* v) { TARN_ESS_SIGNING_CERT_free(v); }
    static void KeepFirst(TARN_ESS_SIGNING_CERT* v)
    {
        while (v->cert_ids && sk_TARN_ESS_CERT_ID_num(v->cert_ids) > 1)
            TARN_ESS_CERT_ID_free(sk_TARN_ESS_CERT_ID_pop(v->cert_ids));
    }
};
template <>
struct EssTemplate<TARN_ESS_SIGNING_CERT_V2>
{
    static TARN_ESS_SIGNING_CERT_V2* Decode(const unsigned char** p, long n)
    {
        return d2i_TARN_ESS_SIGNING_CERT_V2(nullptr, p, n);
    }
    static int Encode(TARN_ESS_SIGNING_CERT_V2* v, unsigned char** out)
    {
        return i2d_TARN_ESS_SIGNING_CERT_V2(v, out);
    }
    static void Free(TARN_ESS_SIGNING_CERT_V2* v) { TARN_ESS_SIGNING_CERT_V2_free(v); }
    static void KeepFirst(TARN_ESS_SIGNING_CERT_V2* v)
    {
        while (v->cert_ids && sk_TARN_ESS_CERT_ID_V2_num(v->cert_ids) > 1)
            TARN_ESS_CERT_ID_V2_free(sk_TARN_ESS_CERT_ID_V2_pop(v->cert_ids));
    }
};

template <typename SigningCert>
std::vector<unsigned char> FirstIdentifierOnly(const ASN1_STRING* value)
{
    using T = EssTemplate<SigningCert>;
    const unsigned char* data = ASN1_STRING_get0_data(value);
    const int length = ASN1_STRING_length(value);
    std::vector<unsigned char> asStored(data, data + length);
    const unsigned char* p = data;
    ERR_set_mark();
    std::unique_ptr<SigningCert, void (*)(SigningCert*)> decoded(T::Decode(&p, length), T::Free);
    if (!decoded || p != data + length) {
        ERR_pop_to_mark();
        return asStored;
    }
    T::KeepFirst(decoded.get());
    const int size = T::Encode(decoded.get(), nullptr);
    std::vector<unsigned char> out(size > 0 ? static_cast<size_t>(size) : 0);
    unsigned char* q = out.data();
    if (size <= 0 || T::Encode(decoded.get(), &q) != size) {
        ERR_pop_to_mark();
        return asStored;
    }
    ERR_pop_to_mark();
    return out;
}

// RFC 3161 2.4.1 (and RFC 5816): the TSA binds its certificate into the
// signed attributes through ESS signingCertificate or signingCertificateV2;
// the first certificate identifier must name the certificate the signature
// verified under. 134 without either attribute, 109 for one that does not
// decode, 144 for another certificate.
void CheckSigningCertificate(Logger* log, CMS_SignerInfo* si, const X509Certificate& cert)
{
    using SigningCertPtr = OsslPtr<ESS_SIGNING_CERT, ESS_SIGNING_CERT_free>;
    using SigningCertV2Ptr = OsslPtr<ESS_SIGNING_CERT_V2, ESS_SIGNING_CERT_V2_free>;
    const ASN1_STRING* v1 = si ? SignedSequence(si, NID_id_smime_aa_signingCertificate) : nullptr;
    const ASN1_STRING* v2 = si ? SignedSequence(si, NID_id_smime_aa_signingCertificateV2) : nullptr;
    ERR_clear_error();
    if (!v1 && !v2)
        Fail(log, kErrNoSigningCertificate,
             u"VerifyDigest: signing certificate attribute not found.");
    SigningCertPtr ess;
    SigningCertV2Ptr essV2;
    if (v1) {
        const std::vector<unsigned char> first = FirstIdentifierOnly<TARN_ESS_SIGNING_CERT>(v1);
        const unsigned char* p = first.data();
        ess.reset(d2i_ESS_SIGNING_CERT(nullptr, &p, static_cast<long>(first.size())));
        if (!ess)
            Fail(log, kErrAsn1Decoding,
                 u"VerifyDigest: Decode signing certificate attribute error.");
    }
    if (v2) {
        const std::vector<unsigned char> first = FirstIdentifierOnly<TARN_ESS_SIGNING_CERT_V2>(v2);
        const unsigned char* p = first.data();
        essV2.reset(d2i_ESS_SIGNING_CERT_V2(nullptr, &p, static_cast<long>(first.size())));
        if (!essV2)
            Fail(log, kErrAsn1Decoding,
                 u"VerifyDigest: Decode signing certificate V2 attribute error.");
    }
    X509StackPtr chain(sk_X509_new_null());
    if (!chain || !sk_X509_push(chain.get(), cert.GetX509()))
        Fail(log, CryptException::kErrOutOfMemory, u"VerifyDigest: sk_X509_push failed.");
    const int matches = OSSL_ESS_check_signing_certs(ess.get(), essV2.get(), chain.get(), 1);
    // The stack borrows the certificate: take it out before the stack goes.
    sk_X509_zero(chain.get());
    if (matches <= 0)
        Fail(log, kErrSigningCertificateDiffers,
             u"VerifyDigest: Certificate does not match the signing certificate.");
}

// The token's own signature (signed attributes, message digest over the
// TSTInfo, content type) and the authority's certificate for the
// time-stamping purpose; the chain goes to the caller whether or not this
// passes.
void VerifyTokenSignature(TokenCheck& c, const TokenCms& cms, SignedCms::SignerInfo& signer,
                          const X509Certificate& tsaCert)
{
    std::unique_ptr<X509ChainPolicy> policy = TimeStampingPolicy(*c.verifier.GetChainPolicy());
    VerifierCms tokenVerifier(c.verifier);
    tokenVerifier.SetChainPolicy(policy.get());
    const VerifierCms::cptVerifyOption option = c.verifier.GetVerifyOption();
    const bool withStore = c.store && option == VerifierCms::cptVerifyWholeChain;
    if (withStore)
        tokenVerifier.SetVerifyOption(VerifierCms::cptVerifyNone);

    if (!withStore) {
        try {
            signer.Verify(tokenVerifier, SignedCms::cptCmsSigned);
        } catch (...) {
            if (c.chain && signer.GetX509Chain())
                *c.chain = signer.GetX509Chain()->Clone();
            throw;
        }
        if (c.chain && signer.GetX509Chain())
            *c.chain = signer.GetX509Chain()->Clone();
        CheckSigningCertificate(c.log, cms.FirstSigner(), tsaCert);
        return;
    }

    // The chain over proof-of-existence data: after the signature, so that
    // a broken token is reported as such, and built and handed out either
    // way, as the time form hands out the chain of a failed signature. The
    // signature's failure is the one thrown.
    std::exception_ptr signatureFailure;
    try {
        signer.Verify(tokenVerifier, SignedCms::cptCmsSigned);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        signatureFailure = std::current_exception();
    }
    // The proof-of-existence form takes a time of 0 as it stands.
    const int64_t verifyTime = NowIfZero(c.verifier.GetVerifyTime());
    // What the token carries for its authority's path exists now at the
    // latest, as a signature's own validation data does.
    if (X509ChainPolicy::UseValidationDataStore(policy->GetChainBuildMode())) {
        for (size_t i = 0; i < cms.GetCertificates().GetSize(); ++i)
            c.store->AddCertificate(&cms.GetCertificates().GetAt(i), verifyTime);
        for (size_t i = 0; i < cms.GetCrls().GetSize(); ++i)
            c.store->AddCrl(&cms.GetCrls().GetAt(i), verifyTime);
        for (size_t i = 0; i < cms.GetOcspResponses().GetSize(); ++i)
            c.store->AddOcsp(&cms.GetOcspResponses().GetAt(i), verifyTime);
    }
    X509Chain* built = nullptr;
    try {
        tsaCert.Verify(X509Certificate::cptVerifyChain, verifyTime, policy.get(), c.store, nullptr,
                       &built);
    } catch (...) {
        std::unique_ptr<X509Chain> hold(built);
        if (c.chain)
            *c.chain = hold.release();
        if (signatureFailure)
            std::rethrow_exception(signatureFailure);
        throw;
    }
    std::unique_ptr<X509Chain> hold(built);
    if (c.chain)
        *c.chain = hold.release();
    if (signatureFailure)
        std::rethrow_exception(signatureFailure);
    CheckSigningCertificate(c.log, cms.FirstSigner(), tsaCert);
}

// The steps after the time and imprint: the token's one signer, its
// certificate's usage and the token's signature.
void VerifyToken(TokenCheck& c)
{
    TokenCms cms;
    SignedCms::SignerInfo* signer = nullptr;
    X509Certificate tsaCert;
    RunFinal(c.kept, [&] {
        // Attribute certificates are left out: they take no part in the
        // signature, and the certificate set must hold X.509 ones only.
        const MirvanLib::TspArray<unsigned char> der = c.token.Encode(1);
        cms.Decode(der.GetData(), static_cast<long>(der.GetSize()));
        const size_t count = cms.GetSignerInfoCount();
        if (count == 0)
            Fail(c.log, kErrNoTsaSigner,
                 c.store ? u"VerifyDigest: pTsaSigners is empty"
                         : u"VerifyDigest: TsaSigners is empty",
                 c.store ? u"pTsaSigners->IsEmpty()" : u"TsaSigners is empty");
        if (count > 1)
            Fail(c.log, kErrTsaSigner, u"VerifyDigest: Multiple TSA signers found.",
                 c.store ? u"pTsaSigners->GetSize() > 1" : u"Tsa Signers count > 1");
        signer = cms.GetSignerInfo(0);
        if (!signer)
            Fail(c.log, kErrBadParameter,
                 u"VerifyDigest: SignerInfo 0 is not a SignedCades. Bad usage ?",
                 u"SignerInfo 0 is not a SignedCades");
        if (signer->GetSignatureTimeStamps().GetSize() > 0)
            Fail(c.log, kErrTsaSigner,
                 u"VerifyDigest: tsa_signer.GetSignatureTimeStamps() is not empty",
                 u"tsa_signer.GetSignatureTimeStamps() > 0");
        tsaCert = TsaCertificate(c, cms, *signer);
    });
    RunKept(c.kept, [&] {
        if (!IsSoleCriticalTimeStamping(tsaCert))
            Fail(c.log, kErrTsaCertificateUsage, u"VerifyDigest: tsa_cert error");
    });
    RunFinal(c.kept, [&] { VerifyTokenSignature(c, cms, *signer, tsaCert); });
    c.kept.ReThrow();
}

}  // namespace

VerifierTimeStamp::VerifierTimeStamp()
    : m_pTimeStamp(nullptr), m_pLogger(new Logger(u"VerifierTimeStamp"))
{}

VerifierTimeStamp::VerifierTimeStamp(const MirvanLib::TspTimeStamp* timeStamp)
    : m_pTimeStamp(timeStamp), m_pLogger(new Logger(u"VerifierTimeStamp"))
{}

VerifierTimeStamp::VerifierTimeStamp(const VerifierTimeStamp& other)
    : m_pTimeStamp(other.m_pTimeStamp), m_pLogger(new Logger(u"VerifierTimeStamp"))
{}

VerifierTimeStamp& VerifierTimeStamp::operator=(const VerifierTimeStamp& other)
{
    m_pTimeStamp = other.m_pTimeStamp;
    return *this;
}

VerifierTimeStamp::~VerifierTimeStamp() = default;

void VerifierTimeStamp::Reset()
{
    m_pTimeStamp = nullptr;
}

namespace {

// Both forms of Verify: the data hashed with the imprint's algorithm (an
// empty array kept as 102), then the digest form through its slot; a
// failure kept here wins over the digest form's.
template <class DigestForm>
void VerifyData(Logger* log, const MirvanLib::TspTimeStamp* token,
                const tarnstd::TarnArray<unsigned char>& data, DigestForm&& digestForm)
{
    log->Debug(u"Verify()");
    if (!token)
        Fail(log, kErrNoTimeStamp, u"Verify: Invalid operation - timestamp is not set",
             u"_timestamp == NULL");
    TarnExceptionStore kept;
    tarnstd::TarnArray<unsigned char> hash;
    RunKept(kept, [&] {
        if (data.GetSize() == 0)
            Fail(log, kErrBadParameter, u"Verify: Bad parameter - msg is empty",
                 u"TimeStampAttribute - msg.IsEmpty()");
        CryptHash digest(static_cast<CryptHash::cptHashAlgorithm>(
            static_cast<int32_t>(token->GetMessageImprint().hashAlgorithm)));
        digest.Update(data);
        digest.Finish(hash);
    });
    RunFinal(kept, [&] { digestForm(hash); });
}

}  // namespace

void VerifierTimeStamp::Verify(const tarnstd::TarnArray<unsigned char>& data,
                               const VerifierCades& verifier, const ValidationDataStore* store,
                               X509Chain** chain)
{
    VerifyData(m_pLogger.get(), m_pTimeStamp, data,
               [&](const tarnstd::TarnArray<unsigned char>& hash) {
                   VerifyDigest(hash, verifier, store, chain);
               });
}

void VerifierTimeStamp::Verify(const tarnstd::TarnArray<unsigned char>& data,
                               const VerifierCades& verifier, int64_t* time, X509Chain** chain)
{
    VerifyData(m_pLogger.get(), m_pTimeStamp, data,
               [&](const tarnstd::TarnArray<unsigned char>& hash) {
                   VerifyDigest(hash, verifier, time, chain);
               });
}

namespace {

void VerifyDigestWith(Logger* log, const MirvanLib::TspTimeStamp* token,
                      const tarnstd::TarnArray<unsigned char>& hash, const VerifierCades& verifier,
                      ValidationDataStore* store, int64_t* time, X509Chain** chain)
{
    log->Debug(u"VerifyDigest()");
    if (!token)
        Fail(log, kErrNoTimeStamp, u"VerifyDigest: Invalid operation - timestamp is not set",
             u"_timestamp == NULL");
    if (!verifier.GetChainPolicy())
        Fail(log, kErrBadParameter, u"VerifyDigest: Bad parameter - chain policy is not set",
             u"TimeStampAttribute - policy == NULL");
    // The outputs never keep what the caller left in them.
    if (chain)
        *chain = nullptr;
    TokenCheck c{log, *token, verifier, store, time, chain, TarnExceptionStore()};
    RunKept(c.kept, [&] { CheckTimeAndImprint(c, hash); });
    VerifyToken(c);
}

}  // namespace

void VerifierTimeStamp::VerifyDigest(const tarnstd::TarnArray<unsigned char>& hash,
                                     const VerifierCades& verifier,
                                     const ValidationDataStore* store, X509Chain** chain)
{
    // The chain over proof-of-existence data adds what it uses to the store
    // it is given: a copy, so the caller's store stays as it was.
    std::unique_ptr<ValidationDataStore> copy(store ? new ValidationDataStore(*store)
                                                    : new ValidationDataStore());
    VerifyDigestWith(m_pLogger.get(), m_pTimeStamp, hash, verifier, copy.get(), nullptr, chain);
}

void VerifierTimeStamp::VerifyDigest(const tarnstd::TarnArray<unsigned char>& hash,
                                     const VerifierCades& verifier, int64_t* time,
                                     X509Chain** chain)
{
    VerifyDigestWith(m_pLogger.get(), m_pTimeStamp, hash, verifier, nullptr, time, chain);
}

void VerifyTokenOverStoreItems(const MirvanLib::TspTimeStamp& token,
                               const tarnstd::TarnArray<unsigned char>& data,
                               const VerifierCades& verifier, const ValidationDataStore* store,
                               X509Chain** chain)
{
    // The logger of the verifier this stands for: the same lines.
    Logger log(u"VerifierTimeStamp");
    ValidationDataStore items;
    if (store) {
        // Each list holds every item once: entered as they are, the items
        // keep their order and their times.
        for (size_t i = 0; i < store->GetCertificates().GetSize(); ++i)
            items.AddCertificate(store->GetCertificates()[i].GetCertificate(),
                                 store->GetCertificates()[i].GetPOE());
        for (size_t i = 0; i < store->GetCrls().GetSize(); ++i)
            items.AddCrl(store->GetCrls()[i].GetCrl(), store->GetCrls()[i].GetPOE());
        for (size_t i = 0; i < store->GetOcsps().GetSize(); ++i)
            items.AddOcsp(store->GetOcsps()[i].GetOcsp(), store->GetOcsps()[i].GetPOE());
    }
    VerifyData(&log, &token, data, [&](const tarnstd::TarnArray<unsigned char>& hash) {
        VerifyDigestWith(&log, &token, hash, verifier, &items, nullptr, chain);
    });
}

}  // namespace VelcorLib
