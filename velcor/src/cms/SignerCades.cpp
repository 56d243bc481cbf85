// The signer parameters of CAdES signatures.
#include <velcor/SignerCades.h>

namespace VelcorLib {

// Extends the CMS signer parameters with a policy pointer and a MIME type. Construction,
// assignment and reset each let SignerCms handle its own part and then treat these two fields; the
// policy is shared by pointer and never deleted here.
SignerCades::SignerCades() : m_pSignaturePolicy(nullptr) {}

SignerCades::SignerCades(const X509Certificate& certificate)
    : SignerCms(certificate), m_pSignaturePolicy(nullptr)
{}

SignerCades::SignerCades(const SignerCades& other) = default;

SignerCades& SignerCades::operator=(const SignerCades& other)
{
    if (this == &other)
        return *this;
    tarnstd::TarnStringW mimeType(other.m_wstrMimeType);  // may throw: before any change
    SignerCms::operator=(other);
    m_pSignaturePolicy = other.m_pSignaturePolicy;
    m_wstrMimeType = mimeType;
    return *this;
}

SignerCades::~SignerCades() = default;

void SignerCades::Reset()
{
    // The call is qualified because an unqualified one would resolve to this override and recurse.
    SignerCms::Reset();
    m_pSignaturePolicy = nullptr;
    m_wstrMimeType = tarnstd::TarnStringW();
}

void SignerCades::SetMimeType(const tarnstd::TarnStringW& mimeType)
{
    m_wstrMimeType = mimeType;
}

}  // namespace VelcorLib
