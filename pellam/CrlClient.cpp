#include <pellam/CrlClient.h>
#include <pellam/CrlException.h>

#include <string>

#include "pellam/crl_request.h"
#include "pellam/crl_throw.h"
#include "pellam/tarn_pattern_time.h"
#include "support/logger.h"
#include "support/text.h"

namespace PellamLib {

namespace {

const char kIssueTimePattern[] = "YYYY-MM-DDTHH:MI:SSZ";
const char kIssueTimeFormat[] = "%Y-%m-%dT%H:%M:%SZ";

}  // namespace

// The key function of the request classes' base.
CrlClient::CrlRequest::~CrlRequest() {}

CrlClient::CrlClient() : m_pClient(nullptr), _issueTime(0), m_pLogger(new Logger(u"CrlClient")) {}

CrlClient::CrlClient(const CrlClient& other)
    : m_pClient(other.m_pClient), _issueTime(other._issueTime), m_wszUrl(other.m_wszUrl),
      m_szIssuerDN(other.m_szIssuerDN), m_pLogger(new Logger(u"CrlClient"))
{}

CrlClient& CrlClient::operator=(const CrlClient& other)
{
    if (this == &other)
        return *this;
    m_wszUrl = other.m_wszUrl;
    m_szIssuerDN = other.m_szIssuerDN;
    m_pClient = other.m_pClient;
    _issueTime = other._issueTime;
    return *this;
}

CrlClient::~CrlClient()
{
    m_pLogger->Close();
    delete m_pLogger;
    m_pLogger = nullptr;
}

void CrlClient::SetHttpClient(HttpClient* client)
{
    m_pClient = client;
}

const HttpClient* CrlClient::GetHttpClient() const
{
    return m_pClient;
}

void CrlClient::SetUrl(const tarnstd::TarnStringW& url)
{
    m_wszUrl = url;
}

const tarnstd::TarnStringW& CrlClient::GetUrl() const
{
    return m_wszUrl;
}

void CrlClient::SetIssueTime(const int64_t& time)
{
    _issueTime = time;
}

const int64_t& CrlClient::GetIssueTime() const
{
    return _issueTime;
}

void CrlClient::SetIssueTime(const tarnstd::TarnString& text)
{
    const int64_t time = TARN_PatternTime2Time(text.c_str(), kIssueTimePattern);
    if (time == -1)
        ThrowCrl(nullptr, nullptr, CrlException::kErrBadParameter, u"Unknown format of time");
    _issueTime = time;
}

void CrlClient::GetIssueTime(tarnstd::TarnStringW& text) const
{
    text = FormatTime(kIssueTimeFormat, &_issueTime, false).c_str();
}

void CrlClient::SetIssuerDN(const tarnstd::TarnString& dn)
{
    m_szIssuerDN = dn;
}

tarnstd::TarnString CrlClient::GetIssuerDN() const
{
    return m_szIssuerDN;
}

void CrlClient::Reset()
{
    m_pClient = nullptr;
    m_wszUrl.clear();
    _issueTime = 0;
}

void CrlClient::SendRequestCheck()
{
    if (m_pLogger->IsDebugEnabled())
        m_pLogger->Debug(u"SendRequestCheck");
    if (!m_pClient)
        ThrowCrl(m_pLogger, u"SendRequest: HTTP client not set.", CrlException::kErrBadParameter,
                 u"m_pClient is null");
    if (m_wszUrl.empty())
        ThrowCrl(m_pLogger, u"SendRequest: URL not set.", CrlException::kErrBadParameter,
                 u"m_wszUrl is empty");
    if (_issueTime == 0)
        ThrowCrl(m_pLogger, u"SendRequest: IssuerTime not set.", CrlException::kErrBadParameter,
                 u"_issueTime == 0");
}

}  // namespace PellamLib
