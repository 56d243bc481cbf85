#pragma once
// What a CMS verification is asked to check: how the signer certificate
// is tested, at what time, under which chain policy, and which
// certificates are candidates for a signer whose certificate the
// signature does not carry. A plain value; the chain policy is borrowed
// and the host keeps it alive while the verifier is in use.
//
// A new verifier asks for the whole-chain check and has no chain policy:
// a verification that reaches the certificate check then fails there with
// 102 until the host sets one.
#include <brasko/TarnVector.h>
#include <velcor/X509Certificate.h>
#include <velcor/velcor_export.h>

#include <cstdint>

namespace VelcorLib {

class X509ChainPolicy;

class VELCOR_API VerifierCms
{
public:
    enum cptVerifyOption : int32_t
    {
        cptVerifyNone = 0,         // no certificate check
        cptVerifyCertificate = 1,  // the certificate without a chain
        cptVerifyWholeChain = 2,   // a chain built under the chain policy
    };

    VerifierCms();
    VerifierCms(const VerifierCms& other);
    VerifierCms& operator=(const VerifierCms& other);
    virtual ~VerifierCms();

    virtual void Reset();  // the defaults above

    cptVerifyOption GetVerifyOption() const { return m_eVerifyOption; }
    void SetVerifyOption(cptVerifyOption option) { m_eVerifyOption = option; }
    int64_t GetVerifyTime() const { return m_nVerifyTime; }  // 0: now
    void SetVerifyTime(int64_t time) { m_nVerifyTime = time; }
    const tarnstd::TarnVector<X509Certificate>& GetSignerCertificates() const
    {
        return m_vSignerCertificates;
    }
    // Keeps a copy: later changes to `certificates` do not reach the verifier.
    void SetSignerCertificates(const tarnstd::TarnVector<X509Certificate>& certificates);
    X509ChainPolicy* GetChainPolicy() const { return m_pChainPolicy; }
    void SetChainPolicy(X509ChainPolicy* policy) { m_pChainPolicy = policy; }
    // Non-zero: a time stamp later than the verification time fails.
    int GetCompareTsTimeVerifyTime() const { return m_bCompareTsTimeVerifyTime; }
    void SetCompareTsTimeVerifyTime(int compare) { m_bCompareTsTimeVerifyTime = compare; }

protected:
    cptVerifyOption m_eVerifyOption;
    int64_t m_nVerifyTime;
    tarnstd::TarnVector<X509Certificate> m_vSignerCertificates;
    X509ChainPolicy* m_pChainPolicy;  // borrowed from SetChainPolicy's caller
    int m_bCompareTsTimeVerifyTime;
};

}  // namespace VelcorLib
