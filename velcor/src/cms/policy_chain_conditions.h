#pragma once
// A signature policy's conditions for the signer's chain, loaded into a
// private copy of a host's chain policy. The host's policy is never
// written: the next verification with it starts from what the host set,
// and no pointer into this object's store is ever left behind in it.
// Internal; never installed.
#include <velcor/SignaturePolicy.h>
#include <velcor/SignedCms.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509MemoryStore.h>

#include <memory>

namespace VelcorLib {

class PolicyChainConditions
{
public:
    // Copies `host` (an X509ChainPolicyTL stays one) and runs the
    // SignaturePolicyVerifier's Load members on the copy, in the order
    // chain, revocation, time stamp. Their failures propagate; `host` is
    // untouched either way.
    PolicyChainConditions(const X509ChainPolicy& host, const SignedCms::SignerInfo* signer,
                          const SignatureValidationPolicy& policy);
    PolicyChainConditions(const PolicyChainConditions&) = delete;
    PolicyChainConditions& operator=(const PolicyChainConditions&) = delete;

    // The copy; valid as long as this object.
    X509ChainPolicy& GetChainPolicy() { return *m_pChainPolicy; }

private:
    // Declared first, so it is destroyed after the policy that points at it.
    std::unique_ptr<X509MemoryStore> m_pTrustStore;
    std::unique_ptr<X509ChainPolicy> m_pChainPolicy;
};

}  // namespace VelcorLib
