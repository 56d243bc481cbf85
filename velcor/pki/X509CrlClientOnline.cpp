#include <velcor/X509CrlClientOnline.h>

#include <velcor/CryptException.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>

#include <climits>
#include <cstring>
#include <string>

#include <openssl/x509v3.h>

#include "clientkit/http_rules.h"
#include "crl_download.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"
#include "support/text.h"

namespace VelcorLib {

namespace {

struct CrlDistPointsFree
{
    void operator()(CRL_DIST_POINTS* points) const noexcept { CRL_DIST_POINTS_free(points); }
};
using CrlDistPointsPtr = std::unique_ptr<CRL_DIST_POINTS, CrlDistPointsFree>;

// The only scheme the online sources download from (RFC 5280 4.2.1.13:
// "the URI MUST point to a single DER encoded CRL" over HTTP). https
// distribution points are skipped as well: they name the same CRL and
// would need a trust decision this source has no input for.
constexpr char kHttpPrefix[] = "http://";
constexpr size_t kHttpPrefixLength = sizeof kHttpPrefix - 1;

// A URI no transport could send: a blank, a control byte or DEL.
bool HasUnsendableByte(const unsigned char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (text[i] <= 0x20 || text[i] == 0x7F)
            return true;
    return false;
}

}  // namespace

X509CrlClientOnline::X509CrlClientOnline()
    : m_pLastResult(nullptr), m_nUseProxy(0), m_pLogger(new Logger(u"X509CrlClientOnline")),
      m_pCACertificates(nullptr)
{}

X509CrlClientOnline::X509CrlClientOnline(const X509CrlClientOnline& other)
    : X509CrlClient(other), m_pLastResult(nullptr), m_wszProxyAddress(other.m_wszProxyAddress),
      m_wszProxyUserName(other.m_wszProxyUserName), m_wszProxyPassword(other.m_wszProxyPassword),
      m_nUseProxy(other.m_nUseProxy), m_pLogger(new Logger(u"X509CrlClientOnline")),
      m_pCACertificates(other.m_pCACertificates)
{}

X509CrlClientOnline& X509CrlClientOnline::operator=(const X509CrlClientOnline& other)
{
    if (this == &other)
        return *this;
    // Copies first: a failed allocation leaves *this as it was.
    tarnstd::TarnStringW address(other.m_wszProxyAddress);
    tarnstd::TarnStringW user(other.m_wszProxyUserName);
    tarnstd::TarnStringW password(other.m_wszProxyPassword);
    X509CrlClient::operator=(other);
    clientkit::CleanseText(m_wszProxyPassword);
    m_wszProxyAddress = address;
    m_wszProxyUserName = user;
    m_wszProxyPassword = password;
    clientkit::CleanseText(password);
    m_nUseProxy = other.m_nUseProxy;
    m_pCACertificates = other.m_pCACertificates;
    return *this;
}

X509CrlClientOnline::~X509CrlClientOnline()
{
    FreeLastResult();
    clientkit::CleanseText(m_wszProxyPassword);
}

void X509CrlClientOnline::FreeLastResult()
{
    delete m_pLastResult;
    m_pLastResult = nullptr;
}

void X509CrlClientOnline::SetProxyAddress(const tarnstd::TarnStringW& address)
{
    m_wszProxyAddress = address;
}

const tarnstd::TarnStringW& X509CrlClientOnline::GetProxyAddress() const
{
    return m_wszProxyAddress;
}

void X509CrlClientOnline::SetProxyUserName(const tarnstd::TarnStringW& user)
{
    m_wszProxyUserName = user;
}

const tarnstd::TarnStringW& X509CrlClientOnline::GetProxyUserName() const
{
    return m_wszProxyUserName;
}

void X509CrlClientOnline::SetProxyPassword(const tarnstd::TarnStringW& password)
{
    tarnstd::TarnStringW copy(password);
    clientkit::CleanseText(m_wszProxyPassword);
    m_wszProxyPassword = copy;
    clientkit::CleanseText(copy);
}

const tarnstd::TarnStringW& X509CrlClientOnline::GetProxyPassword() const
{
    return m_wszProxyPassword;
}

void X509CrlClientOnline::SetUseProxy(int useProxy)
{
    m_nUseProxy = useProxy;
}

int X509CrlClientOnline::GetUseProxy() const
{
    return m_nUseProxy;
}

void X509CrlClientOnline::SetCACertificates(X509Store* store)
{
    m_pCACertificates = store;
}

X509Store* X509CrlClientOnline::GetCACertificates() const
{
    return m_pCACertificates;
}

X509Crl* X509CrlClientOnline::GetCrl(const X509Certificate& cert)
{
    if (!cert.GetX509()) {
        if (m_pLogger->IsErrorEnabled())
            m_pLogger->Error(u"GetCrl: Bad parameter - cert.GetX509() is null");
        CryptException::Throw(CryptException::kErrBadParameter, u"cert.GetX509()=NULL");
    }
    try {
        return GetCrlFromCertificate(cert.GetX509());
    } catch (const CryptException&) {
        // Each failure wrote its line; to the caller this source has no CRL.
        return nullptr;
    }
}

X509Crl* X509CrlClientOnline::GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                                              const X509Certificate*)
{
    return CrlIssuedSince(GetCrl(cert), time, m_pLastResult);
}

X509Crl* X509CrlClientOnline::GetCrl(const char16_t* url)
{
    tarnstd::TarnArray<unsigned char> bytes;
    try {
        GetCrlEncoded(url, bytes);
    } catch (const CryptException&) {
        // The transport wrote its line; the previous result stays.
        return nullptr;
    }
    FreeLastResult();
    if (bytes.GetSize() == 0)
        return nullptr;
    if (bytes.GetSize() > static_cast<size_t>(LONG_MAX))
        CryptException::Throw(CryptException::kErrBadParameter, u"nSize");
    // Imported before it becomes the last result: bytes that are no DER CRL
    // leave no half-made CRL behind.
    std::unique_ptr<X509Crl> crl(new X509Crl());
    crl->Import(bytes.GetData(), static_cast<long>(bytes.GetSize()));
    m_pLastResult = crl.release();
    return m_pLastResult;
}

tarnstd::TarnStringW X509CrlClientOnline::GetCrldpUrl(const DIST_POINT_st* point) const
{
    if (!point) {
        if (m_pLogger->IsErrorEnabled())
            m_pLogger->Error(u"GetCrldpUrl: CRLDP not set");
        CryptException::Throw(CryptException::kErrBadParameter, nullptr);
    }
    // DistributionPointName ::= CHOICE {
    //     fullName                [0] GeneralNames,
    //     nameRelativeToCRLIssuer [1] RelativeDistinguishedName }
    if (!point->distpoint || point->distpoint->type != 0 || !point->distpoint->name.fullname)
        return tarnstd::TarnStringW();
    const GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (!name || name->type != GEN_URI || !name->d.uniformResourceIdentifier)
            continue;
        const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
        const int length = ASN1_STRING_length(uri);
        const unsigned char* text = ASN1_STRING_get0_data(uri);
        if (!text || length <= 6 || static_cast<size_t>(length) < kHttpPrefixLength)
            continue;
        // Case-sensitive, as the prefix is compared by the byte.
        if (memcmp(text, kHttpPrefix, kHttpPrefixLength) != 0)
            continue;
        if (HasUnsendableByte(text, static_cast<size_t>(length)))
            continue;
        const std::u16string wide =
            NarrowToWide(reinterpret_cast<const char*>(text), static_cast<size_t>(length), "char");
        if (wide.empty())
            continue;  // not UTF-8
        return tarnstd::TarnStringW(wide.c_str());
    }
    return tarnstd::TarnStringW();
}

X509Crl* X509CrlClientOnline::GetCrlFromCertificate(const x509_st* x509)
{
    if (!x509) {
        if (m_pLogger->IsErrorEnabled())
            m_pLogger->Error(u"GetCrlFromCertificate: No certificate.");
        CryptException::Throw(CryptException::kErrBadParameter, u"pCert=NULL");
    }
    const int position = X509_get_ext_by_NID(x509, NID_crl_distribution_points, -1);
    if (position < 0)
        return nullptr;
    X509_EXTENSION* extension = X509_get_ext(x509, position);
    CrlDistPointsPtr points(extension ? static_cast<CRL_DIST_POINTS*>(X509V3_EXT_d2i(extension))
                                      : nullptr);
    if (!points) {
        ERR_clear_error();
        if (m_pLogger->IsErrorEnabled())
            m_pLogger->Error(u"GetCrlFromCertificate: Unable to get CRLDP.");
        CryptException::Throw(CryptException::kErrInternal, u"pCrldp=NULL");
    }

    int savedCode = 0;
    tarnstd::TarnStringW savedMessage;
    X509Crl* result = nullptr;
    for (int i = 0; i < sk_DIST_POINT_num(points.get()) && !result; ++i) {
        const tarnstd::TarnStringW url = GetCrldpUrl(sk_DIST_POINT_value(points.get(), i));
        if (url.empty())
            continue;
        try {
            result = GetCrl(url.c_str());
        } catch (const CryptException& e) {
            // Only the import throws here: the distribution point served
            // something that is no DER CRL (PEM, PKCS#7, HTML).
            if (m_pLogger->IsWarningEnabled())
                m_pLogger->WarningF(u"GetCrlFromCertificate: CRL import failed (URL=%ls)",
                                    clientkit::UrlForLog(url.c_str()).c_str());
            savedCode = e.GetErrorNumber();
            savedMessage = e.GetErrorMessage();
        }
    }
    if (result)
        return result;
    if (savedCode != 0)
        CryptException::Throw(savedCode, savedMessage);
    return nullptr;
}

}  // namespace VelcorLib
