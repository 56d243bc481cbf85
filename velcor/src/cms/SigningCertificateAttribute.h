#pragma once
// The ESS signing-certificate signed attribute: version 1 (RFC 2634,
// 1.2.840.113549.1.9.16.2.12, SHA-1 certificate hash) or version 2 (RFC
// 5035, 1.2.840.113549.1.9.16.2.47, a chosen hash).
#include <brasko/TarnArray.h>
#include <brasko/TarnVector.h>
#include <velcor/CryptHash.h>
#include <velcor/SigningCertificate.h>
#include <velcor/X509Attribute.h>
#include <velcor/X509Certificate.h>

namespace VelcorLib {

class VELCOR_API SigningCertificateAttribute : public X509Attribute
{
public:
    SigningCertificateAttribute();
    // Decodes a copy of `attr` (Decode's codes).
    explicit SigningCertificateAttribute(x509_attributes_st* attr);
    // Builds the attribute for `certificate`: version 1 for SHA-1, version
    // 2 otherwise; hash 0 takes the hash of the certificate's signature
    // algorithm. `chain` does not contribute. 102 for no hash or no
    // certificate, 113 for an unknown hash, 108 when it cannot be built.
    // The identifier list stays empty until a Decode.
    SigningCertificateAttribute(const X509Certificate& certificate,
                                const tarnstd::TarnVector<X509Certificate>* chain,
                                CryptHash::cptHashAlgorithm hash);
    SigningCertificateAttribute(const SigningCertificateAttribute& other);
    SigningCertificateAttribute& operator=(const SigningCertificateAttribute& other);
    ~SigningCertificateAttribute() override;

    void Reset() override;
    // 102 "SigningCertificateAttribute - attr is empty" for no bytes, 109
    // for bytes that are not one attribute or one of another type. A value
    // that does not decode gives an empty list and a Warning. A failure
    // leaves the object as it was.
    void Decode(const tarnstd::TarnArray<unsigned char>& der) override;
    int IsSigned() const override { return 1; }

    const tarnstd::TarnVector<SigningCertificate>& GetCertificateIdentifiers() const
    {
        return m_vCertificateIdentifiers;
    }
    tarnstd::TarnVector<SigningCertificate>& GetCertificateIdentifiers()
    {
        return m_vCertificateIdentifiers;
    }

protected:
    virtual void Decode(const x509_attributes_st* attr);  // 102 "... - pAttr is null"

private:
    static x509_attributes_st*
    CreateSigningCertificate(const X509Certificate& certificate,
                             const tarnstd::TarnVector<X509Certificate>* chain);
    static x509_attributes_st*
    CreateSigningCertificateV2(const X509Certificate& certificate,
                               const tarnstd::TarnVector<X509Certificate>* chain,
                               CryptHash::cptHashAlgorithm hash);

    tarnstd::TarnVector<SigningCertificate> m_vCertificateIdentifiers;
};

}  // namespace VelcorLib
