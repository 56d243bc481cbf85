#pragma once

#include <brasko/TarnStringW.h>
#include <velcor/SignaturePolicyExtension.h>

#include <cstdint>

namespace VelcorLib {

// What a signer must put into a signature. Enumeration values outside the
// tables are kept as stored; the verifier refuses them. 102 "pRules =
// NULL" for a null structure, 109 for an enumeration that does not fit 32
// bits. A failed constructor leaves nothing.
class VELCOR_API SignerRules
{
public:
    enum cptCertRefReq : int32_t
    {
        signerOnly = 1,
        fullPath = 2,
    };
    enum cptCertInfoReq : int32_t
    {
        infoNone = 0,
        infoSignerOnly = 1,
        infoFullPath = 2,
    };

    SignerRules();
    explicit SignerRules(const ESI_SignerRules* rules);
    SignerRules(const SignerRules& other);
    SignerRules& operator=(const SignerRules& other);
    virtual ~SignerRules();

    // 1 for TRUE, 0 for FALSE, null when the document leaves it out.
    const int* GetExternalSignedData() const { return m_pExternalSignedData; }
    const tarnstd::TarnVector<tarnstd::TarnString>& GetMandatedSignedAttributes() const
    {
        return m_vMandatedSignedAttributes;
    }
    const tarnstd::TarnVector<tarnstd::TarnString>& GetMandatedUnsignedAttributes() const
    {
        return m_vMandatedUnsignedAttributes;
    }
    cptCertRefReq GetMandatedCertificateReference() const { return m_eCertRefReq; }
    cptCertInfoReq GetMandatedCertificateInfo() const { return m_eCertInfoReq; }
    const tarnstd::TarnVector<SignaturePolicyExtension>& GetSignaturePolicyExtensions() const
    {
        return m_vExtensions;
    }

private:
    void ParseESISignerRules(const ESI_SignerRules* rules);

    int* m_pExternalSignedData;  // owned
    tarnstd::TarnVector<tarnstd::TarnString> m_vMandatedSignedAttributes;
    tarnstd::TarnVector<tarnstd::TarnString> m_vMandatedUnsignedAttributes;
    cptCertRefReq m_eCertRefReq;
    cptCertInfoReq m_eCertInfoReq;
    tarnstd::TarnVector<SignaturePolicyExtension> m_vExtensions;
};

// What a verifier must find added to a signature. 102 "pRules = NULL".
class VELCOR_API VerifierRules
{
public:
    VerifierRules();
    explicit VerifierRules(const ESI_VerifierRules* rules);
    VerifierRules(const VerifierRules& other);
    VerifierRules& operator=(const VerifierRules& other);
    ~VerifierRules();

    const tarnstd::TarnVector<tarnstd::TarnString>& GetMandatedUnsignedAttributes() const
    {
        return m_vMandatedUnsignedAttributes;
    }
    const tarnstd::TarnVector<SignaturePolicyExtension>& GetSignaturePolicyExtensions() const
    {
        return m_vExtensions;
    }

private:
    void ParseESIVerifierRules(const ESI_VerifierRules* rules);

    tarnstd::TarnVector<tarnstd::TarnString> m_vMandatedUnsignedAttributes;
    tarnstd::TarnVector<SignaturePolicyExtension> m_vExtensions;
};

}  // namespace VelcorLib
