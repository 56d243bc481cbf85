// The signer parameters of CMS signatures.
#include <velcor/SignerCms.h>

namespace VelcorLib {

// Keeps one signer's settings as a value that can be copied, reset and reused. The default
// constructor sets the starting state, and Reset brings an existing object back to it. Assignment
// and Reset name each field by hand, so a new field must be added to both as well as to the
// constructor's list, while the defaulted copy constructor picks it up by itself.
SignerCms::SignerCms()
    : m_pTrustStore(nullptr), m_pExtraStore(nullptr), m_eHashAlgorithm(CryptHash::cptHashNone),
      m_eIncludeOption(cptIncludeNone), m_eAttributeOption(cptAttributesNone),
      m_eVerifyOption(X509Certificate::cptVerifyTimeValidity), m_pTspClient(nullptr)
{}

// Delegates first, so the pointers and options hold their defaults before the certificate is
// assigned.
SignerCms::SignerCms(const X509Certificate& certificate) : SignerCms()
{
    m_certificate = certificate;
}

SignerCms::SignerCms(const SignerCms& other) = default;

SignerCms& SignerCms::operator=(const SignerCms& other)
{
    if (this == &other)
        return *this;
    // The members that can throw are copied first, so that a failed copy
    // leaves this object as it was.
    X509Certificate certificate(other.m_certificate);
    tarnstd::TarnVector<X509Certificate> certificates(other.m_vCertificates);
    m_certificate = certificate;
    m_vCertificates = certificates;
    m_pTrustStore = other.m_pTrustStore;
    m_pExtraStore = other.m_pExtraStore;
    m_eHashAlgorithm = other.m_eHashAlgorithm;
    m_eIncludeOption = other.m_eIncludeOption;
    m_eAttributeOption = other.m_eAttributeOption;
    m_eVerifyOption = other.m_eVerifyOption;
    m_pTspClient = other.m_pTspClient;
    return *this;
}

SignerCms::~SignerCms() = default;

void SignerCms::Reset()
{
    m_certificate.Reset();
    m_vCertificates.RemoveAll();
    // The stores and the client are borrowed, so their pointers are cleared without deleting
    // anything.
    m_pTrustStore = nullptr;
    m_pExtraStore = nullptr;
    m_eHashAlgorithm = CryptHash::cptHashNone;
    m_eIncludeOption = cptIncludeNone;
    m_eAttributeOption = cptAttributesNone;
    m_eVerifyOption = X509Certificate::cptVerifyTimeValidity;
    m_pTspClient = nullptr;
}

void SignerCms::SetCertificate(const X509Certificate& certificate)
{
    m_certificate = certificate;
}

void SignerCms::SetCertificates(const tarnstd::TarnVector<X509Certificate>& certificates)
{
    m_vCertificates = certificates;
}

}  // namespace VelcorLib
