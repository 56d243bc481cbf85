#pragma once

#include <brasko/TarnStringW.h>
#include <velcor/CommonRules.h>
#include <velcor/X509Name.h>

#include <cstdint>

namespace VelcorLib {

// The signing period, the common rules and the commitment rules of a
// policy. 102 "pValidationPolicy = NULL"; 109 "pValidationPolicy->
// signingPeriod = NULL"; the failures of the rules.
class VELCOR_API SignatureValidationPolicy
{
public:
    SignatureValidationPolicy();
    explicit SignatureValidationPolicy(const ESI_SignatureValidationPolicy* policy);
    SignatureValidationPolicy(const SignatureValidationPolicy& other);
    SignatureValidationPolicy& operator=(const SignatureValidationPolicy& other);
    ~SignatureValidationPolicy();

    int64_t GetNotBefore() const { return m_nNotBefore; }
    // 0 when the document gives no notAfter.
    int64_t GetNotAfter() const { return m_nNotAfter; }
    const CommonRules& GetCommonRules() const { return m_commonRules; }
    const tarnstd::TarnVector<CommitmentRule>& GetCommitmentRules() const
    {
        return m_vCommitmentRules;
    }
    const tarnstd::TarnVector<SignaturePolicyExtension>& GetSignaturePolicyExtensions() const
    {
        return m_vExtensions;
    }

private:
    void ParseESISignatureValidationPolicy(const ESI_SignatureValidationPolicy* policy);

    int64_t m_nNotBefore;
    int64_t m_nNotAfter;
    CommonRules m_commonRules;
    tarnstd::TarnVector<CommitmentRule> m_vCommitmentRules;
    tarnstd::TarnVector<SignaturePolicyExtension> m_vExtensions;
};

// A signature-policy document of RFC 3125 (ETSI TR 102 272), decoded.
//
// Decode and the constructors throw CryptException: 102 "SignaturePolicy::
// Decode() - policy is empty", 109 "pPolicy=NULL" for bytes that are no
// policy (trailing bytes and out-of-range integers included), 113 for a
// hash algorithm OpenSSL does not name, and the failures of the rules. A
// failed Decode leaves the object as it was; a successful one replaces
// everything it held.
//
// The issuer's signPolicyHash is kept as stored; ComputePolicyHash gives
// the hash the document really has.
class VELCOR_API SignaturePolicy
{
public:
    SignaturePolicy();
    explicit SignaturePolicy(const tarnstd::TarnArray<unsigned char>& der);
    // Reads the structure and keeps its re-encoding; 108
    // "i2d_ESI_SIGNATURE_POLICY() failed" when it cannot be encoded.
    explicit SignaturePolicy(const ESI_SignaturePolicy* policy);
    SignaturePolicy(const SignaturePolicy& other);
    SignaturePolicy& operator=(const SignaturePolicy& other);
    ~SignaturePolicy();

    void Decode(const tarnstd::TarnArray<unsigned char>& der);
    const tarnstd::TarnArray<unsigned char>& Export() const { return m_aEncoded; }

    // The digest named by `nid` over the encodings of signPolicyHashAlg and
    // signPolicyInfo exactly as held (RFC 3125 5.1: "the hash is calculated
    // without the outer type and length fields"), so a BER document hashes
    // as it was received. 102 for an empty policy, 109 when the held bytes
    // cannot be split, 113 for a digest outside the library's table.
    tarnstd::TarnArray<unsigned char> ComputePolicyHash(int nid) const;

    int GetHashAlgorithmNID() const { return m_nHashAlgorithm; }
    tarnstd::TarnString GetHashAlgorithmOID() const;
    tarnstd::TarnString GetHashAlgorithmName() const;
    const tarnstd::TarnArray<unsigned char>& GetHashValue() const { return m_aHashValue; }
    tarnstd::TarnString GetHashValueHex() const;
    const tarnstd::TarnString& GetOID() const { return m_szOID; }
    // Seconds since 1970 UTC; -1 when the text names no time.
    int64_t GetDateOfIssue() const { return m_nDateOfIssue; }
    const X509Name& GetIssuerName() const { return m_issuerName; }
    const tarnstd::TarnString& GetURI() const { return m_szURI; }
    const tarnstd::TarnStringW& GetFieldOfApplication() const { return m_wszFieldOfApplication; }
    const SignatureValidationPolicy& GetSignatureValidationPolicy() const
    {
        return m_validationPolicy;
    }
    const tarnstd::TarnVector<SignaturePolicyExtension>& GetSignaturePolicyExtensions() const
    {
        return m_vExtensions;
    }

private:
    void ParseESISignaturePolicy(const ESI_SignaturePolicy* policy);
    void ParseESISignPolicyInfo(const ESI_SignPolicyInfo* info);

    tarnstd::TarnArray<unsigned char> m_aEncoded;
    int m_nHashAlgorithm;
    tarnstd::TarnArray<unsigned char> m_aHashValue;
    tarnstd::TarnString m_szOID;
    int64_t m_nDateOfIssue;
    X509Name m_issuerName;
    tarnstd::TarnString m_szURI;
    tarnstd::TarnStringW m_wszFieldOfApplication;
    SignatureValidationPolicy m_validationPolicy;
    tarnstd::TarnVector<SignaturePolicyExtension> m_vExtensions;
};

}  // namespace VelcorLib
