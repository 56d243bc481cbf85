#pragma once

#include <brasko/TarnString.h>
#include <brasko/TarnVector.h>
#include <velcor/AlgorithmConstraintSet.h>
#include <velcor/CommonRules.h>
#include <velcor/SignaturePolicy.h>
#include <velcor/SignedCms.h>
#include <velcor/velcor_export.h>

#include <cstdint>

class Logger;  // the support layer's per-object logger (internal)

namespace VelcorLib {

class X509Chain;
class X509ChainPolicy;
class X509MemoryStore;

// Applies a signature policy's common rules to one signer: the Load members
// put the policy's conditions for the signer's chain into a chain policy
// before the chain is built; the Verify members check the signature
// against the policy afterwards. Every pointer is borrowed and must outlive
// the calls that use it.
//
// Every failure writes one Error line and throws CryptException: 101 for a
// missing signer, validation policy, chain policy, trust store or chain;
// 168 signing period; 169 embedded or detached content; 170 a mandated
// attribute missing; 171 certificate references or certificates carried;
// 172 an algorithm or key length the policy does not allow; 173 commitment
// rules; 174 revocation requirements that cannot be mapped; 175 a policy
// document this system cannot apply as a whole.
//
// Trust is narrowed, never widened: the first trust point of the policy is
// accepted only when the chain policy already trusts an equal certificate,
// and it then becomes the only anchor. Each Load member changes the chain
// policy only when it succeeds. Callers load into a private copy of their
// chain policy, never into one a host lent them.
class VELCOR_API SignaturePolicyVerifier
{
public:
    SignaturePolicyVerifier(const SignedCms::SignerInfo* signer,
                            const SignatureValidationPolicy* policy,
                            const SignaturePolicyOverrides* overrides);
    SignaturePolicyVerifier(const SignaturePolicyVerifier& other);  // own logger
    // Takes the other's three pointers and keeps its own logger.
    SignaturePolicyVerifier& operator=(const SignaturePolicyVerifier& other);
    ~SignaturePolicyVerifier();

    void SetPolicyValidator(const SignatureValidationPolicy* policy);
    void SetPolicyOverrides(const SignaturePolicyOverrides* overrides);

    // The first trust point of the signing-certificate trust condition.
    // It must equal a certificate of the chain policy's trust store (for an
    // X509ChainPolicyTL, the signature trust store), else 175. A copy goes
    // into `trustStore`, which becomes the chain policy's trust store; then
    // the trust point's path length and policy constraints. `trustStore`
    // must live as long as the chain policy uses it.
    void LoadChainConditionExtension(X509ChainPolicy* chainPolicy, X509MemoryStore* trustStore);
    // The revocation requirements: option and mode; 174 for requirements
    // with no matching setting.
    void LoadRevocationConditionExtension(X509ChainPolicy* chainPolicy);
    // The time-stamp trust condition's caution period, field for field.
    void LoadTimestampConditionExtension(X509ChainPolicy* chainPolicy);

    // The document carries every part this system relies on, its stored
    // hash is the hash it really has, and it holds nothing this system
    // would have to ignore (name constraints, attribute trust conditions,
    // several constrained trust points): 175 with the check's message.
    void VerifyFormat(const SignaturePolicy* policy) const;
    // `time` (0: now) lies in the signing period: 168 otherwise.
    void VerifyTimeValidity(const int64_t& time) const;
    // The signer rules against the signer and its signed data.
    void VerifySignerRules(const SignedCms* signedData) const;
    void VerifyVerifierRules() const;
    // The algorithm constraints against the signer, every certificate of
    // its chain (end entity first, as X509Chain::EnumCertificates gives
    // them) and the certificates of its signature time stamps.
    void VerifyAlgorithmConstraints(const X509Chain* chain) const;
    void VerifyCommitmentRules() const;

private:
    [[noreturn]] void VerifyError(const char16_t* logText, int code, const char16_t* message) const;
    // The dotted OID of an OpenSSL long (`longName` non-zero) or short
    // name; empty when OpenSSL knows no such name.
    tarnstd::TarnString HashAlgorithmNameToOID(const tarnstd::TarnString& name, int longName) const;
    const CommonRules& GetCommonRules() const;
    const tarnstd::TarnVector<CommitmentRule>& GetCommitmentRules() const;
    // 172 unless `oid` names an entry of `allowed`.
    void CheckAlgorithmConstraints(const tarnstd::TarnVector<AlgAndLength>& allowed,
                                   const tarnstd::TarnString& oid) const;
    // 172 when an entry of `allowed` naming one of `oids` demands a longer
    // key than `keyBits`.
    void CheckKeyLength(const tarnstd::TarnVector<AlgAndLength>& allowed,
                        const tarnstd::TarnVector<tarnstd::TarnString>& oids, int keyBits) const;
    // One certificate of a chain against the list for its place; `issuer`
    // made its signature.
    void CheckCertificateAlgorithm(const tarnstd::TarnVector<AlgAndLength>& allowed,
                                   const X509Certificate& cert,
                                   const X509Certificate& issuer) const;
    void CheckSignerAlgorithm(const tarnstd::TarnVector<AlgAndLength>& allowed,
                              const X509Certificate& cert) const;
    void CheckTimeStampAlgorithms(const tarnstd::TarnVector<AlgAndLength>& allowed) const;
    void VerifyCertificateReference(const SignerRules& rules) const;
    void VerifyCertificateInfo(const SignerRules& rules, const SignedCms& signedData) const;
    void VerifyDocumentParts(const SignaturePolicy& policy) const;

    const SignedCms::SignerInfo* m_pSigner;         // borrowed from the constructor's caller
    const SignatureValidationPolicy* m_pValidator;  // borrowed from SetPolicyValidator's caller
    const SignaturePolicyOverrides* m_pOverrides;   // borrowed from SetPolicyOverrides's caller
    Logger* m_pLogger;                              // owned, "SignaturePolicyVerifier"
};

}  // namespace VelcorLib
