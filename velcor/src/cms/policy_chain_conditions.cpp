/*
 * Builds a private chain policy from a host's and has a SignaturePolicyVerifier load the signature
 * policy's conditions into it.
 */
#include "policy_chain_conditions.h"

#include <velcor/SignaturePolicyVerifier.h>

namespace VelcorLib {

namespace {

std::unique_ptr<X509ChainPolicy> CopyOf(const X509ChainPolicy& host)
{
    // Tested first because copying through the base type would slice off the derived part.
    if (const auto* tl = dynamic_cast<const X509ChainPolicyTL*>(&host))
        return std::unique_ptr<X509ChainPolicy>(new X509ChainPolicyTL(*tl));
    return std::unique_ptr<X509ChainPolicy>(new X509ChainPolicy(host));
}

}  // namespace

PolicyChainConditions::PolicyChainConditions(const X509ChainPolicy& host,
                                             const SignedCms::SignerInfo* signer,
                                             const SignatureValidationPolicy& policy)
    : m_pTrustStore(new X509MemoryStore()), m_pChainPolicy(CopyOf(host))
{
    SignaturePolicyVerifier verifier(signer, &policy, nullptr);
    // Both raw pointers stay owned by the members, which are already initialised when this body
    // runs.
    verifier.LoadChainConditionExtension(m_pChainPolicy.get(), m_pTrustStore.get());
    verifier.LoadRevocationConditionExtension(m_pChainPolicy.get());
    verifier.LoadTimestampConditionExtension(m_pChainPolicy.get());
}

}  // namespace VelcorLib
