#include <velcor/X509PellamClient.h>

#include <velcor/CryptException.h>
#include <velcor/CryptUtils.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>

#include <pellam/CrlClient.h>
#include <pellam/CrlException.h>
#include <pellam/CrlResponse.h>
#include <pellam/X509Crl.h>

#include <climits>
#include <string>

#include "support/logger.h"
#include "support/text.h"

namespace VelcorLib {

namespace {

// An absent text reads as the empty one.
const char16_t* Text(const tarnstd::TarnStringW& text)
{
    return text.c_str() ? text.c_str() : u"";
}

}  // namespace

X509PellamParameters::X509PellamParameters() : m_pCrlClient(nullptr) {}

X509PellamParameters::X509PellamParameters(const X509PellamParameters& other)
    : m_szIssuer(other.m_szIssuer), m_pCrlClient(other.m_pCrlClient)
{}

X509PellamParameters& X509PellamParameters::operator=(const X509PellamParameters& other)
{
    if (this != &other) {
        m_szIssuer = other.m_szIssuer;
        m_pCrlClient = other.m_pCrlClient;
    }
    return *this;
}

X509PellamParameters::~X509PellamParameters() {}

void X509PellamParameters::Reset()
{
    m_szIssuer = tarnstd::TarnString();
    m_pCrlClient = nullptr;
}

void X509PellamParameters::SetIssuer(const tarnstd::TarnString& fingerprint)
{
    m_szIssuer = fingerprint;
}

const tarnstd::TarnString& X509PellamParameters::GetIssuer() const
{
    return m_szIssuer;
}

void X509PellamParameters::SetCrlClient(PellamLib::CrlClient* client)
{
    m_pCrlClient = client;
}

PellamLib::CrlClient* X509PellamParameters::GetCrlClient()
{
    return m_pCrlClient;
}

const PellamLib::CrlClient* X509PellamParameters::GetCrlClient() const
{
    return m_pCrlClient;
}

X509PellamClient::X509PellamClient()
    : m_pLastResult(nullptr), m_pLogger(new Logger(u"X509PellamClient")), m_bGetCrlWarned(false)
{}

X509PellamClient::X509PellamClient(const X509PellamClient& other)
    : X509CrlClient(other), m_pLastResult(nullptr), m_pLogger(new Logger(u"X509PellamClient")),
      m_vParameters(other.m_vParameters), m_bGetCrlWarned(false)
{}

X509PellamClient& X509PellamClient::operator=(const X509PellamClient& other)
{
    if (this != &other) {
        tarnstd::TarnVector<X509PellamParameters> parameters(other.m_vParameters);
        X509CrlClient::operator=(other);
        m_vParameters = parameters;
    }
    return *this;
}

X509PellamClient::~X509PellamClient()
{
    FreeLastResult();
}

void X509PellamClient::FreeLastResult()
{
    delete m_pLastResult;
    m_pLastResult = nullptr;
}

void X509PellamClient::SetCrlParameters(const tarnstd::TarnVector<X509PellamParameters>& parameters)
{
    m_vParameters = parameters;
}

const tarnstd::TarnVector<X509PellamParameters>& X509PellamClient::GetCrlParameters() const
{
    return m_vParameters;
}

X509Crl* X509PellamClient::GetCrl(const X509Certificate&)
{
    // pellam fetches the CRL valid at a time; without one there is nothing
    // to ask. Chain building asks GetCrl unless its policy forces
    // GetCrlAfterTime, so a host that forgot gets told once.
    if (!m_bGetCrlWarned && m_pLogger->IsWarningEnabled())
        m_pLogger->Warning(u"GetCrl: not supported by X509PellamClient; set "
                           u"ForceGetCrlAfterTimeUsage in the chain policy.");
    m_bGetCrlWarned = true;
    return nullptr;
}

X509Crl* X509PellamClient::GetCrlAfterTime(const X509Certificate&, const int64_t& time,
                                           const X509Certificate* issuer)
{
    if (!issuer)
        return nullptr;
    const tarnstd::TarnString fingerprint = issuer->GetSHA1HashHex();
    PellamLib::CrlClient* client = nullptr;
    for (size_t i = 0; i < m_vParameters.GetSize(); ++i) {
        if (m_vParameters[i].GetIssuer().icompare(fingerprint) == 0) {
            client = m_vParameters[i].GetCrlClient();
            break;
        }
    }
    if (!client)
        return nullptr;

    // The name of the CA whose CRL is wanted: the issuer certificate's
    // subject, which is also the issuer name the chain accepts on the CRL.
    // Encoded into a fresh string: Base64Encode appends.
    tarnstd::TarnString dn;
    const tarnstd::TarnArray<unsigned char>& subject = issuer->GetSubject();
    if (subject.GetSize() > 0)
        CryptUtils::Base64Encode(subject, dn, CryptUtils::cptLineBreakLf);

    FreeLastResult();
    if (time != 0)
        client->_issueTime = time;
    client->m_szIssuerDN = dn;

    try {
        PellamLib::CrlResponse response;
        client->SendRequest(response);
        const PellamLib::X509Crl* crl = response.GetCrl();
        if (!crl) {
            // The service answered with an error of its own; without this
            // line a service failure would look exactly like "no CRL".
            if (m_pLogger->IsWarningEnabled()) {
                const tarnstd::TarnStringW message = response.GetErrorMessage();
                m_pLogger->WarningF(
                    u"GetCrlAfterTime: the CRL service answered without a CRL (Error code=%u, "
                    u"Message=%ls)",
                    response.GetErrorCode(), Text(message));
            }
            return nullptr;
        }
        const tarnstd::TarnArray<unsigned char> der = crl->Export();
        if (der.GetSize() > static_cast<size_t>(LONG_MAX))
            CryptException::Throw(CryptException::kErrBadParameter, u"nSize");
        // Imported before it becomes the last result: a failed import
        // leaves the last result null.
        std::unique_ptr<X509Crl> own(new X509Crl());
        own->Import(der.GetData(), static_cast<long>(der.GetSize()));
        m_pLastResult = own.release();
        return m_pLastResult;
    } catch (const PellamLib::CrlException& e) {
        if (m_pLogger->IsErrorEnabled())
            m_pLogger->ErrorF(u"GetCrlAfterTime: PELLAM_NAMESPACE::CrlException caught (Error "
                              u"code=%d, Message=%ls, Description=%ls)",
                              e.GetErrorNumber(), Text(e.GetErrorMessage()),
                              Text(e.GetErrorDescription()));
    } catch (const CryptException& e) {
        if (m_pLogger->IsErrorEnabled())
            m_pLogger->ErrorF(u"GetCrlAfterTime: CryptException caught (Error code=%d, "
                              u"Message=%ls, Description=%ls)",
                              e.GetErrorNumber(), Text(e.GetErrorMessage()),
                              Text(e.GetErrorDescription()));
    } catch (const tarnstd::TarnException& e) {
        if (m_pLogger->IsErrorEnabled()) {
            const tarnstd::TarnString name = e.GetClassNameW();
            const std::u16string wideName = NarrowToWide(name.c_str() ? name.c_str() : "", "char");
            m_pLogger->ErrorF(u"GetCrlAfterTime: TarnException caught (ClassName=%ls, Error "
                              u"code=%d, Message=%ls, Description=%ls)",
                              wideName.c_str(), e.GetErrorNumber(), Text(e.GetErrorMessage()),
                              Text(e.GetErrorDescription()));
        }
    }
    return nullptr;
}

}  // namespace VelcorLib
