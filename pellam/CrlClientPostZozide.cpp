#include <pellam/CrlClientPostZozide.h>
#include <pellam/CrlException.h>
#include <pellam/CrlResponse.h>
#include <pellam/HttpClient.h>
#include <pellam/X509Crl.h>

#include <cstring>
#include <limits>
#include <string>

#include "clientkit/http_rules.h"
#include "pellam/crl_load.h"
#include "pellam/crl_request.h"
#include "pellam/crl_text.h"
#include "pellam/crl_throw.h"
#include "support/logger.h"
#include "support/text.h"

namespace PellamLib {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

}  // namespace

// The request of one download: GET has no body; the reply is a PEM CRL.
class __attribute__((visibility("hidden"))) CrlClientPostZozide::CrlRequestPostZozide
    : public CrlClient::CrlRequest
{
public:
    CrlRequestPostZozide() : m_pLogger(new Logger(u"CrlRequestPostZozide")) {}
    ~CrlRequestPostZozide() override
    {
        m_pLogger->Close();
        delete m_pLogger;
    }

    void CreateRequest(CrlClient*, tarnstd::TarnArray<unsigned char>&) override
    {
        if (m_pLogger->IsDebugEnabled())
            m_pLogger->Debug(u"CreateRequest");
    }

    void DecodeResponse(const tarnstd::TarnArray<unsigned char>& reply,
                        CrlResponse& response) override
    {
        if (m_pLogger->IsDebugEnabled())
            m_pLogger->Debug(u"DecodeResponse");
        response.Reset();
        if (reply.GetSize() == 0)
            ThrowCrl(m_pLogger, u"DecodeResponse: Response is empty",
                     CrlException::kErrInvalidResponse, u"Response is empty");
        // The body has no terminator of its own: the text is read where it
        // lies, up to its length or a zero byte inside, whichever comes
        // first.
        const char* text = reinterpret_cast<const char*>(reply.GetData());
        const void* zero = std::memchr(text, 0, reply.GetSize());
        const size_t length =
            zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : reply.GetSize();
        LoadCrl(response, [&](X509Crl& crl) { ImportCrlPem(crl, text, length); });
    }

private:
    Logger* m_pLogger;  // owned
};

CrlClientPostZozide::CrlClientPostZozide()
    : CrlClient(), m_pZozideLogger(new Logger(u"CrlClientPostZozide"))
{
    CrlClient::Reset();
}

CrlClientPostZozide::CrlClientPostZozide(const CrlClientPostZozide& other)
    : CrlClient(other), m_pZozideLogger(new Logger(u"CrlClientPostZozide"))
{}

CrlClientPostZozide& CrlClientPostZozide::operator=(const CrlClientPostZozide& other)
{
    CrlClient::operator=(other);
    return *this;
}

CrlClientPostZozide::~CrlClientPostZozide()
{
    m_pZozideLogger->Close();
    delete m_pZozideLogger;
    m_pZozideLogger = nullptr;
}

void CrlClientPostZozide::Reset()
{
    CrlClient::Reset();
}

// "<url>&_do=DD-MM-YYYY&_content=PEM", the day in UTC; a time the C
// library cannot split gives an empty day, and the request still goes out.
tarnstd::TarnStringW CrlClientPostZozide::CompleteURL(const int64_t& time) const
{
    std::u16string url(m_wszUrl.c_str() ? m_wszUrl.c_str() : u"");
    if (url.find(u'?') == std::u16string::npos)
        url += u'?';
    url += u"&_do=";
    url += FormatTime("%d-%m-%Y", &time, false);
    url += u"&_content=PEM";
    if (m_pZozideLogger->IsDebugEnabled())
        m_pZozideLogger->DebugF(u"Created url: %ls", clientkit::UrlForLog(url.c_str()).c_str());
    return tarnstd::TarnStringW(url.c_str());
}

int CrlClientPostZozide::GetCrl(CrlResponse& response, int64_t time, int checkNewer)
{
    if (m_pZozideLogger->IsDebugEnabled())
        m_pZozideLogger->Debug(u"GetCrl");
    CrlRequestPostZozide request;
    const tarnstd::TarnStringW url = CompleteURL(time);
    m_pClient->SetContentTypeQuery(tarnstd::TarnStringW(u""));
    m_pClient->SetContentTypeReply(tarnstd::TarnStringW(u""));
    const tarnstd::TarnArray<unsigned char> reply = m_pClient->Get(url.c_str());
    request.DecodeResponse(reply, response);
    const X509Crl* crl = response.GetCrl();
    if (!crl)
        return 0;
    if (m_pZozideLogger->IsDebugEnabled()) {
        const int64_t thisUpdate = crl->GetThisUpdate();
        m_pZozideLogger->DebugF(u"IssueTime: %ls, CrlTime: %ls",
                                FormatTimeDigits(&_issueTime, false).c_str(),
                                FormatTimeDigits(&thisUpdate, false).c_str());
    }
    if (checkNewer == 0)
        return 1;
    // Strictly after: a CRL issued at the issue time itself may not yet
    // list a revocation of that second. Compared, not subtracted: velcor
    // writes _issueTime in place, unchecked.
    return crl->GetThisUpdate() > _issueTime ? 1 : 0;
}

void CrlClientPostZozide::SendRequest(CrlResponse& response)
{
    if (m_pZozideLogger->IsDebugEnabled())
        m_pZozideLogger->Debug(u"SendRequest");
    CrlClient::SendRequestCheck();
    if (GetCrl(response, _issueTime, 1) == 1)
        return;
    if (m_pZozideLogger->IsDebugEnabled())
        m_pZozideLogger->Debug(u"IssueTime is after CRL.ThisUpdate. Get new CRL ...");
    // The next day; a time that close to the end of the range cannot be
    // split into a day anyway.
    const int64_t nextDay = _issueTime > std::numeric_limits<int64_t>::max() - kSecondsPerDay
                                ? std::numeric_limits<int64_t>::max()
                                : _issueTime + kSecondsPerDay;
    if (GetCrl(response, nextDay, 0) == 0)
        ThrowCrl(m_pZozideLogger, u"SendRequest: no CRL for the next day",
                 CrlException::kErrCrlThisUpdate, u"");
}

}  // namespace PellamLib
