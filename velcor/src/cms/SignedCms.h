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
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>
#include <velcor/velcor_export.h>

#include <cstdint>

#include <openssl/cms.h>
#include <openssl/x509.h>

class Logger;       // the support layer's per-object logger (internal)
struct CmsDerView;  // the support layer's view of the held bytes (internal)

namespace VelcorLib {

class X509Chain;
class TimeStampAttribute;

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

    protected:
        friend class SignedCms;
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

protected:
    // Frees the structure, the signer list and the held bytes; clears the
    // content too when `freeContent` is non-zero.
    virtual void FreeCms(int freeContent);
    // Fills the fields from `cms`, whose bytes are `m_aEncoded`.
    virtual void ParseCms(CMS_ContentInfo* cms);

    // 0 when `cert` matches the signer identifier.
    static int CompareSignerCertificate(CMS_SignerInfo* signer, X509* cert);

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

private:
    static tarnstd::TarnString ParseContentType(const ASN1_OBJECT* oid);
    void ParseOcspResponses(const CmsDerView& view);
    void ParseAttributeCerts(const CmsDerView& view);
    void CreateSignerInfos(CMS_ContentInfo* cms, STACK_OF(X509) * certs, const CmsDerView& view);
};

}  // namespace VelcorLib
