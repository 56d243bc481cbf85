// CMS signed data: verification of the signers against a VerifierCms - the
// signature value, the message digest, the content type, the signature
// time stamps and the signer's certificate.
#include <velcor/SignedCms.h>

#include <velcor/TarnExceptionStore.h>
#include <velcor/TimeStampException.h>
#include <velcor/VerifierCades.h>
#include <velcor/VerifierTimeStamp.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Store.h>

#include <dostel/OcspException.h>
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "clientkit/x509_fields.h"
#include "exception_wrapper.h"
#include "signed_attrs_signature.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"
#include "support/text.h"

namespace VelcorLib {

namespace {

// Error numbers handed to the exceptions thrown here. The same defect can carry different numbers
// by form: content that does not fit the message-digest attribute gives 122 when the content
// itself is digested and 136 when the caller supplies the digest. Merging the two changes what
// callers see.
enum : int
{
    kErrInternal = 101,
    kErrBadParameter = 102,
    kErrOutOfMemory = 104,
    kErrAlgorithm = 113,
    kErrCmsDecoding = 114,
    kErrNotPresent = 115,
    kErrNoContent = 121,
    kErrInvalidSignature = 122,
    kErrDigestMismatch = 136,
    kErrNoSigner = 138,
    kErrNoSignerCertificate = 139,
    kErrSignatureValue = 140,
    kErrNoContentType = 141,
    kErrContentTypeDiffers = 143,
    kErrTypeInvalid = 169,
};

// Bits of m_nVerifyInfo, set one by one as the steps succeed. A signer whose signature, content
// type and certificate pass ends with 0x1 | 0x4 | 0x2 = 0x7; if the content type differs and the
// certificate passes, 0x3 remains and the call still throws.
enum : uint32_t
{
    kVerifiedSignature = 0x1,
    kVerifiedCertificate = 0x2,
    kVerifiedContentType = 0x4,
    kVerifiedTimeStamp = 0x8,
};

using MdCtxPtr = OsslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using PkeyCtxPtr = OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

// Writes the Error line (with what OpenSSL queued when `withOpenSsl`),
// empties the queue and throws.
[[noreturn]] void Fail(Logger* log, int code, const char16_t* line,
                       const char16_t* message = nullptr, bool withOpenSsl = false)
{
    // The queue has to be logged before it is emptied below, and an error code that depends on the
    // queue has to be worked out before Fail is called. With no logger or no line the exception is
    // thrown all the same.
    if (log && line) {
        log->Error(line);
        if (withOpenSsl)
            log->LogOpenSslErrors("openssl errors:");
    }
    // Leaves no entry behind that a later check on this thread could take for its own cause.
    ERR_clear_error();
    CryptException::Throw(code, tarnstd::TarnStringW(message));
}

// Zero stands for "no time given" and becomes the current time; other values, negative ones
// included, pass through unchanged.
int64_t NowIfZero(int64_t time)
{
    return time != 0 ? time : static_cast<int64_t>(std::time(nullptr));
}

// The code of a failed signature check, read from the first error OpenSSL
// queued. The library decides before the reason: RSA's reason 158 (digest
// does not match, a PSS hash other than the digest algorithm) is no
// content change, while CMS's 158 (verification failure) is.
int CodeOfSignatureFailure(unsigned long err)
{
    // Reason numbers are unique only within one library, so both parts of the packed error are
    // needed.
    const int lib = ERR_GET_LIB(err);
    const int reason = ERR_GET_REASON(err);
    if (lib == ERR_LIB_RSA) {
        // RSA's plain mismatch becomes 122 and a digest of unsuitable size 136. The remaining RSA
        // reasons fall to 140, among them the hash conflict that VerifyOverDigest raises for
        // RSASSA-PSS.
        if (reason == RSA_R_BAD_SIGNATURE)
            return kErrInvalidSignature;
        if (reason == RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY || reason == RSA_R_INVALID_DIGEST_LENGTH)
            return kErrDigestMismatch;
        return kErrSignatureValue;
    }
    if (lib == ERR_LIB_CMS && reason == CMS_R_VERIFICATION_FAILURE)
        return kErrInvalidSignature;
    // Also the result for an error of 0, when nothing was queued.
    return kErrSignatureValue;
}

// Borrowed pointers into the signer's own structure: they must not be freed and are good only as
// long as the signer lives.
struct SignerAlgorithms
{
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
};

// The const_cast is there because OpenSSL declares the getter with a non-const signer; the call
// just reads. Either pointer can be null, so the users of the result test for it.
SignerAlgorithms AlgorithmsOf(const CMS_SignerInfo* signer)
{
    SignerAlgorithms out;
    CMS_SignerInfo_get0_algs(const_cast<CMS_SignerInfo*>(signer), nullptr, nullptr, &out.digest,
                             &out.signature);
    return out;
}

// The key comes from the certificate attached to the signer, which is why VerifySigner attaches
// the one it found before it checks any signature. Without an attached certificate the result is
// null. The key is borrowed from the certificate.
EVP_PKEY* SignerKey(const CMS_SignerInfo* signer)
{
    X509* cert = nullptr;
    CMS_SignerInfo_get0_algs(const_cast<CMS_SignerInfo*>(signer), nullptr, &cert, nullptr, nullptr);
    return cert ? X509_get0_pubkey(cert) : nullptr;
}

// Keeps "the check could not be run" apart from "the check ran and the signature does not fit",
// because the two VerifyContent forms map these outcomes to different error numbers.
enum class KeyVerify
{
    Intact,
    SetupFailed,
    Failed,  // OpenSSL's queue holds the reason
};

// The signature of a signer without signed attributes: made directly over
// the content digest, with the digest algorithm as the signature's hash
// (and for RSASSA-PSS the parameters of its AlgorithmIdentifier).
KeyVerify VerifyOverDigest(const CMS_SignerInfo* signer, EVP_PKEY* key, const EVP_MD* md,
                           const unsigned char* digest, unsigned int length)
{
    // The signature value is borrowed from the signer. A missing value or key counts as a setup
    // failure, since nothing could be compared.
    const ASN1_OCTET_STRING* sig =
        CMS_SignerInfo_get0_signature(const_cast<CMS_SignerInfo*>(signer));
    if (!key || !sig)
        return KeyVerify::SetupFailed;
    const SignerAlgorithms algs = AlgorithmsOf(signer);
    // For RSASSA-PSS the hash, the mask hash and the salt length come from the algorithm
    // parameters, so they have to be read before the key context is set up.
    const bool pss = algs.signature && OBJ_obj2nid(algs.signature->algorithm) == NID_rsassaPss;
    cms::PssSettings settings;
    if (pss) {
        if (!cms::ReadPssSettings(algs.signature, settings))
            return KeyVerify::SetupFailed;
        if (EVP_MD_get_type(settings.md) != EVP_MD_get_type(md)) {
            // The signature was made with another hash than the digest
            // algorithm names: no content could match it.
            ERR_raise(ERR_LIB_RSA, RSA_R_DIGEST_DOES_NOT_MATCH);
            return KeyVerify::Failed;
        }
    }
    // The raw verify interface is used because the content is already hashed; a digest-verify call
    // would hash the digest once more.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0)
        return KeyVerify::SetupFailed;
    // The padding mode goes first: OpenSSL accepts a PSS salt length only once PSS padding is
    // selected. For other signatures the context keeps the default of its key type.
    if (pss && (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) <= 0 ||
                EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), settings.mgf1) <= 0 ||
                EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), settings.saltLength) <= 0))
        return KeyVerify::SetupFailed;
    // Tells the key which hash produced the digest. For RSA with PKCS #1 v1.5 padding this makes
    // OpenSSL expect the DigestInfo wrapper with that hash's identifier instead of bare digest
    // bytes.
    if (EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0)
        return KeyVerify::SetupFailed;
    const auto* sigData = ASN1_STRING_get0_data(sig);
    const auto sigLength = static_cast<size_t>(ASN1_STRING_length(sig));
    // Only 1 means a match. Zero is a mismatch and a negative value an error, and both go on to
    // the code below.
    if (EVP_PKEY_verify(ctx.get(), sigData, sigLength, digest, length) == 1)
        return KeyVerify::Intact;
    // A second attempt for RSA signatures that are not PSS: the helper compares the signature
    // against a DigestInfo of the other form. PSS has no DigestInfo, so it is left out.
    if (!pss && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        // The mark protects the first attempt's errors. What the helper queues is dropped again,
        // so the oldest entry, which CodeOfSignatureFailure judges, still belongs to the regular
        // verification.
        ERR_set_mark();
        const bool matches =
            cms::DigestInfoWithoutNullMatches(key, sigData, sigLength, md, digest, length);
        ERR_pop_to_mark();
        if (matches) {
            ERR_clear_error();  // the first attempt's failure is no failure
            return KeyVerify::Intact;
        }
    }
    // As the CMS layer does: its own verification failure after the key's
    // reason, so a key type that queues nothing (ECDSA) still names one.
    ERR_raise(ERR_LIB_CMS, CMS_R_VERIFICATION_FAILURE);
    return KeyVerify::Failed;
}

// The single message-digest attribute's OCTET STRING; null when the signer
// has none, several, or a value of another form.
const ASN1_OCTET_STRING* MessageDigestOf(const CMS_SignerInfo* signer)
{
    // The pointer returned at the end belongs to the signer; callers read it and do not free it.
    auto* si = const_cast<CMS_SignerInfo*>(signer);
    // The search begins after the given position, so -1 covers the whole list and the second call,
    // started at the first hit, finds a duplicate. With two such attributes it would be unclear
    // which digest counts, so neither is used.
    const int at = CMS_signed_get_attr_by_NID(si, NID_pkcs9_messageDigest, -1);
    if (at < 0 || CMS_signed_get_attr_by_NID(si, NID_pkcs9_messageDigest, at) >= 0)
        return nullptr;
    X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, at);
    // CMS allows exactly one value in this attribute; an empty set or a second value is treated
    // like a missing attribute.
    if (!attr || X509_ATTRIBUTE_count(attr) != 1)
        return nullptr;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
    if (!value || value->type != V_ASN1_OCTET_STRING)
        return nullptr;
    return value->value.octet_string;
}

// Null when the signer names no digest algorithm or one that OpenSSL does not know by its
// identifier; VerifyContent turns both into error 113.
const EVP_MD* DigestOfSigner(const CMS_SignerInfo* signer)
{
    const SignerAlgorithms algs = AlgorithmsOf(signer);
    return algs.digest ? EVP_get_digestbyobj(algs.digest->algorithm) : nullptr;
}

// Verifies `token` over `data` with the one token verifier and copies the
// authority's chain it built into `record` (when given), also on failure.
void VerifyTokenOver(const MirvanLib::TspTimeStamp& token,
                     const tarnstd::TarnArray<unsigned char>& data, const VerifierCades& verifier,
                     int64_t* time, VerificationData* record)
{
    VerifierTimeStamp check(&token);
    // Verify reports the chain through this pointer, even when it throws. Ownership lands here, so
    // both paths wrap it in a unique_ptr at once, before SetChain could throw and leak it.
    X509Chain* built = nullptr;
    try {
        check.Verify(data, verifier, time, &built);
    } catch (...) {
        std::unique_ptr<X509Chain> hold(built);
        // The chain is recorded on failure too, so that the caller can look at the certificates
        // that led to the exception, which is then passed on unchanged.
        if (hold && record)
            record->SetChain(hold.get());
        throw;
    }
    std::unique_ptr<X509Chain> hold(built);
    if (hold && record)
        record->SetChain(hold.get());
}

}  // namespace

// ---- SignedCms ---------------------------------------------------------------

void SignedCms::Verify(const VerifierCms& verifier, cptCmsType type)
{
    if (m_pLogger->IsInfoEnabled())
        m_pLogger->InfoF(u"Verify(VerifyOption:%d)", static_cast<int>(verifier.GetVerifyOption()));
    if (!m_pCms)
        Fail(m_pLogger, kErrNotPresent, u"Verify: CMS not present - m_pCms is null");
    // A message without signers is an error; an empty loop would otherwise return as if everything
    // had been verified.
    if (!m_pvSigners || m_pvSigners->GetSize() == 0)
        Fail(m_pLogger, kErrNoSigner, u"Verify: Signer is not present.");
    for (size_t i = 0; i < m_pvSigners->GetSize(); ++i)
        (*m_pvSigners)[i].Verify(verifier, type);
}

// The same walk as Verify, but with a content digest computed by the caller. One digest serves all
// signers, so a signer that used another digest algorithm will not match it.
void SignedCms::VerifyDigest(const VerifierCms& verifier,
                             const tarnstd::TarnArray<unsigned char>& digest, cptCmsType type)
{
    if (m_pLogger->IsInfoEnabled())
        m_pLogger->InfoF(u"VerifyDigest(VerifyOption:%d)",
                         static_cast<int>(verifier.GetVerifyOption()));
    if (!m_pCms)
        Fail(m_pLogger, kErrNotPresent, u"VerifyDigest: CMS not present - m_pCms is null");
    if (!m_pvSigners || m_pvSigners->GetSize() == 0)
        Fail(m_pLogger, kErrNoSigner, u"VerifyDigest: Signer is not present.");
    for (size_t i = 0; i < m_pvSigners->GetSize(); ++i)
        (*m_pvSigners)[i].VerifyDigest(verifier, digest, type);
}

// Looks at the signers' certificates alone: neither signature values nor content are examined on
// this path.
void SignedCms::VerifySignerCertificate(const VerifierCms& verifier)
{
    if (m_pLogger->IsInfoEnabled())
        m_pLogger->InfoF(u"VerifySignerCertificate(VerifyOption:%d)",
                         static_cast<int>(verifier.GetVerifyOption()));
    if (!m_pCms)
        Fail(m_pLogger, kErrNotPresent,
             u"VerifySignerCertificate: CMS not present - m_pCms is null");
    if (!m_pvSigners || m_pvSigners->GetSize() == 0)
        Fail(m_pLogger, kErrNoSigner, u"VerifySignerCertificate: Signer is not present.");
    for (size_t i = 0; i < m_pvSigners->GetSize(); ++i)
        (*m_pvSigners)[i].VerifySignerCertificate(verifier);
}

// ---- SignedCms::SignerInfo ---------------------------------------------------

void SignedCms::SignerInfo::Verify(const VerifierCms& verifier, cptCmsType type)
{
    VerifySigner(verifier, nullptr, type);
}

void SignedCms::SignerInfo::VerifyDigest(const VerifierCms& verifier,
                                         const tarnstd::TarnArray<unsigned char>& digest,
                                         cptCmsType type)
{
    VerifySigner(verifier, &digest, type);
}

// Shared body of Verify and VerifyDigest; a null digest selects the form that hashes the content
// itself. A failed signature, content type or time stamp check is held back until the certificate
// has been checked as well, then thrown, so the flags and records cover both parts. A missing
// signer or certificate is thrown at once.
void SignedCms::SignerInfo::VerifySigner(const VerifierCms& verifier,
                                         const tarnstd::TarnArray<unsigned char>* digest,
                                         cptCmsType type)
{
    const bool digestForm = digest != nullptr;
    if (m_pLogger->IsInfoEnabled())
        m_pLogger->InfoF(digestForm ? u"VerifyDigest(Signer:%ls VerifyOption:%d)"
                                    : u"Verify(Signer:%ls VerifyOption:%d)",
                         m_certificate.GetX509() ? m_certificate.GetSubjectStringX500(0).c_str()
                                                 : u"",
                         static_cast<int>(verifier.GetVerifyOption()));
    // Cleared before anything can fail, so no bit of an earlier run survives.
    m_nVerifyInfo = 0;
    const int64_t time = NowIfZero(verifier.GetVerifyTime());
    // cptCmsNone means "whatever type this signer has"; another value is a level the caller
    // insists on.
    const cptCmsType asked = type == cptCmsNone ? m_eType : type;
    // Decides two things: whether a time stamp record is created, and, further down, whether a
    // requested time stamped level can be met at all.
    const bool stamped = asked == cptCmsTimeStamped && m_vSignatureTimeStamps.GetSize() > 0;

    // Fresh records first, so what a failure leaves behind belongs to this run.
    std::unique_ptr<VerificationData> data(new VerificationData());
    std::unique_ptr<TimeStampVerificationData> tsData(stamped ? new TimeStampVerificationData()
                                                              : nullptr);
    // Both allocations are done by now, so nothing can throw between a delete and its assignment
    // and the members never dangle. Without a stamp to check, the old time stamp record is
    // replaced by null.
    delete m_pVerificationData;
    m_pVerificationData = data.release();
    delete m_pTimeStampVerificationData;
    m_pTimeStampVerificationData = tsData.release();

    if (!m_pSigner)
        Fail(m_pLogger, kErrNoSigner,
             digestForm ? u"VerifyDigest: Signer is not present."
                        : u"Verify: Signer is not present.");
    // A certificate already attached to the signer wins. Otherwise the search goes through the
    // signer's own certificate and then the verifier's list.
    X509* held = nullptr;
    CMS_SignerInfo_get0_algs(m_pSigner, nullptr, &held, nullptr, nullptr);
    const X509* cert =
        held ? held : FindSignerCertificate(m_pSigner, &verifier.GetSignerCertificates());
    if (!cert)
        Fail(m_pLogger, kErrNoSignerCertificate,
             digestForm ? u"VerifyDigest: Signer's certificate not found."
                        : u"Verify: Signer's certificate not found.");
    // Needed before the signature check: SignerKey reads the key from the attached certificate.
    // OpenSSL takes its own reference here, so ownership of cert does not change.
    if (!held)
        CMS_SignerInfo_set1_signer_cert(m_pSigner, const_cast<X509*>(cert));

    // Holds the first failure while the certificate is still being checked.
    TarnExceptionStore kept;
    try {
        if (digestForm) {
            // Thrown inside the try block, so a missing digest is kept like a bad signature and
            // the certificate is still examined before error 121 reaches the caller.
            if (digest->GetSize() == 0)
                Fail(m_pLogger, kErrNoContent, u"VerifyDigest: Content hash is empty");
            VerifySignature(m_pSigner, digest->GetData(),
                            static_cast<unsigned int>(digest->GetSize()));
        } else {
            // For a detached signature, content of zero bytes cannot be told from content that was
            // not set, and is refused. An embedded signature is not stopped here, because
            // VerifyContent reads its bytes from the CMS.
            if (m_pOwner->IsDetached() && m_pOwner->GetContent().GetSize() == 0)
                Fail(m_pLogger, kErrNoContent,
                     u"Verify: Signed content not set - m_aContent is empty");
            VerifySignature(m_pSigner);
        }
        // The bit is set after the call returns, and the steps below do the same. A throw
        // therefore leaves the bits of the completed steps standing and skips the remaining steps
        // in this block.
        m_nVerifyInfo |= kVerifiedSignature;
        // The content type is a signed attribute and is compared only where the signer has one.
        // Without it the bit 0x4 stays clear and that is no failure.
        if (GetSignedAttrCount(NID_pkcs9_contentType) > 0) {
            VerifyContentType(m_strContentType);
            m_nVerifyInfo |= kVerifiedContentType;
        }
        if (asked == cptCmsTimeStamped) {
            // A level the signer does not reach is a failure of its own; the
            // signer's own type is never one.
            if (!stamped)
                Fail(m_pLogger, kErrTypeInvalid, u"Verify: Signature type invalid.");
            VerifierCades cades(verifier);
            // A copy, because the callee overwrites its time argument with the time of the
            // accepted stamp.
            int64_t stampTime = time;
            VerifySignatureTimeStamps(m_vSignatureTimeStamps, cades, stampTime);
            m_nVerifyInfo |= kVerifiedTimeStamp;
        }
    } catch (...) {
        KeepFirstFailure(kept);
        if (kept.IsEmpty())
            throw;  // of a kind that cannot be kept
    }

    const VerifierCms::cptVerifyOption option = verifier.GetVerifyOption();
    // With another option the certificate is not checked: the bit 0x2 stays clear, which is how a
    // caller can tell.
    if (option == VerifierCms::cptVerifyCertificate || option == VerifierCms::cptVerifyWholeChain) {
        try {
            VerifyCertificate(cert, option, verifier.GetVerifyTime(), verifier.GetChainPolicy());
            m_nVerifyInfo |= kVerifiedCertificate;
        } catch (...) {
            // An earlier failure takes precedence over that of the certificate. If a bad signature
            // (122) was kept and the certificate fails too, the caller gets 122; ReThrow comes
            // back only when nothing was kept, and then the certificate's own exception goes out.
            kept.ReThrow();
            throw;
        }
    }
    // Reached when the certificate passed or was not asked for. A kept failure surfaces here, so a
    // good certificate cannot hide a bad signature.
    kept.ReThrow();
}

// Replaces the verification record but leaves m_nVerifyInfo as it was, so the flags still belong
// to the last full verification. With an option that asks for no certificate check, success means
// just that the certificate was found.
void SignedCms::SignerInfo::VerifySignerCertificate(const VerifierCms& verifier)
{
    if (m_pLogger->IsInfoEnabled())
        m_pLogger->InfoF(u"VerifySignerCertificate(Signer:%ls VerifyOption:%d)",
                         m_certificate.GetX509() ? m_certificate.GetSubjectStringX500(0).c_str()
                                                 : u"",
                         static_cast<int>(verifier.GetVerifyOption()));
    std::unique_ptr<VerificationData> data(new VerificationData());
    delete m_pVerificationData;
    m_pVerificationData = data.release();
    if (!m_pSigner)
        Fail(m_pLogger, kErrNoSigner, u"VerifySignerCertificate: Signer is not present.");
    X509* held = nullptr;
    CMS_SignerInfo_get0_algs(m_pSigner, nullptr, &held, nullptr, nullptr);
    const X509* cert =
        held ? held : FindSignerCertificate(m_pSigner, &verifier.GetSignerCertificates());
    if (!cert)
        Fail(m_pLogger, kErrNoSignerCertificate,
             u"VerifySignerCertificate: Signer's certificate not found.");
    if (!held)
        CMS_SignerInfo_set1_signer_cert(m_pSigner, const_cast<X509*>(cert));
    const VerifierCms::cptVerifyOption option = verifier.GetVerifyOption();
    if (option == VerifierCms::cptVerifyCertificate || option == VerifierCms::cptVerifyWholeChain)
        VerifyCertificate(cert, option, verifier.GetVerifyTime(), verifier.GetChainPolicy());
}

// Works in two steps when there are signed attributes: the signature value is checked over the
// attributes, then VerifyContent ties the content to them through the message digest. Both are
// needed, as the first alone says nothing about the content. Without attributes VerifyContent
// checks the signature value itself.
void SignedCms::SignerInfo::VerifySignature(const CMS_SignerInfo* signer)
{
    m_pLogger->Debug(u"VerifySignature()");
    // Old queue entries have to go first: the error number can be derived from the oldest entry,
    // which would otherwise be a leftover of an unrelated call.
    ERR_clear_error();
    if (!signer)
        Fail(m_pLogger, kErrInternal, u"VerifySignature: pSigner is null",
             u"SignedCms::SignerInfo - pSigner = NULL");
    auto* si = const_cast<CMS_SignerInfo*>(signer);
    if (CMS_signed_get_attr_count(si) > 0 &&
        cms::VerifySignedAttributes(si, SignerKey(si)) != cms::SignedAttrsCheck::Intact)
        Fail(m_pLogger, kErrSignatureValue, u"VerifySignature: CMS_SignerInfo_verify failed.",
             nullptr, true);
    VerifyContent(signer);
}

// The counterpart for a digest supplied by the caller, with the same two steps. The digest pointer
// is borrowed for the duration of the call.
void SignedCms::SignerInfo::VerifySignature(const CMS_SignerInfo* signer,
                                            const unsigned char* digest, unsigned int length)
{
    m_pLogger->Debug(u"VerifySignature()");
    ERR_clear_error();
    if (!signer)
        Fail(m_pLogger, kErrInternal, u"VerifySignature: pSigner is null",
             u"SignedCms::SignerInfo - pSigner = NULL");
    if (!digest)
        Fail(m_pLogger, kErrInternal, u"VerifySignature: pContentDigest is null",
             u"SignedCms::SignerInfo - pContentDigest = NULL");
    auto* si = const_cast<CMS_SignerInfo*>(signer);
    if (CMS_signed_get_attr_count(si) > 0 &&
        cms::VerifySignedAttributes(si, SignerKey(si)) != cms::SignedAttrsCheck::Intact)
        Fail(m_pLogger, kErrSignatureValue, u"VerifySignature: CMS_SignerInfo_verify failed.",
             nullptr, true);
    VerifyContent(signer, digest, length);
}

// The content is in memory: it is digested with the signer's digest
// algorithm directly, whatever that algorithm is (SHA-3 included). An
// embedded signature is judged by the eContent it carries, never by what
// SetContent put beside it: the verdict must hold for the bytes that
// Encode hands on.
void SignedCms::SignerInfo::VerifyContent(const CMS_SignerInfo* signer)
{
    m_pLogger->Debug(u"VerifyContent()");
    if (!signer)
        Fail(m_pLogger, kErrInternal, u"VerifyContent: pSigner is null",
             u"SignedCms::SignerInfo - pSigner = NULL");
    const unsigned char* data = m_pOwner->GetContent().GetData();
    size_t size = m_pOwner->GetContent().GetSize();
    // For a detached signature the bytes set on the owner are used; for an embedded one both
    // pointer and size are replaced by those of the eContent.
    if (!m_pOwner->IsDetached()) {
        ASN1_OCTET_STRING** content =
            m_pOwner->m_pCms ? CMS_get0_content(m_pOwner->m_pCms) : nullptr;
        if (!content || !*content)
            Fail(m_pLogger, kErrNoContent, u"VerifyContent: CMS_get0_content() is null or empty");
        // The decoder joins the segments of a constructed (BER) OCTET STRING.
        data = ASN1_STRING_get0_data(*content);
        size = static_cast<size_t>(ASN1_STRING_length(*content));
    }
    const EVP_MD* md = DigestOfSigner(signer);
    if (!md)
        Fail(m_pLogger, kErrAlgorithm, u"VerifyContent: Unknown digest algorithm.");
    // Large enough for the output of every digest OpenSSL offers through EVP_Digest; length
    // receives the size really written, 32 for SHA-256.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, md, nullptr) != 1)
        Fail(m_pLogger, kErrInternal, u"VerifyContent: CmsCopyContent() failed.", nullptr, true);

    auto* si = const_cast<CMS_SignerInfo*>(signer);
    // With signed attributes the signature value was already checked by VerifySignature, so
    // comparing digests is what remains.
    if (CMS_signed_get_attr_count(si) > 0) {
        const ASN1_OCTET_STRING* stored = MessageDigestOf(si);
        // The length test must stand before the comparison, which reads length bytes from both
        // sides: a stored value of 20 bytes against a SHA-256 digest of 32 would be read past its
        // end. A missing attribute counts as a mismatch.
        if (!stored || static_cast<unsigned int>(ASN1_STRING_length(stored)) != length ||
            CRYPTO_memcmp(ASN1_STRING_get0_data(stored), digest, length) != 0)
            Fail(m_pLogger, kErrInvalidSignature,
                 u"VerifyContent: CMS_SignerInfo_verify_content() failed.");
        return;
    }
    switch (VerifyOverDigest(si, SignerKey(si), md, digest, length)) {
    case KeyVerify::Intact:
        return;
    case KeyVerify::SetupFailed:
        Fail(m_pLogger, kErrSignatureValue,
             u"VerifyContent: CMS_SignerInfo_verify_content() failed.", nullptr, true);
    case KeyVerify::Failed:
        break;
    }
    // The oldest entry is the key's own reason and decides the number; the CMS entry added after
    // it counts only when the key queued nothing. A lone CMS verification failure, for example
    // from ECDSA, gives 122. This has to happen before Fail empties the queue.
    const int code = CodeOfSignatureFailure(ERR_peek_error());
    Fail(m_pLogger, code, u"VerifyContent: CMS_SignerInfo_verify_content() failed.", nullptr, true);
}

// Differs from the content form in its error numbers: an unreadable message-digest attribute gives
// 114, a wrong length or value 136, and a key setup failure 101.
void SignedCms::SignerInfo::VerifyContent(const CMS_SignerInfo* signer, const unsigned char* digest,
                                          unsigned int length)
{
    m_pLogger->Debug(u"VerifyContent()");
    if (!signer)
        Fail(m_pLogger, kErrInternal, u"VerifyContent: pSigner is null",
             u"SignedCms::SignerInfo - pSigner = NULL");
    if (!digest)
        Fail(m_pLogger, kErrInternal, u"VerifyContent: pContentDigest is null",
             u"SignedCms::SignerInfo - pContentDigest = NULL");
    auto* si = const_cast<CMS_SignerInfo*>(signer);
    if (CMS_signed_get_attr_count(si) > 0) {
        const ASN1_OCTET_STRING* stored = MessageDigestOf(si);
        if (!stored)
            Fail(m_pLogger, kErrCmsDecoding,
                 u"VerifyContent: Error reading message digest attribute.");
        // Also catches a digest made with another algorithm of different size, and keeps the
        // comparison below within both buffers.
        if (static_cast<unsigned int>(ASN1_STRING_length(stored)) != length)
            Fail(m_pLogger, kErrDigestMismatch,
                 u"VerifyContent: Message digest attribute wrong length.");
        if (CRYPTO_memcmp(ASN1_STRING_get0_data(stored), digest, length) != 0)
            Fail(m_pLogger, kErrDigestMismatch, u"VerifyContent: Message digest compare failed.");
        return;
    }
    const SignerAlgorithms algs = AlgorithmsOf(si);
    if (!algs.digest)
        Fail(m_pLogger, kErrCmsDecoding, u"VerifyContent: Digest algorithm is null.");
    const EVP_MD* md = EVP_get_digestbyobj(algs.digest->algorithm);
    if (!md)
        Fail(m_pLogger, kErrAlgorithm, u"VerifyContent: Unknown digest algorithm.");
    switch (VerifyOverDigest(si, SignerKey(si), md, digest, length)) {
    case KeyVerify::Intact:
        return;
    case KeyVerify::SetupFailed:
        Fail(m_pLogger, kErrInternal, u"VerifyContent: EVP_PKEY_verify_init failed.", nullptr,
             true);
    case KeyVerify::Failed:
        break;
    }
    // This form does not look into the queue for a number: a signature that does not fit gives 122
    // whatever the reason, and the queued reason goes to the log.
    Fail(m_pLogger, kErrInvalidSignature, u"VerifyContent: EVP_PKEY_verify() failed.", nullptr,
         true);
}

// Compares the type named in the signer's attributes with the one the CMS itself declares, as OID
// text. If they differ, the signer signed the bytes as another kind of content than the message
// now claims.
void SignedCms::SignerInfo::VerifyContentType(const tarnstd::TarnString& contentType) const
{
    if (m_pLogger->IsDebugEnabled())
        m_pLogger->DebugF(u"VerifyContentType(OID:%hs)",
                          contentType.c_str() ? contentType.c_str() : "");
    if (contentType.empty())
        Fail(m_pLogger, kErrNoContentType, u"VerifyContentType: SignerInfo.contentType is empty");
    if (contentType.compare(m_pOwner->GetContentType()) != 0)
        Fail(m_pLogger, kErrContentTypeDiffers,
             u"VerifyContentType: SignerInfo.contentType not equals CMS contentType");
}

// Returns a borrowed pointer, owned by m_certificate or by an entry of the given list, or null
// when nothing fits. The certificate already known to this signer is taken without a look at the
// list.
const X509* SignedCms::SignerInfo::FindSignerCertificate(
    const CMS_SignerInfo* signer, const tarnstd::TarnVector<X509Certificate>* certificates)
{
    if (!signer)
        Fail(m_pLogger, kErrNoSigner, u"FindSignerCertificate: Signer is not present.");
    if (m_certificate.GetX509())
        return m_certificate.GetX509();
    if (!certificates)
        return nullptr;
    const X509* found = nullptr;
    auto* si = const_cast<CMS_SignerInfo*>(signer);
    for (size_t i = 0; i < certificates->GetSize(); ++i) {
        X509* x = certificates->GetAt(i).GetX509();
        // An entry without a certificate is an error of the caller and ends the search with 102,
        // even if an earlier entry had matched.
        if (!x)
            Fail(m_pLogger, kErrBadParameter, u"FindSignerCertificate: cert.GetX509()=NULL",
                 u"verifier.GetSignerCertificates().GetX509()==NULL");
        // Zero means the certificate fits the identifier in the signer info, that is issuer and
        // serial number or the subject key identifier.
        if (CMS_SignerInfo_cert_cmp(si, x) == 0)
            found = x;  // the last one that matches
    }
    // Comparisons that did not fit are no failure, so nothing they may have queued should show up
    // in a later error report.
    ERR_clear_error();
    return found;
}

namespace {

// The issuer of `cert` for the check without a chain: among the
// signature's own certificates first, then the chain policy's trust and
// extra stores. Null when none issued it.
bool FindIssuer(const X509Certificate& cert, const tarnstd::TarnVector<X509Certificate>& own,
                const X509ChainPolicy* policy, X509Certificate& issuer)
{
    for (size_t i = 0; i < own.GetSize(); ++i) {
        X509* candidate = own.GetAt(i).GetX509();
        // The certificate itself is skipped, so a self-signed one in this list is not offered as
        // its own issuer.
        if (candidate && X509_cmp(candidate, cert.GetX509()) != 0 &&
            clientkit::Issued(candidate, cert.GetX509())) {
            issuer = own.GetAt(i);
            return true;
        }
    }
    if (!policy)
        return false;
    // The order matters: the trust store is asked before the extra store, and the first hit ends
    // the search.
    X509Store* stores[] = {policy->GetTrustStore(), policy->GetExtraStore()};
    for (X509Store* store : stores) {
        if (store && store->FindIssuer(cert, issuer))
            return true;
    }
    return false;
}

}  // namespace

// Checks the certificate either through a whole chain or against one issuer, and stores the time
// and the chain that was built in the verification record. The record is created here if the
// caller has not done so.
void SignedCms::SignerInfo::VerifyCertificate(const X509* cert, VerifierCms::cptVerifyOption option,
                                              const int64_t& time, X509ChainPolicy* policy)
{
    if (!m_pVerificationData)
        m_pVerificationData = new VerificationData();
    // The record shows the moment that applies, so zero is resolved to the current time for it,
    // while Verify below receives the time as given.
    const int64_t used = NowIfZero(time);
    m_pVerificationData->SetVerifyTime(&used);
    const X509Certificate certificate(cert);
    X509Certificate issuer;
    X509Certificate* issuerPtr = nullptr;
    // A whole-chain check gets no issuer, since the chain is built by Verify itself. If none is
    // found for the simple check, the pointer stays null and Verify decides what that means.
    if (option != VerifierCms::cptVerifyWholeChain &&
        FindIssuer(certificate, m_pOwner->GetCertificates(), policy, issuer))
        issuerPtr = &issuer;
    X509Chain* built = nullptr;
    try {
        certificate.Verify(option == VerifierCms::cptVerifyWholeChain
                               ? X509Certificate::cptVerifyChain
                               : X509Certificate::cptVerifyWithIssuer,
                           time, issuerPtr, policy, &built);
    } catch (...) {
        // The partly or fully built chain is kept on failure as well, then the exception continues
        // unchanged.
        std::unique_ptr<X509Chain> hold(built);
        if (hold)
            m_pVerificationData->SetChain(hold.get());
        throw;
    }
    std::unique_ptr<X509Chain> hold(built);
    if (hold)
        m_pVerificationData->SetChain(hold.get());
}

// One good stamp is enough: they are tried from the newest to the oldest until one passes. On
// entry time is the verification time; on success it is replaced by the time in the accepted
// token, and on failure it keeps its value.
void SignedCms::SignerInfo::VerifySignatureTimeStamps(
    tarnstd::TarnVector<TimeStampAttribute>& stamps, const VerifierCades& verifier, int64_t& time)
{
    m_pLogger->Debug(u"VerifySignatureTimeStamps()");
    if (stamps.GetSize() == 0)
        Fail(m_pLogger, kErrBadParameter,
             u"VerifySignatureTimeStamps: Bad parameter - attrs is empty",
             u"signature time stamps empty");
    // The stamps are made over the signature value, so without it there is nothing they could be
    // checked against.
    if (m_aSignatureValue.GetSize() == 0)
        Fail(m_pLogger, kErrInvalidSignature, u"VerifySignatureTimeStamps: No signature data.");
    if (!m_pTimeStampVerificationData)
        m_pTimeStampVerificationData = new TimeStampVerificationData();
    m_pTimeStampVerificationData->SetVerifyTime(&time);
    const tarnstd::TarnArray<unsigned char> signatureValue = m_aSignatureValue;

    // Sorts positions instead of the stamps, which leaves the caller's vector in its order. Times
    // 100, 300, 200 give the order 0, 2, 1; read from the back, the stamps are tried as 300, 200,
    // 100.
    std::vector<size_t> order(stamps.GetSize());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return stamps[a].GetTimeStamp().GetTime() < stamps[b].GetTimeStamp().GetTime();
    });

    // Remembers which family of exception a stamp failed with, so that the same family can be
    // thrown once all have been tried.
    enum Kind
    {
        kCrypt = 0,
        kTsp = 1,
        kOcsp = 2
    };
    bool tried = false;
    bool passed = false;
    int code = 0;
    Kind kind = kCrypt;
    tarnstd::TarnStringW message;
    // The test compares before it decrements, so the body sees size - 1 down to 0 and the unsigned
    // counter is not used after it wraps.
    for (size_t k = order.size(); k-- > 0 && !passed;) {
        const TimeStampAttribute& stamp = stamps[order[k]];
        // A stamp without an encoded value is passed over and does not count as tried.
        if (stamp.GetValue().GetSize() == 0)
            continue;
        tried = true;
        // Reset for each attempt, so the values left after the loop belong to the last stamp
        // tried. If all fail, the oldest usable stamp determines the error reported.
        code = 0;
        kind = kCrypt;
        message = tarnstd::TarnStringW();
        // The record follows the attempt: after the loop it names the stamp that passed, or the
        // last one that failed.
        m_pTimeStampVerificationData->SetTimeStamp(&stamp.GetTimeStamp());
        try {
            VerifySignatureTimeStamp(m_pTimeStampVerificationData, signatureValue, verifier);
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
            // Running out of memory says nothing about the stamp, so it ends the loop instead of
            // moving on to an older one.
            throw;
        } catch (...) {
            // An exception of an unknown kind is reported as 101 without text and does not stop
            // older stamps from being tried.
            code = kErrInternal;
        }
    }
    // Every stamp passed over: nothing was verified, which must not read
    // as a verified time stamp.
    if (!tried)
        TimeStampException::Throw(nullptr, kErrCmsDecoding, nullptr);
    if (!passed) {
        // An empty message is passed as null; otherwise the text points into message, which
        // outlives the throw call.
        const char16_t* text = message.empty() ? nullptr : message.c_str();
        if (kind == kTsp)
            MirvanLib::TspException::Throw(code, text);
        if (kind == kOcsp)
            TimeStampOcspException::Throw(nullptr, code, text);
        TimeStampException::Throw(nullptr, code, text);
    }
    if (const MirvanLib::TspTimeStamp* token = m_pTimeStampVerificationData->GetTimeStamp())
        time = token->GetTime();
}

// Checks the one stamp that the record names and leaves the authority's chain in the same record.
// The caller must have set the time stamp before; a missing one is refused with 102.
void SignedCms::SignerInfo::VerifySignatureTimeStamp(
    TimeStampVerificationData* data, const tarnstd::TarnArray<unsigned char>& signatureValue,
    const VerifierCades& verifier)
{
    m_pLogger->Debug(u"VerifySignatureTimeStamp()");
    if (!data)
        Fail(m_pLogger, kErrBadParameter, u"VerifySignatureTimeStamp: Bad parameter - data == NULL",
             u"VerifySignatureTimeStamp - data == NULL");
    if (m_pLogger->IsDebugEnabled()) {
        const std::u16string when = FormatTime("%d.%m.%Y %H:%M:%S", data->GetVerifyTime(), false);
        m_pLogger->DebugF(u"VerifySignatureTimeStamp(VerifyTime: %ls)", when.c_str());
    }
    if (!data->GetTimeStamp())
        Fail(m_pLogger, kErrBadParameter,
             u"VerifySignatureTimeStamp: Bad parameter - data->timestamp == NULL",
             u"VerifySignatureTimeStamp - data->timestamp == NULL");
    // Removes the chain of the previous attempt. If this stamp fails before a chain is built, the
    // record would otherwise show another stamp's certificates.
    data->SetChain(nullptr);
    // A local copy: what the verifier writes to it stays here, and the caller takes the time from
    // the token instead. Zero is used when the record holds no time.
    int64_t time = data->GetVerifyTime() ? *data->GetVerifyTime() : 0;
    VerifyTokenOver(*data->GetTimeStamp(), signatureValue, verifier, &time, data);
}

// Checks a single stamp over data chosen by the caller, not necessarily the signature value. It
// starts a new time stamp record, so the result of an earlier check is gone even if this one
// fails.
void SignedCms::SignerInfo::VerifyTimeStamp(const TimeStampAttribute& attr,
                                            const tarnstd::TarnArray<unsigned char>& data,
                                            const VerifierCades& verifier, int64_t* time)
{
    m_pLogger->Debug(u"VerifyTimeStamp()");
    if (attr.GetValue().GetSize() == 0)
        Fail(m_pLogger, kErrBadParameter,
             u"VerifyTimeStamp: Bad parameter - attr.GetValue() is empty",
             u"attr.GetValue() is empty");
    // The new record is filled completely before the old one is deleted, so an exception while
    // filling it leaves the member as it was.
    std::unique_ptr<TimeStampVerificationData> fresh(new TimeStampVerificationData());
    const int64_t verifyTime = verifier.GetVerifyTime();
    fresh->SetVerifyTime(&verifyTime);
    fresh->SetTimeStamp(&attr.GetTimeStamp());
    delete m_pTimeStampVerificationData;
    m_pTimeStampVerificationData = fresh.release();
    // The member is passed because fresh gave up ownership above. The verified time goes straight
    // to the caller's pointer.
    VerifyTokenOver(attr.GetTimeStamp(), data, verifier, time, m_pTimeStampVerificationData);
}

}  // namespace VelcorLib
