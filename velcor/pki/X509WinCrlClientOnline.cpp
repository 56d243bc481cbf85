/*
 * Gets the CRL for a certificate through CryptoAPI, using the distribution point URLs attached to
 * the certificate itself. GetCrl turns the certificate into a CryptoAPI context,
 * GetCrlFromCertificate collects the URLs and tries them in turn, and the first CRL retrieved is
 * imported into an X509Crl. That object is kept in m_pLastResult and belongs to the client, so a
 * pointer handed out lasts until the next lookup that frees it or until the client is destroyed.
 * Download failures are thrown inside and reach the caller of GetCrl as null.
 */
#include <velcor/X509WinCrlClientOnline.h>

#include <velcor/CryptException.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>

#include <climits>

#include "crl_download.h"
#include "platform/certstore/certstore.h"
#include "platform/cryptnet/cryptnet.h"
#include "platform/kernel/kernel.h"
#include "support/logger.h"
#include "throw_logged.h"

namespace VelcorLib {

namespace {

constexpr int kErrNoRevocationStatus = 147;
constexpr int kErrCommunication = 500;
// CryptoAPI's wait for one URL.
constexpr tarnwin::DWORD kRetrieveTimeoutMs = 15000;

struct CertContextFree
{
    void operator()(const tarnwin::CERT_CONTEXT* context) const noexcept
    {
        tarnwin::CertFreeCertificateContext(context);
    }
};
struct CrlContextFree
{
    void operator()(const tarnwin::CRL_CONTEXT* context) const noexcept
    {
        tarnwin::CertFreeCRLContext(context);
    }
};
// Matches the LocalAlloc in GetCertificateCrldpUrlArray; the URL texts lie in the same block as
// the array, so one call frees both.
struct LocalMemoryFree
{
    void operator()(tarnwin::CRYPT_URL_ARRAY* memory) const noexcept { tarnwin::LocalFree(memory); }
};

}  // namespace

X509WinCrlClientOnline::X509WinCrlClientOnline()
    : m_pLastResult(nullptr), m_pLogger(new Logger(u"X509WinCrlClientOnline"))
{}

// Starts without a result because m_pLastResult is owned: sharing the pointer would delete the CRL
// twice.
X509WinCrlClientOnline::X509WinCrlClientOnline(const X509WinCrlClientOnline& other)
    : X509CrlClient(other), m_pLastResult(nullptr), m_pLogger(new Logger(u"X509WinCrlClientOnline"))
{}

X509WinCrlClientOnline& X509WinCrlClientOnline::operator=(const X509WinCrlClientOnline& other)
{
    X509CrlClient::operator=(other);
    return *this;
}

X509WinCrlClientOnline::~X509WinCrlClientOnline()
{
    FreeLastResult();
}

void X509WinCrlClientOnline::FreeLastResult()
{
    delete m_pLastResult;
    m_pLastResult = nullptr;
}

X509Crl* X509WinCrlClientOnline::GetCrl(const X509Certificate& cert)
{
    if (!cert.GetX509())
        ThrowLogged(*m_pLogger, u"GetCrl: Bad parameter - cert.GetX509() is null",
                    CryptException::kErrBadParameter, u"cert.GetX509()=NULL");
    const tarnstd::TarnArray<unsigned char> der = cert.Export();
    // An empty encoding, or one whose size does not fit the 32-bit length parameter, gives a null
    // context and takes the same path as a certificate CryptoAPI cannot decode.
    std::unique_ptr<const tarnwin::CERT_CONTEXT, CertContextFree> context(
        der.GetSize() > 0 && der.GetSize() <= UINT32_MAX
            ? tarnwin::CertCreateCertificateContext(
                  tarnwin::X509_ASN_ENCODING | tarnwin::PKCS_7_ASN_ENCODING, der.GetData(),
                  static_cast<tarnwin::DWORD>(der.GetSize()))
            : nullptr);
    if (!context) {
        if (m_pLogger->IsErrorEnabled())
            m_pLogger->Error(u"GetCrl: CertCreateCertificateContext() failed.");
        return nullptr;
    }
    // Freed after the checks above, so a certificate refused there leaves the previous CRL valid.
    // The pointer is also null during the download, so an exception that is not caught below
    // leaves no dangling one.
    FreeLastResult();
    try {
        m_pLastResult = GetCrlFromCertificate(context.get());
    } catch (const CryptException&) {
        // Each failure wrote its line; to the caller this source has no CRL.
        m_pLastResult = nullptr;
    }
    return m_pLastResult;
}

X509Crl* X509WinCrlClientOnline::GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                                                 const X509Certificate*)
{
    return CrlIssuedSince(GetCrl(cert), time, m_pLastResult);
}

// No lookup by bare URL: the answer is null for whatever URL, yet a CRL returned earlier is freed
// by this call too.
X509Crl* X509WinCrlClientOnline::GetCrl(const char16_t*)
{
    FreeLastResult();
    return nullptr;
}

// Returns a block the caller must release with LocalFree. Null means no URLs: a failed size query
// is taken that way, while a failure of the later fill throws 147.
tarnwin::CRYPT_URL_ARRAY*
X509WinCrlClientOnline::GetCertificateCrldpUrlArray(const tarnwin::CERT_CONTEXT* cert) const
{
    Logger& log = *m_pLogger;
    if (!cert)
        ThrowLogged(log, u"GetCertificateCrldpUrlArray: No certificate present.",
                    CryptException::kErrBadParameter, u"pCert=NULL");
    const tarnwin::DWORD flags =
        tarnwin::CRYPT_GET_URL_FROM_PROPERTY | tarnwin::CRYPT_GET_URL_FROM_EXTENSION;
    void* parameter = const_cast<tarnwin::CERT_CONTEXT*>(cert);
    tarnwin::DWORD size = 0;
    if (!tarnwin::CryptGetObjectUrl(tarnwin::URL_OID_CERTIFICATE_CRL_DIST_POINT, parameter, flags,
                                    nullptr, &size, nullptr, nullptr, nullptr) ||
        size == 0)
        return nullptr;
    std::unique_ptr<tarnwin::CRYPT_URL_ARRAY, LocalMemoryFree> urls(
        static_cast<tarnwin::CRYPT_URL_ARRAY*>(tarnwin::LocalAlloc(tarnwin::LMEM_FIXED, size)));
    if (!urls)
        ThrowLogged(log, u"GetCertificateCrldpUrlArray:  LocalAlloc() failed.",
                    CryptException::kErrInternal);
    if (!tarnwin::CryptGetObjectUrl(tarnwin::URL_OID_CERTIFICATE_CRL_DIST_POINT, parameter, flags,
                                    urls.get(), &size, nullptr, nullptr, nullptr))
        ThrowLogged(log, u"GetCertificateCrldpUrlArray: CryptGetObjectUrl() failed.",
                    kErrNoRevocationStatus);
    return urls.release();
}

tarnstd::TarnVector<tarnstd::TarnStringW>
X509WinCrlClientOnline::GetCertificateCrldpUrls(const tarnwin::CERT_CONTEXT* cert) const
{
    tarnstd::TarnVector<tarnstd::TarnStringW> list;
    std::unique_ptr<tarnwin::CRYPT_URL_ARRAY, LocalMemoryFree> urls(
        GetCertificateCrldpUrlArray(cert));
    if (!urls)
        return list;
    for (tarnwin::DWORD i = 0; i < urls->cUrl; ++i)
        if (urls->rgwszUrl && urls->rgwszUrl[i])
            list.Add(tarnstd::TarnStringW(urls->rgwszUrl[i]));
    return list;
}

// No URL gives null without an error; URLs that all fail throw 500. GetCrl turns both into null.
X509Crl* X509WinCrlClientOnline::GetCrlFromCertificate(const tarnwin::CERT_CONTEXT* cert) const
{
    Logger& log = *m_pLogger;
    if (!cert)
        ThrowLogged(log, u"GetCrlFromCertificate: No certificate.",
                    CryptException::kErrBadParameter, u"pCert=NULL");
    const tarnstd::TarnVector<tarnstd::TarnStringW> urls = GetCertificateCrldpUrls(cert);
    if (urls.GetSize() == 0)
        return nullptr;
    std::unique_ptr<const tarnwin::CRL_CONTEXT, CrlContextFree> crlContext;
    // Stops at the first CRL. Each URL has its own 15 s, so three that do not answer can take
    // about 45 s; the wire-only flag asks the network and not the local cache.
    for (size_t i = 0; i < urls.GetSize() && !crlContext; ++i) {
        void* object = nullptr;
        // The platform refuses every scheme but http and https without any
        // access: a certificate cannot make the verifier read a file.
        if (tarnwin::CryptRetrieveObjectByUrlW(
                urls[i].c_str(), tarnwin::CONTEXT_OID_CRL, tarnwin::CRYPT_WIRE_ONLY_RETRIEVAL,
                kRetrieveTimeoutMs, &object, nullptr, nullptr, nullptr, nullptr))
            crlContext.reset(static_cast<const tarnwin::CRL_CONTEXT*>(object));
    }
    if (!crlContext)
        ThrowLogged(log, u"GetCrlFromCertificate: Unable to retrieve CRL.", kErrCommunication,
                    u"hCrlContext=NULL");
    // Held by the unique_ptr until Import has returned, so an exception there does not leak it.
    std::unique_ptr<X509Crl> crl(new X509Crl());
    crl->Import(crlContext->pbCrlEncoded, static_cast<long>(crlContext->cbCrlEncoded));
    return crl.release();
}

}  // namespace VelcorLib
