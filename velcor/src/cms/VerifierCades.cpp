// The verifier parameters of CAdES signatures.
#include <velcor/VerifierCades.h>

#include <velcor/SignedCades.h>

#include <new>

namespace VelcorLib {

VerifierCades::VerifierCades()
    : m_bCheckSignaturePolicy(0), m_pSignaturePolicy(nullptr), m_pSignaturePolicyClient(nullptr),
      m_pSignaturePolicyOverrides(nullptr)
{}

// The base copy duplicates the signer certificates but shares the borrowed chain policy pointer.
VerifierCades::VerifierCades(const VerifierCms& cms)
    : VerifierCms(cms), m_bCheckSignaturePolicy(0), m_pSignaturePolicy(nullptr),
      m_pSignaturePolicyClient(nullptr), m_pSignaturePolicyOverrides(nullptr)
{}

// Memberwise copying suits borrowed pointers: both verifiers then refer to the same policy, client
// and overrides.
VerifierCades::VerifierCades(const VerifierCades& other) = default;

VerifierCades& VerifierCades::operator=(const VerifierCades& other)
{
    if (this == &other)
        return *this;
    // The base goes first because copying its certificates can throw; the CAdES fields then still
    // hold their old values.
    VerifierCms::operator=(other);
    m_bCheckSignaturePolicy = other.m_bCheckSignaturePolicy;
    m_pSignaturePolicy = other.m_pSignaturePolicy;
    m_pSignaturePolicyClient = other.m_pSignaturePolicyClient;
    m_pSignaturePolicyOverrides = other.m_pSignaturePolicyOverrides;
    return *this;
}

VerifierCades::~VerifierCades() = default;

void VerifierCades::Reset()
{
    // The base call restores the CMS defaults; the lines below repeat the constructor's values, so
    // a new field belongs in both places.
    VerifierCms::Reset();
    m_bCheckSignaturePolicy = 0;
    m_pSignaturePolicy = nullptr;
    m_pSignaturePolicyClient = nullptr;
    m_pSignaturePolicyOverrides = nullptr;
}

SignedCades* VerifierCades::CreateSignatureObject() const
{
    // The constructor allocates too (its logger): any allocation failure
    // gives null.
    try {
        return new SignedCades();
    } catch (const std::bad_alloc&) {
        // Only allocation failure becomes null; other exceptions reach the caller.
        return nullptr;
    }
}

}  // namespace VelcorLib
