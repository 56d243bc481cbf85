#pragma once

#include <brasko/TarnStringW.h>
#include <brasko/TarnVector.h>
#include <velcor/CryptHash.h>
#include <velcor/SignaturePolicy.h>
#include <velcor/X509Attribute.h>

typedef struct ESI_SigPolicyQualifierInfo_st ESI_SigPolicyQualifierInfo;

namespace VelcorLib {

// One qualifier of a signature-policy identifier. Notice texts of any
// string type (BMPString included) are read as Unicode.
class VELCOR_API SignaturePolicyQualifier
{
public:
    enum cptQualifierType : int32_t
    {
        cptQualifierNone = 0,
        cptQualifierURI = 1,         // 1.2.840.113549.1.9.16.5.1, SPuri
        cptQualifierUserNotice = 2,  // 1.2.840.113549.1.9.16.5.2, SPuserNotice
        cptQualifierOther = 3,
    };

    // 102 "SignaturePolicyAttribute - pQualifierInfo is null"; 101 for a
    // qualifier without an identifier; 109 for a notice that cannot be read.
    explicit SignaturePolicyQualifier(ESI_SigPolicyQualifierInfo* info);
    SignaturePolicyQualifier(const SignaturePolicyQualifier& other);
    SignaturePolicyQualifier& operator=(const SignaturePolicyQualifier& other);
    ~SignaturePolicyQualifier();

    cptQualifierType GetType() const;
    const tarnstd::TarnString& GetQualifierOID() const { return m_szQualifierOID; }
    const tarnstd::TarnString& GetURI() const { return m_szURI; }
    const tarnstd::TarnStringW& GetOrganization() const { return m_wszOrganization; }
    const tarnstd::TarnStringW& GetExplicitText() const { return m_wszExplicitText; }

private:
    void ParseQualifierInfo(ESI_SigPolicyQualifierInfo* info);

    tarnstd::TarnString m_szQualifierOID;
    tarnstd::TarnString m_szURI;
    tarnstd::TarnStringW m_wszOrganization;
    tarnstd::TarnStringW m_wszExplicitText;
};

// The signed attribute sigPolicyId (1.2.840.113549.1.9.16.2.15, RFC 5126
// 5.8.1): built from a policy when signing, decoded when verifying.
//
// Decode throws 102 for empty or null input, 109 for bytes that are no
// attribute, another attribute type, an implied policy or a value that is
// no SignaturePolicyId (an SPuri that is not an IA5String included). A
// failed Decode leaves the object as it was.
//
// Building from a policy throws 113 for a hash algorithm outside SHA-1 and
// SHA-2, 102 for an empty OID or hash and for a hash whose length is not
// the digest's, 108 when the value cannot be made (a policy OID that is a
// name rather than dotted digits).
class VELCOR_API SignaturePolicyAttribute : public X509Attribute
{
public:
    SignaturePolicyAttribute();
    SignaturePolicyAttribute(const SignaturePolicyAttribute& other);
    explicit SignaturePolicyAttribute(x509_attributes_st* attr);
    explicit SignaturePolicyAttribute(const SignaturePolicy& policy);
    SignaturePolicyAttribute& operator=(const SignaturePolicyAttribute& other);
    ~SignaturePolicyAttribute() override;

    void Reset() override;
    void Decode(const tarnstd::TarnArray<unsigned char>& der) override;
    int IsSigned() const override { return 1; }

    const tarnstd::TarnString& GetPolicyOID() const { return m_szPolicyOID; }
    int GetHashAlgorithmNID() const { return m_nHashAlgorithm; }
    const tarnstd::TarnArray<unsigned char>& GetHashValue() const { return m_aHashValue; }
    const tarnstd::TarnVector<SignaturePolicyQualifier>& GetQualifiers() const
    {
        return m_vQualifiers;
    }

protected:
    virtual void Decode(const x509_attributes_st* attr);

private:
    static x509_attributes_st*
    CreateSignaturePolicy(const tarnstd::TarnString& policyOID,
                          CryptHash::cptHashAlgorithm hashAlgorithm,
                          const tarnstd::TarnArray<unsigned char>& hashValue,
                          const tarnstd::TarnString& uri, const tarnstd::TarnStringW& userNotice);

    tarnstd::TarnString m_szPolicyOID;
    int m_nHashAlgorithm;
    tarnstd::TarnArray<unsigned char> m_aHashValue;
    tarnstd::TarnVector<SignaturePolicyQualifier> m_vQualifiers;
};

}  // namespace VelcorLib
