#pragma once
// CAdES signed data (ETSI EN 319 122-1, RFC 5126): a SignedCms whose
// signers carry the ESS signing-certificate attribute and, for EPES, the
// signature-policy identifier. Signing, co-signing and upgrading work on
// the held bytes exactly as SignedCms does: a new signature installs its
// own DER, every later change is spliced in, and nothing that was held is
// ever re-encoded.
#include <brasko/TarnArray.h>
#include <brasko/TarnVector.h>
#include <velcor/MimeTypeAttribute.h>
#include <velcor/SignaturePolicyAttribute.h>
#include <velcor/SignedCms.h>
#include <velcor/SigningCertificateAttribute.h>
#include <velcor/velcor_export.h>

#include <cstdint>
#include <memory>

namespace VelcorLib {

class SignaturePolicy;
class SignerCades;
class VerifierCades;
class X509ChainPolicy;
class X509MemoryStore;

class VELCOR_API SignedCades : public SignedCms
{
public:
    // Where an operation takes a type, cptCadesNone stands for the
    // signer's own type. Types above cptCadesT are accepted by Sign,
    // CoSign and Upgrade and mean "a signature time stamp only for a
    // signer that has none yet".
    enum cptCadesType : int32_t
    {
        cptCadesNone = 0,  // no signing-certificate attribute recognised
        cptCadesBES = 1,   // a signing-certificate attribute (version 1 or 2)
        cptCadesEPES = 2,  // a signature-policy identifier
        cptCadesT = 3,     // at least one signature time stamp
    };
    // The level estimate holds pairs: a CAdES level and its baseline twin.
    enum cptCadesLevel : int32_t
    {
        cptLevelCadesBES = 0,
        cptLevelCadesT = 1,
        cptLevelCadesLT = 2,
        cptLevelBaselineB = 4,
        cptLevelBaselineT = 5,
        cptLevelBaselineLT = 6,
    };

    class VELCOR_API SignerInfo : public SignedCms::SignerInfo
    {
    public:
        SignerInfo(const SignerInfo& other);  // shares owner, OpenSSL signer and loaded policy
        SignerInfo& operator=(const SignerInfo& other);
        ~SignerInfo() override;

        cptCadesType GetCadesType() const { return m_eCadesType; }  // hides the CMS type
        const tarnstd::TarnVector<cptCadesLevel>& GetCadesLevelEstimate() const
        {
            return m_vLevelEstimate;
        }
        const SigningCertificateAttribute& GetSigningCertificate() const
        {
            return m_signingCertificate;
        }
        const SignaturePolicyAttribute* GetSignaturePolicy() const;  // null without one
        const MimeTypeAttribute* GetMimeType() const;                // null without one
        int HasPolicyId() const { return m_bPolicyId; }
        // The policy the last verification loaded; null when none was.
        const SignaturePolicy* GetLoadedSignaturePolicy() const { return m_pLoadedPolicy; }
        int Equals(const SignerInfo& other) const;

        // Type cptCadesT always adds a signature time stamp; a higher type
        // adds one only when the signer has none; lower types change
        // nothing. 134 without a signing-certificate attribute, 135 with
        // more than one of the version read, 102 when a time stamp is
        // wanted but the signer carries an archive time stamp (any of the
        // three archive attributes: a later signature time stamp would
        // break or contradict it), and the time-stamp client's failures. A
        // refusal leaves the held bytes unchanged.
        void Upgrade(cptCadesType type, const MirvanLib::TspClient* client);

        // Verification
        // The signature value, the content type, the ESS signing
        // certificate, the signature policy (when the verifier asks and
        // the signer names one), the signature time stamps (type above 2)
        // and, for verify options 1 and 2, the certificate. The first
        // failure is kept and thrown at the end; GetVerifyInfo() tells how
        // far the checks got (0x10 the ESS identifier). The policy's
        // conditions go into a private copy of the verifier's chain policy
        // only: the host's policy object is never written.
        virtual void Verify(const VerifierCades& verifier, cptCadesType type);
        virtual void VerifyDigest(const VerifierCades& verifier,
                                  const tarnstd::TarnArray<unsigned char>& digest,
                                  cptCadesType type);
        using SignedCms::SignerInfo::Verify;
        using SignedCms::SignerInfo::VerifyDigest;

    protected:
        friend class SignedCades;
        // Parses `signer` (114 when it has no signed attributes).
        SignerInfo(const SignedCades* owner, const CMS_SignerInfo* signer, const X509* cert);

        void ParseSignerInfo(const CMS_SignerInfo* signer, const X509* cert) override;
        void AddTimeStamp(MirvanLib::TspClient* client);
        // The checks of Upgrade, without any change: whether a time stamp
        // is wanted for `type`; 134, 135, 102 as Upgrade.
        bool PrepareUpgrade(cptCadesType type) const;

        // RFC 2634 §5.4, RFC 5035: only the first identifier is
        // compared with `cert`. 134 no attribute, 135 several, 109 a value
        // that does not decode, 101 no identifier list or a hash of the
        // wrong length, 113 an unknown hash, 144 a mismatch.
        void VerifySigningCert(const SigningCertificateAttribute& attr, const X509* cert);
        // The policy named by the signer's identifier: the verifier's own,
        // else its client's. 154 no identifier, 153 no policy, 176 another
        // OID or a sigPolicyHash that is not the document's hash.
        const SignaturePolicy* LoadSignaturePolicy(const VerifierCades& verifier) const;

        const SignedCades* m_pCadesOwner;        // borrowed
        const SignaturePolicy* m_pLoadedPolicy;  // borrowed from the verifier or its client
        cptCadesType m_eCadesType;
        tarnstd::TarnVector<cptCadesLevel> m_vLevelEstimate;
        int m_bPolicyId;
        SigningCertificateAttribute m_signingCertificate;
        SignaturePolicyAttribute m_signaturePolicy;
        MimeTypeAttribute m_mimeType;
        Logger* m_pCadesLogger;  // owned, "SignedCades.SignerInfo"
        // How many signing-certificate attributes of the version read the
        // signer carries: two or more leave the type at 0 and make Upgrade
        // and the ESS check fail with 135, never the decode.
        int m_nSigningCertCount;
        // The code of a signature-policy identifier that does not decode
        // (0 when it does): the signer stays EPES, and the policy step
        // reports the code when a policy is to be checked. Real signatures
        // carry such identifiers (sigPolicyQualifiers without their
        // SEQUENCE OF, in dss-646/CAdES_A_DETACHED.csig).
        int m_nPolicyIdError;

    private:
        X509_ATTRIBUTE* GetSigningCertAttr() const;
        X509_ATTRIBUTE* GetSignaturePolicyAttr() const;
        X509_ATTRIBUTE* GetMimeTypeAttr() const;
        X509_ATTRIBUTE* GetSingleSignedAttr(const char* oid, const char16_t* getter,
                                            const char16_t* noun, int noneCode,
                                            int severalCode) const;
        void ParseCadesAttributes(const CMS_SignerInfo* signer);
        void VerifyCades(const VerifierCades& verifier,
                         const tarnstd::TarnArray<unsigned char>* digest, cptCadesType type);
        void AppendStampLevels();
    };

    SignedCades();
    explicit SignedCades(const tarnstd::TarnArray<unsigned char>& content);  // content to sign
    SignedCades(const SignedCades& other);  // decodes the source's held bytes
    SignedCades& operator=(const SignedCades&) = delete;
    ~SignedCades() override;

    // As SignedCms::Decode; the CAdES signer list is rebuilt from the same
    // structure, and a failure leaves the object exactly as it was: held
    // bytes, content, both signer lists and every entry a host holds.
    // When the number of signers is unchanged, the CAdES entries keep
    // their addresses and take the new values (a signer may be upgrading
    // itself through its own entry).
    void Decode(const tarnstd::TarnArray<unsigned char>& der) override;
    using SignedCms::Decode;

    size_t GetSignerInfoCount() const override;
    SignerInfo* GetSignerInfo(size_t index) override;  // null past the end
    const SignerInfo* GetSignerInfo(size_t index) const override;
    tarnstd::TarnVector<SignerInfo>* GetSignerInfos() { return m_pvCadesSigners; }
    const tarnstd::TarnVector<SignerInfo>* GetSignerInfos() const { return m_pvCadesSigners; }

    // Signing
    // As SignedCms::Sign, with the signing-certificate attribute (version
    // 1 for SHA-1, 2 otherwise), the policy identifier (types other than
    // BES, when the signer has a policy; 153 for EPES without one) and the
    // mime type (when set). Types above 2 then upgrade the new signer; a
    // failed time stamp leaves the finished signature without it. With
    // attribute option 0 there is no signing time, which baseline B needs:
    // hosts that want B-B set attribute option 1.
    void Sign(const SignerCades& signer, cptCadesType type, int detached);
    void SignDigest(const SignerCades& signer, cptCadesType type,
                    const tarnstd::TarnArray<unsigned char>& digest);
    // One more CAdES signer; types above 2 upgrade only the new one.
    void CoSign(const SignerCades& signer, cptCadesType type);
    // Every signer (SignerInfo::Upgrade). Each signer is checked before
    // any time stamp is asked for, so a refusal changes nothing. 115 when
    // nothing is held, 138 without signers.
    void Upgrade(cptCadesType type, const MirvanLib::TspClient* client);
    // An upper bound of what Sign makes: every attribute Sign adds, and
    // the time-stamp reserve for types above 2. 0 when the arithmetic
    // fails; the codes of SignedCms::EstimateSize and 153.
    unsigned long EstimateSize(const SignerCades& signer, cptCadesType type, int detached) const;

    // Verification
    // Each signer in list order; the first that throws ends the call. 115
    // nothing held, 138 no signers.
    virtual void Verify(const VerifierCades& verifier, cptCadesType type);
    virtual void VerifyDigest(const VerifierCades& verifier,
                              const tarnstd::TarnArray<unsigned char>& digest, cptCadesType type);
    using SignedCms::Verify;
    using SignedCms::VerifyDigest;

protected:
    void FreeCms(int freeContent) override;
    // SignedCms's parse, then the CAdES list from the same structure (a
    // structure without a signer-info stack leaves the list as it was).
    void ParseCms(CMS_ContentInfo* cms) override;
    // Decode's commit for the CAdES list: TakeParsed, then this class's
    // list exchanged with `fresh`'s.
    void TakeCadesParsed(SignedCades& fresh);
    // Checks the CAdES needs of `signer`, adds the OpenSSL signer and its
    // CAdES attributes. 102 null structure, 105, 106, 153, the certificate
    // check's codes, 113, 120, 108.
    virtual CMS_SignerInfo* AddSignerCades(CMS_ContentInfo* cms, const SignerCades& signer,
                                           cptCadesType type, unsigned int flags);
    // Writes `signer` over the list entry equal to it: 101 without a list,
    // 102 when none is equal.
    virtual void UpdateSignerCades(const SignerInfo& signer);
    // The CMS engine's hook: a CAdES signature adds its attributes here.
    CMS_SignerInfo* AddSignerCms(CMS_ContentInfo* cms, const SignerCms& signer,
                                 unsigned int flags) override;
    static tarnstd::TarnVector<SignerInfo>* CreateSignerInfos(const SignedCades* owner,
                                                              STACK_OF(CMS_SignerInfo) * signers,
                                                              STACK_OF(X509) * certs);

private:
    Logger* m_pCadesLogger;                             // owned, "SignedCades"
    tarnstd::TarnVector<SignerInfo>* m_pvCadesSigners;  // owned; null before a parse
    // The CAdES request of the Sign, SignDigest or CoSign call under way,
    // read by AddSignerCms; null outside them.
    const SignerCades* m_pPendingSigner = nullptr;  // borrowed for one call
    cptCadesType m_ePendingType = cptCadesNone;
};

}  // namespace VelcorLib
