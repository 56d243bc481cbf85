#pragma once
// CAdES baseline signatures (ETSI EN 319 122-1 levels B, T, LT and LTA)
// verified with proof of existence: every piece of validation data enters
// a ValidationDataStore with the verification time, archive time stamps
// (archive-time-stamp-v3) and signature time stamps lower the times of
// what they cover, and the signer's certificate is finally verified at the
// time the store gives the signature value.
//
// Signing, co-signing and upgrading are SignedCades's: the CAdES signer
// list of the base class is kept, so a SignedCades2 signs exactly as a
// SignedCades does.
#include <brasko/TarnArray.h>
#include <brasko/TarnVector.h>
#include <velcor/SignedCades.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/velcor_export.h>

#include <cstdint>
#include <memory>

namespace VelcorLib {

class ATSHashIndexAttribute;
class ATSHashIndexV2Attribute;
class ATSHashIndexV3Attribute;
class ValidationDataStore;
class VerifierCades;
class X509Certificate;
class X509ChainPolicy;

class VELCOR_API SignedCades2 : public SignedCades
{
public:
    enum cptCadesType : int32_t
    {
        cptCadesNone = 0,  // none of the levels below
        cptCadesB = 1,     // a signing-certificate attribute (v1 or v2), policy or not
        cptCadesT = 2,     // signature time stamps
        cptCadesLT = 3,    // T, and SignedData carries CRLs or OCSP responses
        cptCadesLTA = 4,   // archive-time-stamp-v3 attributes
    };

    class VELCOR_API SignerInfo : public SignedCades::SignerInfo
    {
    public:
        SignerInfo(const SignerInfo& other);
        SignerInfo& operator=(const SignerInfo& other);
        ~SignerInfo() override;

        cptCadesType GetCadesType() const { return m_eBaselineType; }  // hides the bases'
        const tarnstd::TarnVector<TimeStampAttribute>& GetArchiveTimeStampsV3() const
        {
            return m_vArchiveTimeStamps;
        }
        // One record per archive time stamp, oldest first; null until a
        // verification of type cptCadesLTA ran.
        const tarnstd::TarnVector<TimeStampVerificationData>*
        GetArchiveTimeStampsV3VerificationData() const
        {
            return m_pvArchiveVerificationData;
        }
        int Equals(const SignerInfo& other) const;

        // Verification with proof of existence. `store` is used (and left
        // with the times this run established) only when the verifier's
        // chain policy builds from validation data (build mode flag 2 or
        // 4); otherwise a private store lives for the call. Type
        // cptCadesNone stands for the signer's own type. The first failure
        // is kept and thrown at the end. A failed archive time stamp is
        // recorded in its own record and never fails the signature; 0x20
        // is set only when every archive time stamp verified.
        void Verify(const VerifierCades& verifier, ValidationDataStore* store, cptCadesType type);
        void VerifyDigest(const tarnstd::TarnArray<unsigned char>& digest,
                          const VerifierCades& verifier, ValidationDataStore* store,
                          cptCadesType type);
        // The signer's certificate alone, at the verification time.
        void VerifySignerCertificate(const VerifierCades& verifier, ValidationDataStore* store);

        // The checks without a store are SignedCades's.
        using SignedCades::SignerInfo::Verify;
        using SignedCades::SignerInfo::VerifyDigest;
        using SignedCades::SignerInfo::VerifySignerCertificate;

    protected:
        friend class SignedCades2;
        SignerInfo(const SignedCades2* owner, const CMS_SignerInfo* signer, const X509* cert);

        void ParseSignerInfo(const CMS_SignerInfo* signer, const X509* cert) override;
        // The signer's certificate among the store's certificates: the one
        // parsed with the signer, else the last that matches its
        // identifier; null when none does.
        const X509* FindSignerCertificate(const CMS_SignerInfo* signer,
                                          const ValidationDataStore& store);
        using SignedCms::SignerInfo::FindSignerCertificate;
        // The certificate at the store's time of the signature value.
        void VerifyCertificate(const X509Certificate& cert, VerifierCms::cptVerifyOption option,
                               ValidationDataStore* store, const X509ChainPolicy* policy);
        using SignedCms::SignerInfo::VerifyCertificate;
        // Newest first; the first that verifies lowers the signature
        // value's (and `cert`'s) time to its own.
        void VerifySignatureTimeStamps(tarnstd::TarnVector<TimeStampAttribute>& stamps,
                                       const VerifierCades& verifier, ValidationDataStore* store,
                                       const X509Certificate* cert);
        using SignedCms::SignerInfo::VerifySignatureTimeStamps;
        virtual void VerifySignatureTimeStamp(TimeStampVerificationData* data,
                                              const VerifierCades& verifier,
                                              ValidationDataStore* store,
                                              const tarnstd::TarnArray<unsigned char>& value);
        using SignedCms::SignerInfo::VerifySignatureTimeStamp;
        // Every archive time stamp, newest first; each result goes into its
        // own record. True when all verified.
        bool VerifyArchiveTimeStamps(const VerifierCades& verifier, ValidationDataStore* store,
                                     const tarnstd::TarnArray<unsigned char>* digest,
                                     const X509Certificate* cert);
        virtual void VerifyArchiveTimeStamp(TimeStampVerificationData* data,
                                            const VerifierCades& verifier,
                                            ValidationDataStore* store,
                                            const tarnstd::TarnArray<unsigned char>* digest,
                                            const X509Certificate* cert);

        const SignedCades2* m_pCades2Owner;  // borrowed
        cptCadesType m_eBaselineType;
        tarnstd::TarnVector<TimeStampAttribute> m_vArchiveTimeStamps;
        tarnstd::TarnVector<TimeStampVerificationData>* m_pvArchiveVerificationData;  // owned
        Logger* m_pCades2Logger;  // owned, "SignedCades2.SignerInfo"

    private:
        void ParseArchiveTimeStampsV3(const CMS_SignerInfo* signer);
        void ClassifyBaseline();
        // The ats-hash-index of this signer (an archive time stamp's TSA
        // signer): the one unsigned attribute with `oid`, borrowed from the
        // OpenSSL signer. 156 none, 157 more than one (the OID as message),
        // 101 without a signer or for OID text that is not dotted. Without
        // an argument: version 1 ("0.4.0.1733.2.5"); V2 "0.4.0.19122.1.4";
        // V3 "0.4.0.19122.1.5".
        X509_ATTRIBUTE* GetATSHashIndex(const char* oid) const;
        X509_ATTRIBUTE* GetATSHashIndex() const;
        X509_ATTRIBUTE* GetATSHashIndexV2() const;
        X509_ATTRIBUTE* GetATSHashIndexV3() const;
        // The index object of that version; 102 for a null attribute, the
        // classes' Decode codes (109, 113) for one that does not decode.
        ATSHashIndexAttribute ParseATSHashIndex(X509_ATTRIBUTE* attr) const;
        ATSHashIndexV2Attribute ParseATSHashIndexV2(X509_ATTRIBUTE* attr) const;
        ATSHashIndexV3Attribute ParseATSHashIndexV3(X509_ATTRIBUTE* attr) const;
        // The TSA signer of the archive time stamp `token` and its index,
        // read as EN 319 122-1 gives: exactly one TSA signer (139 none, 114
        // more), then version 1 of the index when present, else 2, else 3
        // (156, 157, and the classes' codes). The checks over the bytes as
        // carried follow in VerifyArchiveTimeStamp.
        void ReadArchiveHashIndex(const unsigned char* token, size_t length) const;
        void VerifyWithStore(const tarnstd::TarnArray<unsigned char>* digest,
                             const VerifierCades& verifier, ValidationDataStore* store,
                             cptCadesType type);
        const X509* LookUpSignerCertificate(const VerifierCades& verifier,
                                            const ValidationDataStore* store,
                                            const char16_t* notFound);
        size_t SignerIndex() const;
    };

    SignedCades2();
    explicit SignedCades2(const tarnstd::TarnArray<unsigned char>& content);
    SignedCades2(const SignedCades2& other);  // decodes the source's held bytes
    SignedCades2& operator=(const SignedCades2&) = delete;
    ~SignedCades2() override;

    // As SignedCades::Decode, for the baseline list as well: a failure
    // leaves the object exactly as it was.
    void Decode(const tarnstd::TarnArray<unsigned char>& der) override;
    using SignedCades::Decode;

    size_t GetSignerInfoCount() const override;
    SignerInfo* GetSignerInfo(size_t index) override;  // null past the end
    const SignerInfo* GetSignerInfo(size_t index) const override;
    tarnstd::TarnVector<SignerInfo>* GetSignerInfos() { return m_pvSigners2; }
    const tarnstd::TarnVector<SignerInfo>* GetSignerInfos() const { return m_pvSigners2; }

    // Each signer in list order; the first that throws ends the call. 115
    // nothing held, 138 no signers.
    void Verify(const VerifierCades& verifier, ValidationDataStore* store, cptCadesType type);
    void VerifyDigest(const tarnstd::TarnArray<unsigned char>& digest,
                      const VerifierCades& verifier, ValidationDataStore* store, cptCadesType type);
    void VerifySignerCertificate(const VerifierCades& verifier, ValidationDataStore* store);
    using SignedCades::Verify;
    using SignedCades::VerifyDigest;
    using SignedCms::VerifySignerCertificate;

protected:
    void FreeCms(int freeContent) override;
    // SignedCades's parse, then the baseline list from the same structure
    // (a structure without a signer-info stack leaves it as it was).
    void ParseCms(CMS_ContentInfo* cms) override;
    static tarnstd::TarnVector<SignerInfo>* CreateSignerInfos(const SignedCades2* owner,
                                                              STACK_OF(CMS_SignerInfo) * signers,
                                                              STACK_OF(X509) * certs);
    // A signer that always carries a signature-policy identifier: as
    // SignedCades::AddSignerCades for EPES whatever `type` says. 102
    // "SignedCades2 - pCms=NULL", 105, 106, 153 without a policy, then
    // SignedCades::AddSignerCades's codes. Signing through this class
    // keeps using SignedCades's (the CAdES list is kept for it); this one
    // is there for derived classes.
    virtual CMS_SignerInfo* AddSignerCades(CMS_ContentInfo* cms, const SignerCades& signer,
                                           cptCadesType type, unsigned int flags);
    // Writes `signer` over the baseline entry equal to it: 101 "SignedCades2
    // - m_pvSigners=NULL" without entries, 102 "SignedCades2 - signer not
    // found" when none is equal.
    virtual void UpdateSignerCades(const SignerInfo& signer);
    using SignedCades::AddSignerCades;
    using SignedCades::UpdateSignerCades;
    // Decode's commit for the baseline list (see SignedCades).
    void TakeCades2Parsed(SignedCades2& fresh);

private:
    Logger* m_pCades2Logger;                        // owned, "SignedCades2"
    tarnstd::TarnVector<SignerInfo>* m_pvSigners2;  // owned; null before a parse
};

}  // namespace VelcorLib
