#pragma once
// A VerifierCms that also says whether and against what the signature
// policy is checked. The policy, its client and its overrides are
// borrowed; the host keeps them alive while the verifier is in use.
#include <velcor/VerifierCms.h>
#include <velcor/velcor_export.h>

namespace VelcorLib {

class SignaturePolicy;
class SignaturePolicyClient;
class SignaturePolicyOverrides;
class SignedCades;

class VELCOR_API VerifierCades : public VerifierCms
{
public:
    VerifierCades();
    // The VerifierCms fields of `cms`, the CAdES fields at their defaults.
    explicit VerifierCades(const VerifierCms& cms);
    VerifierCades(const VerifierCades& other);
    VerifierCades& operator=(const VerifierCades& other);
    ~VerifierCades() override;

    void Reset() override;
    // A new, empty signature object of the kind this verifier checks; the
    // caller deletes it. Null when memory runs out.
    virtual SignedCades* CreateSignatureObject() const;

    int GetCheckSignaturePolicy() const { return m_bCheckSignaturePolicy; }
    void SetCheckSignaturePolicy(int check) { m_bCheckSignaturePolicy = check; }
    const SignaturePolicy* GetSignaturePolicy() const { return m_pSignaturePolicy; }
    void SetSignaturePolicy(SignaturePolicy* policy) { m_pSignaturePolicy = policy; }
    SignaturePolicyClient* GetSignaturePolicyClient() const { return m_pSignaturePolicyClient; }
    void SetSignaturePolicyClient(SignaturePolicyClient* client)
    {
        m_pSignaturePolicyClient = client;
    }
    SignaturePolicyOverrides* GetSignaturePolicyOverrides() const
    {
        return m_pSignaturePolicyOverrides;
    }
    void SetSignaturePolicyOverrides(SignaturePolicyOverrides* overrides)
    {
        m_pSignaturePolicyOverrides = overrides;
    }

protected:
    int m_bCheckSignaturePolicy;
    SignaturePolicy* m_pSignaturePolicy;                    // borrowed
    SignaturePolicyClient* m_pSignaturePolicyClient;        // borrowed
    SignaturePolicyOverrides* m_pSignaturePolicyOverrides;  // borrowed
};

}  // namespace VelcorLib
