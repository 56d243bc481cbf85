// The signer routines the validation blocks drive (the signature value,
// the signer certificate match, the ESS identifier and the content type)
// are protected members of the signer classes. The blocks reach them
// through member pointers formed in a class derived from each signer
// class, which is never instantiated.
#pragma once
#include <velcor/SignedCades.h>
#include <velcor/SignedCms.h>

#include <openssl/cms.h>

namespace VelcorLib::blockaccess {

struct CmsSigner : SignedCms::SignerInfo
{
    CmsSigner() = delete;

    static CMS_SignerInfo* Signer(const SignedCms::SignerInfo& s)
    {
        return s.*(&CmsSigner::m_pSigner);
    }
    static void CallVerifySignature(SignedCms::SignerInfo& s, const CMS_SignerInfo* signer)
    {
        using Fn = void (SignedCms::SignerInfo::*)(const CMS_SignerInfo*);
        (s.*static_cast<Fn>(&CmsSigner::VerifySignature))(signer);
    }
    static void CallVerifySignature(SignedCms::SignerInfo& s, const CMS_SignerInfo* signer,
                                    const unsigned char* digest, unsigned int length)
    {
        using Fn = void (SignedCms::SignerInfo::*)(const CMS_SignerInfo*, const unsigned char*,
                                                   unsigned int);
        (s.*static_cast<Fn>(&CmsSigner::VerifySignature))(signer, digest, length);
    }
    static const X509* CallFindSignerCertificate(SignedCms::SignerInfo& s,
                                                 const CMS_SignerInfo* signer,
                                                 const tarnstd::TarnVector<X509Certificate>* certs)
    {
        return (s.*(&CmsSigner::FindSignerCertificate))(signer, certs);
    }
    static void CallVerifyContentType(const SignedCms::SignerInfo& s,
                                      const tarnstd::TarnString& contentType)
    {
        (s.*(&CmsSigner::VerifyContentType))(contentType);
    }
};

struct CadesSigner : SignedCades::SignerInfo
{
    CadesSigner() = delete;

    static const SignedCades* Owner(const SignedCades::SignerInfo& s)
    {
        return s.*(&CadesSigner::m_pCadesOwner);
    }
    static void CallVerifySigningCert(SignedCades::SignerInfo& s,
                                      const SigningCertificateAttribute& attr, const X509* cert)
    {
        (s.*(&CadesSigner::VerifySigningCert))(attr, cert);
    }
};

}  // namespace VelcorLib::blockaccess
