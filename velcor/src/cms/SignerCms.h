#pragma once
// Who signs a CMS signature and how: the signer certificate with its
// attached private key, the digest, which certificates go into the
// signature, whether the standard signed attributes are made, how the
// signer certificate is tested before signing, and which time-stamp
// client adds signature time stamps. A plain value; the stores and the
// time-stamp client are borrowed and the host keeps them alive while the
// parameters are in use.
//
// The signing operations read these parameters and never change them; the
// one exception is the time-stamp client, whose hash algorithm a signature
// time stamp may set when the host left it unset.
#include <brasko/TarnVector.h>
#include <velcor/CryptHash.h>
#include <velcor/X509Certificate.h>
#include <velcor/velcor_export.h>

#include <cstdint>

namespace MirvanLib {
class TspClient;
}

namespace VelcorLib {

class X509Store;

class VELCOR_API SignerCms
{
public:
    enum cptIncludeOption : int32_t
    {
        cptIncludeNone = 0,         // no signer or chain certificate (extra ones still go in)
        cptIncludeSignerCert = 1,   // the signer certificate
        cptIncludeChainNoRoot = 2,  // the chain built from the trust store, without its root
        cptIncludeWholeChain = 3,   // the whole chain
    };
    enum cptAttributeOption : int32_t
    {
        cptAttributesNone = 0,      // no standard signed attributes
        cptAttributesStandard = 1,  // message digest, content type, signing time (any non-zero)
    };

    SignerCms();
    explicit SignerCms(const X509Certificate& certificate);
    // Member-wise: the certificates are copied (a copied certificate shares
    // its key), the pointers are shared.
    SignerCms(const SignerCms& other);
    SignerCms& operator=(const SignerCms& other);
    virtual ~SignerCms();

    // An empty certificate, no extra certificates, null pointers and every
    // option 0.
    virtual void Reset();

    const X509Certificate& GetCertificate() const { return m_certificate; }
    void SetCertificate(const X509Certificate& certificate);
    const tarnstd::TarnVector<X509Certificate>& GetCertificates() const { return m_vCertificates; }
    // Keeps a copy: later changes to `certificates` do not reach the signer.
    void SetCertificates(const tarnstd::TarnVector<X509Certificate>& certificates);
    X509Store* GetTrustStore() const { return m_pTrustStore; }
    void SetTrustStore(X509Store* store) { m_pTrustStore = store; }
    X509Store* GetExtraStore() const { return m_pExtraStore; }
    void SetExtraStore(X509Store* store) { m_pExtraStore = store; }
    // cptHashNone: the hash of the certificate's own signature algorithm.
    CryptHash::cptHashAlgorithm GetHashAlgorithm() const { return m_eHashAlgorithm; }
    void SetHashAlgorithm(CryptHash::cptHashAlgorithm algorithm) { m_eHashAlgorithm = algorithm; }
    cptIncludeOption GetIncludeOption() const { return m_eIncludeOption; }
    void SetIncludeOption(cptIncludeOption option) { m_eIncludeOption = option; }
    cptAttributeOption GetAttributeOption() const { return m_eAttributeOption; }
    void SetAttributeOption(cptAttributeOption option) { m_eAttributeOption = option; }
    X509Certificate::cptVerifyOption GetVerifyOption() const { return m_eVerifyOption; }
    void SetVerifyOption(X509Certificate::cptVerifyOption option) { m_eVerifyOption = option; }
    MirvanLib::TspClient* GetTspClient() const { return m_pTspClient; }
    void SetTspClient(MirvanLib::TspClient* client) { m_pTspClient = client; }

protected:
    X509Certificate m_certificate;
    tarnstd::TarnVector<X509Certificate> m_vCertificates;
    X509Store* m_pTrustStore;  // borrowed
    X509Store* m_pExtraStore;  // borrowed
    CryptHash::cptHashAlgorithm m_eHashAlgorithm;
    cptIncludeOption m_eIncludeOption;
    cptAttributeOption m_eAttributeOption;
    X509Certificate::cptVerifyOption m_eVerifyOption;
    MirvanLib::TspClient* m_pTspClient;  // borrowed
};

}  // namespace VelcorLib
