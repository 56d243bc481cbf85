#pragma once
// A SignerCms that also names the signature policy and the MIME type of
// the content. The policy is borrowed; the host keeps it alive while the
// parameters are in use. An empty MIME type adds no mime-type attribute.
#include <brasko/TarnStringW.h>
#include <velcor/SignerCms.h>
#include <velcor/velcor_export.h>

namespace VelcorLib {

class SignaturePolicy;

class VELCOR_API SignerCades : public SignerCms
{
public:
    SignerCades();
    explicit SignerCades(const X509Certificate& certificate);
    SignerCades(const SignerCades& other);
    SignerCades& operator=(const SignerCades& other);
    ~SignerCades() override;

    void Reset() override;  // the SignerCms reset, no policy, an empty MIME type

    SignaturePolicy* GetSignaturePolicy() const { return m_pSignaturePolicy; }
    void SetSignaturePolicy(SignaturePolicy* policy) { m_pSignaturePolicy = policy; }
    const tarnstd::TarnStringW& GetMimeType() const { return m_wstrMimeType; }
    void SetMimeType(const tarnstd::TarnStringW& mimeType);

protected:
    SignaturePolicy* m_pSignaturePolicy;  // borrowed
    tarnstd::TarnStringW m_wstrMimeType;
};

}  // namespace VelcorLib
