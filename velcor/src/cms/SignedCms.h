#pragma once
// One CMS SignedData (RFC 5652) held as the bytes it came in, with
// OpenSSL's structure decoded from them and the fields callers read.
//
// The held bytes are the truth: Decode keeps its input and Encode returns
// it unchanged - BER, unsorted SETs and all - because a signature's holder
// must hand back what the signer made (OpenSSL's i2d would sort every SET
// OF and turn indefinite lengths definite, which breaks signatures made
// over the stored order).
#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnVector.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspVector.h>
#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/VerificationData.h>
#include <velcor/VerifierCms.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>
#include <velcor/velcor_export.h>

#include <cstdint>
#include <vector>

#include <openssl/cms.h>
#include <openssl/x509.h>

class Logger;       // the support layer's per-object logger (internal)
struct CmsDerView;  // the support layer's view of the held bytes (internal)
struct CmsRevocationChoiceView;

namespace MirvanLib {
class TspClient;  // the host's time-stamp client
}

namespace VelcorLib {

class X509Chain;
class X509ChainPolicy;
class TimeStampAttribute;
class SignerCms;
class VerifierCades;

class VELCOR_API SignedCms
{
public:
    enum cptCmsType : int32_t
    {
        cptCmsNone = 0,
        cptCmsSigned = 1,       // a signature without time stamp
        cptCmsTimeStamped = 2,  // with at least one signature time stamp
    };

    class VELCOR_API SignerInfo
    {
    public:
        SignerInfo(const SignerInfo& other);  // shares owner and OpenSSL signer
        SignerInfo& operator=(const SignerInfo& other);
        virtual ~SignerInfo();

        // Equal when owner and OpenSSL signer are the same pointers.
        int Equals(const SignerInfo& other) const;
        bool operator==(const SignerInfo& other) const { return Equals(other) != 0; }
        bool operator!=(const SignerInfo& other) const { return Equals(other) == 0; }

        uint32_t GetVersion() const { return m_nVersion; }
        uint32_t GetVerifyInfo() const { return m_nVerifyInfo; }
        cptCmsType GetCadesType() const { return m_eType; }  // non-virtual on purpose
        const tarnstd::TarnString& GetContentType() const { return m_strContentType; }
        int64_t GetSigningTime() const { return m_nSigningTime; }
        int GetHashAlgorithmNID() const { return m_nHashAlgorithm; }
        int GetSignatureAlgorithmNID() const { return m_nSignatureAlgorithm; }
        tarnstd::TarnString GetHashAlgorithmName() const;
        tarnstd::TarnString GetSignatureAlgorithmName() const;
        tarnstd::TarnString GetHashAlgorithmOID() const;  // empty when the NID is 0
        // The octets of the signed message-digest attribute; empty when the
        // signer has none.
        const tarnstd::TarnArray<unsigned char>& GetHashValue() const { return m_aHashValue; }
        const tarnstd::TarnArray<unsigned char>& GetSignatureValue() const
        {
            return m_aSignatureValue;
        }
        tarnstd::TarnArray<unsigned char> GetSignatureValueSHA1Hash() const;
        tarnstd::TarnString GetSignatureValueSHA1HashHex() const;  // lower case, empty when none
        const X509Certificate& GetCertificate() const { return m_certificate; }
        const VerificationData* GetVerificationData() const { return m_pVerificationData; }
        const tarnstd::TarnVector<TimeStampAttribute>& GetSignatureTimeStamps() const
        {
            return m_vSignatureTimeStamps;
        }
        const TimeStampVerificationData* GetSignatureTimeStampVerificationData() const
        {
            return m_pTimeStampVerificationData;
        }
        const X509Chain* GetX509Chain() const;  // null when not verified
        int64_t GetVerifyTime() const;          // 0 when not verified
        const MirvanLib::TspTimeStamp* GetTimeStamp() const;
        int64_t GetTimeStampVerifyTime() const;
        const X509Chain* GetTimeStampChain() const;

        // Signature time stamps
        // Type 2 adds one signature time stamp from `client` to this
        // signer; every positive type then writes this signer back into
        // the owner's list. Type 0 or less does nothing. The client is the
        // host's: when its hash algorithm is unset, the signer's digest is
        // written into it and stays there (one client per signing thread).
        // 102 for a null client or a digest the client cannot use,
        // TspException from the exchange, 137 when the attribute cannot
        // be added; a failed exchange leaves the held bytes unchanged.
        void Upgrade(cptCmsType type, const MirvanLib::TspClient* client);
        // Verification
        // Checks the signature value, the message digest against the
        // owner's content, the content-type attribute, the signature time
        // stamps (when `type`, or the signer's own type for cptCmsNone, is
        // cptCmsTimeStamped) and, for verify options 1 and 2, the
        // certificate. A failure does not stop the run: the first one is
        // kept, the certificate is still checked, and the kept failure is
        // thrown at the end. GetVerifyInfo() then tells what passed: 0x1
        // signature and message digest, 0x2 certificate, 0x4 content type,
        // 0x8 a signature time stamp. Codes: 138 no signer, 139 no signer
        // certificate, 121 detached without content, 140 a signature value
        // that does not verify, 122 content that differs, 143 a content type
        // that differs, 169 a type above the signer's own.
        void Verify(const VerifierCms& verifier, cptCmsType type);
        // The same over a digest of the content the caller computed with
        // the signer's digest algorithm: 121 for an empty digest, 136 for
        // one that differs from the message-digest attribute.
        void VerifyDigest(const VerifierCms& verifier,
                          const tarnstd::TarnArray<unsigned char>& digest, cptCmsType type);
        // The certificate check alone; the flags stay as they are.
        void VerifySignerCertificate(const VerifierCms& verifier);

    protected:
        friend class SignedCms;
        friend class SignaturePolicyVerifier;  // reads the signer's attributes for the policy rules
        // Parses `signer`; `cert` (may be null) is its certificate.
        SignerInfo(const SignedCms* owner, const CMS_SignerInfo* signer, const X509* cert);

        virtual void ParseSignerInfo(const CMS_SignerInfo* signer, const X509* cert);

        // 101 "SignedCms::SignerInfo - m_pSigner = NULL" without a signer;
        // 101 "... pAsn1Obj = NULL" for OID text that is not dotted.
        int HasSignedAttributes() const;
        int HasSignedAttribute(const char* oid) const;
        int HasUnsignedAttribute(const char* oid) const;
        int GetSignedAttrCount(const char* oid) const;
        int GetSignedAttrCount(int nid) const;
        int GetUnsignedAttrCount(const char* oid) const;
        int GetUnsignedAttrCount(int nid) const;

        // One TimeStampAttribute per unsigned signature time-stamp attribute
        // that decodes, in attribute order; one that does not (a token
        // wrapped in an OCTET STRING, for one) is skipped with a Warning.
        void ParseSignatureTimeStamps(const CMS_SignerInfo* signer);
        // Hash of the signature octets; 102 without a signer, 122 without
        // signature octets.
        static tarnstd::TarnArray<unsigned char>
        ComputeSignatureHash(const CMS_SignerInfo* signer, CryptHash::cptHashAlgorithm algorithm);

        const SignedCms* m_pOwner;  // borrowed
        CMS_SignerInfo* m_pSigner;  // borrowed from the owner's content info
        uint32_t m_nVersion;
        uint32_t m_nVerifyInfo;
        cptCmsType m_eType;
        tarnstd::TarnString m_strContentType;
        int64_t m_nSigningTime;
        int m_nHashAlgorithm;
        int m_nSignatureAlgorithm;
        tarnstd::TarnArray<unsigned char> m_aHashValue;
        tarnstd::TarnArray<unsigned char> m_aSignatureValue;
        X509Certificate m_certificate;
        VerificationData* m_pVerificationData;  // owned
        tarnstd::TarnVector<TimeStampAttribute> m_vSignatureTimeStamps;
        TimeStampVerificationData* m_pTimeStampVerificationData;  // owned
        Logger* m_pLogger;                                        // owned, "SignedCms.SignerInfo"

        // Signature time stamps
        // Obtains a token over this signer's signature value and appends
        // it as an unsigned signature time-stamp attribute.
        void AddTimeStamp(MirvanLib::TspClient* client);
        // Appends the DER of `attr` to this signer's unsigned attributes in
        // the owner's held bytes (the other bytes stay as they are) and
        // decodes them again; this object is refreshed from the result.
        // 137 when it cannot be added.
        void AddUnsignedAttribute(const X509Attribute& attr);
        // Verification
        // The signature value over the signed attributes (or, without
        // them, over the content digest), then VerifyContent: 101 for a
        // null signer or digest, 140 for a signature that does not verify.
        void VerifySignature(const CMS_SignerInfo* signer);
        void VerifySignature(const CMS_SignerInfo* signer, const unsigned char* digest,
                             unsigned int length);
        // The content (or the caller's digest) against the message-digest
        // attribute, or against the signature of a signer without signed
        // attributes: 122 or 136 when it differs, 140 for another failure
        // of the signature, 121 without embedded content.
        void VerifyContent(const CMS_SignerInfo* signer);
        void VerifyContent(const CMS_SignerInfo* signer, const unsigned char* digest,
                           unsigned int length);
        // 141 for an empty type, 143 for one other than the owner's
        // eContentType.
        void VerifyContentType(const tarnstd::TarnString& contentType) const;
        // The certificate found for the signer when it was parsed, else the
        // last of `certificates` that matches its identifier; null when
        // none does. 138 for a null signer, 102 for an empty entry.
        const X509* FindSignerCertificate(const CMS_SignerInfo* signer,
                                          const tarnstd::TarnVector<X509Certificate>* certificates);
        // Tries the stamps from the latest to the earliest; the first that
        // verifies ends the run and its time goes to `time`. When none
        // verifies, the failure of the last one tried is thrown.
        void VerifySignatureTimeStamps(tarnstd::TarnVector<TimeStampAttribute>& stamps,
                                       const VerifierCades& verifier, int64_t& time);
        virtual void VerifyCertificate(const X509* cert, VerifierCms::cptVerifyOption option,
                                       const int64_t& time, X509ChainPolicy* policy);
        virtual void VerifyTimeStamp(const TimeStampAttribute& attr,
                                     const tarnstd::TarnArray<unsigned char>& data,
                                     const VerifierCades& verifier, int64_t* time);
        virtual void
        VerifySignatureTimeStamp(TimeStampVerificationData* data,
                                 const tarnstd::TarnArray<unsigned char>& signatureValue,
                                 const VerifierCades& verifier);
        // The shared run of Verify and VerifyDigest (`digest` null for the
        // content form).
        void VerifySigner(const VerifierCms& verifier,
                          const tarnstd::TarnArray<unsigned char>* digest, cptCmsType type);

    private:
        X509_ATTRIBUTE* GetContentTypeAttr() const;  // 141 none, 142 several
        X509_ATTRIBUTE* GetSigningTimeAttr() const;  // 123 none, 124 several
        static tarnstd::TarnString ParseContentType(const X509_ATTRIBUTE* attr);
        static int64_t ParseSigningTime(const X509_ATTRIBUTE* attr);
        void Swap(SignerInfo& other) noexcept;
    };

    SignedCms();
    explicit SignedCms(const tarnstd::TarnArray<unsigned char>& content);  // content to sign
    // Decodes the source's held bytes: the copy owns its structure and its
    // signers point into it.
    SignedCms(const SignedCms& other);
    SignedCms& operator=(const SignedCms&) = delete;
    virtual ~SignedCms();

    // Replaces what is held by `der`: 102 for empty input, 114 for what is
    // not a SignedData (truncated, another content type, an encrypted
    // message, a structure the walker refuses), and the parse's codes (109
    // a missing eContentType, 113 an unknown algorithm, 142 / 124 two
    // content-type / signing-time attributes). A failure leaves the object
    // exactly as it was. The content set by the caller stays when the new
    // signature is detached.
    virtual void Decode(const tarnstd::TarnArray<unsigned char>& der);
    virtual void Decode(const unsigned char* der, long size);
    // The held bytes: after Decode, its input byte for byte; empty when
    // nothing is held.
    virtual tarnstd::TarnArray<unsigned char> Encode() const;
    virtual size_t GetSignerInfoCount() const;
    virtual SignerInfo* GetSignerInfo(size_t index);  // null past the end
    virtual const SignerInfo* GetSignerInfo(size_t index) const;

    void SetContent(const tarnstd::TarnArray<unsigned char>& content) { m_aContent = content; }
    const tarnstd::TarnArray<unsigned char>& GetContent() const { return m_aContent; }
    int IsDetached() const { return m_bDetached; }
    // Takes the embedded content out of the held bytes, or puts the
    // current content in, and decodes the result; every other byte stays
    // as it was. Nothing happens when the flag already has that value.
    // 115 when nothing is held, 121 when embedding empty content, 101 when
    // the bytes cannot be edited; a failure changes nothing.
    void SetDetached(int detached);
    uint32_t GetVersion() const { return m_nVersion; }
    const tarnstd::TarnString& GetContentType() const { return m_strContentType; }
    const tarnstd::TarnVector<X509Certificate>& GetCertificates() const { return m_vCertificates; }
    const tarnstd::TarnVector<X509Crl>& GetCrls() const { return m_vCrls; }
    // DER of each attribute certificate, its implicit tag turned into 0x30.
    const tarnstd::TarnVector<tarnstd::TarnArray<unsigned char>>& GetAttributeCerts() const
    {
        return m_vAttributeCerts;
    }
    const DostelLib::OcspVector<DostelLib::OcspResponse>& GetOcspResponses() const
    {
        return m_vOcspResponses;
    }
    tarnstd::TarnVector<SignerInfo>* GetSignerInfos() { return m_pvSigners; }
    const tarnstd::TarnVector<SignerInfo>* GetSignerInfos() const { return m_pvSigners; }

    // Signing
    // A new signature over the held content (121 when it is empty) with
    // one signer; `detached` leaves the content out. The signer certificate
    // needs its matching private key (105 none, 106 no key) and passes the
    // signer's certificate check first. Type 2 ends with a signature time
    // stamp; the other types add none. A failure before the signature is
    // finished leaves the object exactly as it was: 108 the structure,
    // 113 no digest, 120 OpenSSL refuses the signer, and for the signature
    // itself the key provider's reason (130 wrong PIN, 129 PIN blocked,
    // 128 cancelled, 113 algorithm, else 125).
    void Sign(const SignerCms& signer, cptCmsType type, int detached);
    // A detached signature over `digest`, which the caller computed with
    // the signer's digest algorithm: 102 "SignedCms - hash is empty." for
    // an empty one, 136 for one of the wrong length; otherwise as Sign.
    void SignDigest(const SignerCms& signer, cptCmsType type,
                    const tarnstd::TarnArray<unsigned char>& digest);
    // One more signer over the held content (115 nothing held, 121 no
    // content). The new SignerInfo, the certificates the set lacks and a
    // missing digest algorithm are added to the held bytes; every existing
    // byte stays as it was. Detached content that is not what the existing
    // signers signed gives 122. A failure changes nothing.
    void CoSign(const SignerCms& signer);

    // Signature time stamps
    // Upgrades every signer in list order (SignerInfo::Upgrade). For type 2
    // every token is obtained first and all are then added in one edit of
    // the held bytes; when an exchange fails, the tokens obtained before it
    // are still added and the failure then passes on. 115 when nothing is
    // held, 138 without signers.
    void Upgrade(cptCmsType type, const MirvanLib::TspClient* client);
    // Verification
    // Each signer in list order (SignerInfo::Verify and the others); the
    // first signer that throws ends the call. 115 when nothing is held,
    // 138 without signers.
    void Verify(const VerifierCms& verifier, cptCmsType type);
    void VerifyDigest(const VerifierCms& verifier, const tarnstd::TarnArray<unsigned char>& digest,
                      cptCmsType type);
    void VerifySignerCertificate(const VerifierCms& verifier);

    // Size estimate
    // An upper bound of the DER size Sign would produce with `signer`,
    // `detached` and the held content, without signing: 121 for empty
    // content that is to be embedded, 105 no certificate, 106 no matching
    // private key, 113 no digest, and the certificate chain's failures for
    // include options 2 and 3. Type 2 adds the time-stamp reserve. 0 when
    // the arithmetic fails.
    unsigned long EstimateSize(const SignerCms& signer, cptCmsType type, int detached) const;
    // What the estimate adds for a signature time stamp; 4000 bytes by
    // default. Tokens of TSAs that send their certificate chains are often
    // larger (up to tens of kilobytes when a token carries its own
    // validation data): hosts of such TSAs set a size measured on a real
    // token.
    void SetTimeStampReserve(unsigned long bytes);
    unsigned long GetTimeStampReserve() const { return m_nTimeStampReserve; }

protected:
    // Frees the structure, the signer list and the held bytes; clears the
    // content too when `freeContent` is non-zero.
    virtual void FreeCms(int freeContent);
    // Fills the fields from `cms`, whose bytes are `m_aEncoded`. Runs on a
    // fresh object (see DecodeFresh): a failure leaves what it filled.
    virtual void ParseCms(CMS_ContentInfo* cms);

    // Decode's two halves, shared by every class of the family so that a
    // refused decode changes nothing. DecodeFresh decodes `der` into
    // `fresh` (a new, empty object of the caller's own class) and parses
    // it through the virtual ParseCms; this object lends it a detached
    // signature's content by swap and gets it back when the parse fails.
    // TakeParsed then exchanges what `fresh` parsed (structure, fields,
    // held bytes, content, the CMS signer list) with what this object
    // held, for `fresh` to free, and points the entries at this object.
    void DecodeFresh(SignedCms& fresh, const tarnstd::TarnArray<unsigned char>& der);
    void TakeParsed(SignedCms& fresh);

    // 0 when `cert` matches the signer identifier.
    static int CompareSignerCertificate(CMS_SignerInfo* signer, X509* cert);

    // Appends `attributes[i]` (DER; empty for none) to the unsigned
    // attributes of signer i in the held bytes and decodes the result once.
    // The list entries keep their addresses and take the new values. 137
    // when the bytes cannot be edited; a failure changes nothing.
    void AppendUnsignedAttributes(
        const tarnstd::TarnVector<tarnstd::TarnArray<unsigned char>>& attributes);

    CMS_ContentInfo* m_pCms;  // owned
    uint32_t m_nVersion;
    int m_bDetached;
    tarnstd::TarnArray<unsigned char> m_aContent;
    tarnstd::TarnString m_strContentType;
    tarnstd::TarnVector<X509Certificate> m_vCertificates;
    tarnstd::TarnVector<X509Crl> m_vCrls;
    tarnstd::TarnVector<tarnstd::TarnArray<unsigned char>> m_vAttributeCerts;
    DostelLib::OcspVector<DostelLib::OcspResponse> m_vOcspResponses;
    Logger* m_pLogger;                             // owned, "SignedCms"
    tarnstd::TarnVector<SignerInfo>* m_pvSigners;  // owned; null when nothing is held
    tarnstd::TarnArray<unsigned char> m_aEncoded;  // the held bytes
    unsigned long m_nTimeStampReserve = 4000;      // bytes EstimateSize adds for type 2

    // Signing
    // Checks the signer and adds an OpenSSL signer to `cms`; returns it.
    // 102 "SignedCms - pCms=NULL", 105, 106, 113, 120.
    virtual CMS_SignerInfo* AddSignerCms(CMS_ContentInfo* cms, const SignerCms& signer,
                                         unsigned int flags);
    // Signature time stamps
    // Assigns `signer` to the list entry with the same owner and OpenSSL
    // signer: 101 without a list, 102 when no entry matches.
    virtual void UpdateSignerCms(const SignerInfo& signer);
    // Duplicates of the certificates the include option names, then of the
    // signer's extra certificates; with `skipSigner` the signer certificate
    // itself is left out. The caller frees the stack (sk_X509_pop_free).
    STACK_OF(X509) * EnumSignerCertificates(const SignerCms& signer, int skipSigner);
    // Adds to `cms` each certificate of EnumSignerCertificates(signer, 0)
    // it does not hold yet.
    void AddSignerCertificates(CMS_ContentInfo* cms, const SignerCms& signer);
    // Finish one signer from the content in `content` (a memory BIO) or
    // from a digest of it; 1 on success, 0 with the reasons on OpenSSL's
    // error queue.
    static int FinalizeSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer, BIO* content,
                              unsigned int flags);
    static int FinalizeDigestSigner(CMS_ContentInfo* cms, CMS_SignerInfo* signer,
                                    unsigned char* digest, unsigned int length, unsigned int flags);
    // Signs the signed attributes of one signer (adding a signing time
    // unless CMS_NOATTR is in `flags` or one is there).
    static int SignSigner(CMS_SignerInfo* signer, unsigned int flags);
    // A signing-time attribute with `time`, or the current time when null.
    static int AddSigningTime(CMS_SignerInfo* signer, ASN1_TIME* time);

private:
    static tarnstd::TarnString ParseContentType(const ASN1_OBJECT* oid);
    // The steps of ParseCms. Certificates and CRLs come from OpenSSL's
    // stacks (null: the list stays as it is); the revocation choices and
    // the attribute certificates from the held bytes, which OpenSSL 3.0
    // has no getters for.
    void ParseCertificates(STACK_OF(X509) * certs);
    void ParseCRLs(STACK_OF(X509_CRL) * crls);
    // The RevocationInfoChoices of the SignedData as carried, in order.
    static const std::vector<CmsRevocationChoiceView>&
    cms_get0_revocation_choices(const CmsDerView& view);
    void ParseOcspRespones(const CmsDerView& view);
    void ParseAttributeCerts(const CmsDerView& view);
    void CreateSignerInfos(CMS_ContentInfo* cms, STACK_OF(X509) * certs, const CmsDerView& view);
};

}  // namespace VelcorLib
