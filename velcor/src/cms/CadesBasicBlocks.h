// The four CAdES validation blocks that need no certificate chain: format
// checking, identification of the signing certificate, validation-context
// initialisation and cryptographic verification.
#pragma once
#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <velcor/CryptographicVerificationReport.h>
#include <velcor/FormatCheckingReport.h>
#include <velcor/SignedCades.h>
#include <velcor/SigningCertificateIdentificationReport.h>
#include <velcor/ValidationBlock.h>
#include <velcor/ValidationContextInitializationReport.h>
#include <velcor/X509Certificate.h>
#include <velcor/velcor_export.h>

// Declared outside the namespace, because the logger type is global. The blocks hold it by
// pointer, so the definition is needed only in the source file.
class Logger;

namespace VelcorLib {

// The only validation policy the context block accepts (the system's own
// arc).
inline constexpr char kBuiltInValidationPolicyOID[] = "1.3.6.1.4.1.61094.20.2.0";

// Checks that a container holds something to validate. Like the other blocks here it is used in a
// fixed order: set the inputs, call Process, then read the report.
class VELCOR_API CadesFormatCheckingBlock : public ValidationBlock
{
public:
    CadesFormatCheckingBlock();
    CadesFormatCheckingBlock(const CadesFormatCheckingBlock& other);
    CadesFormatCheckingBlock& operator=(const CadesFormatCheckingBlock& other);
    ~CadesFormatCheckingBlock();

    // The block does not take ownership, so the object must stay alive until Process has returned.
    // Null is allowed and ends up as an issue in the report.
    void SetSignedCades(SignedCades* signedCades) { m_pSignedCades = signedCades; }
    // Refers to the report inside the block. Clone it if it has to outlive the block, as the
    // process does with its blocks on the stack.
    const FormatCheckingReport& GetFormatCheckingReport() const { return m_report; }
    void Process() override;

private:
    SignedCades* m_pSignedCades;  // borrowed
    FormatCheckingReport m_report;
    Logger* m_pLogger;  // owned
};

// Finds the certificate that made the signature and checks it against the one named in the
// signature's attribute. The certificate member serves as input and output, so read it as the
// result only when the report says passed.
class VELCOR_API CadesSigningCertificateIdentificationBlock : public ValidationBlock
{
public:
    CadesSigningCertificateIdentificationBlock();
    CadesSigningCertificateIdentificationBlock(
        const CadesSigningCertificateIdentificationBlock& other);
    CadesSigningCertificateIdentificationBlock&
    operator=(const CadesSigningCertificateIdentificationBlock& other);
    ~CadesSigningCertificateIdentificationBlock();

    void SetSignature(SignedCades::SignerInfo* signature) { m_pSignature = signature; }
    // The candidate before Process, the identified certificate after a pass.
    void SetSigningCertificate(const X509Certificate& certificate);
    // Before a pass this still returns the candidate, or an empty certificate if none was set, so
    // check the report first.
    const X509Certificate& GetSigningCertificate() const { return m_signingCertificate; }
    const SigningCertificateIdentificationReport& GetSigningCertificateIdentificationReport() const
    {
        return m_report;
    }
    void Process() override;

private:
    SignedCades::SignerInfo* m_pSignature;  // borrowed
    X509Certificate m_signingCertificate;
    SigningCertificateIdentificationReport m_report;
    Logger* m_pLogger;  // owned
};

// Checks that the signature can be judged under the built-in policy; it reads the signature and
// leaves it unchanged in its own code.
class VELCOR_API CadesValidationContextInitializationBlock : public ValidationBlock
{
public:
    CadesValidationContextInitializationBlock();
    CadesValidationContextInitializationBlock(
        const CadesValidationContextInitializationBlock& other);
    CadesValidationContextInitializationBlock&
    operator=(const CadesValidationContextInitializationBlock& other);
    ~CadesValidationContextInitializationBlock();

    void SetSignature(SignedCades::SignerInfo* signature) { m_pSignature = signature; }
    // No default is filled in by the block: a caller that wants a pass has to set a value equal to
    // kBuiltInValidationPolicyOID.
    void SetValidationPolicyOID(const tarnstd::TarnString& oid) { m_szValidationPolicyOID = oid; }
    const ValidationContextInitializationReport& GetValidationContextInitializationReport() const
    {
        return m_report;
    }
    void Process() override;

private:
    SignedCades::SignerInfo* m_pSignature;  // borrowed
    tarnstd::TarnString m_szValidationPolicyOID;
    ValidationContextInitializationReport m_report;
    Logger* m_pLogger;  // owned
};

// Attaches the block's certificate to the signer's OpenSSL signer info
// before the signature check: the host's SignedCades is written to, as a
// verification of the signer does.
class VELCOR_API CadesCryptographicVerificationBlock : public ValidationBlock
{
public:
    CadesCryptographicVerificationBlock();
    CadesCryptographicVerificationBlock(const CadesCryptographicVerificationBlock& other);
    CadesCryptographicVerificationBlock&
    operator=(const CadesCryptographicVerificationBlock& other);
    ~CadesCryptographicVerificationBlock();

    // Takes a non-const pointer because Process attaches a certificate to the signer behind it.
    // The signature must outlive the call.
    void SetSignature(SignedCades::SignerInfo* signature) { m_pSignature = signature; }
    void SetSigningCertificate(const X509Certificate& certificate);
    // Optional when the SignedCades has the content. For a detached signature without content it
    // is the sole source for the hash comparison, and without it the result is
    // repSignedDataNotFound.
    void SetSignerDocumentDigest(const tarnstd::TarnArray<unsigned char>& digest)
    {
        m_aSignerDocumentDigest = digest;
    }
    const CryptographicVerificationReport& GetCryptographicVerificationReport() const
    {
        return m_report;
    }
    void Process() override;

private:
    SignedCades::SignerInfo* m_pSignature;  // borrowed
    X509Certificate m_signingCertificate;
    // A copy, so the caller's array may change or go away after the setter returns.
    tarnstd::TarnArray<unsigned char> m_aSignerDocumentDigest;
    CryptographicVerificationReport m_report;
    Logger* m_pLogger;  // owned
};

}  // namespace VelcorLib
