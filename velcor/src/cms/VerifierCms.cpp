// The verifier parameters of CMS signatures.
#include <velcor/VerifierCms.h>

namespace VelcorLib {

VerifierCms::VerifierCms()
    : m_eVerifyOption(cptVerifyWholeChain), m_nVerifyTime(0), m_pChainPolicy(nullptr),
      m_bCompareTsTimeVerifyTime(1)
{}

// The certificates are copied, the chain policy pointer is shared.
VerifierCms::VerifierCms(const VerifierCms& other) = default;

VerifierCms& VerifierCms::operator=(const VerifierCms& other)
{
    if (this == &other)
        return *this;
    // Copying into a local first means that a failure here leaves every member as it was.
    tarnstd::TarnVector<X509Certificate> certificates(other.m_vSignerCertificates);
    m_vSignerCertificates = certificates;  // the only member that can throw, first
    m_eVerifyOption = other.m_eVerifyOption;
    m_nVerifyTime = other.m_nVerifyTime;
    m_pChainPolicy = other.m_pChainPolicy;
    m_bCompareTsTimeVerifyTime = other.m_bCompareTsTimeVerifyTime;
    return *this;
}

VerifierCms::~VerifierCms() = default;

void VerifierCms::Reset()
{
    // These values mirror the constructor's, so a changed default must be changed in both.
    m_eVerifyOption = cptVerifyWholeChain;
    m_nVerifyTime = 0;
    m_vSignerCertificates.RemoveAll();
    // Forgets the policy without deleting it, since the host owns it. A verifier reused after
    // Reset needs SetChainPolicy again before a whole-chain check.
    m_pChainPolicy = nullptr;
    m_bCompareTsTimeVerifyTime = 1;
}

void VerifierCms::SetSignerCertificates(const tarnstd::TarnVector<X509Certificate>& certificates)
{
    m_vSignerCertificates = certificates;
}

}  // namespace VelcorLib
