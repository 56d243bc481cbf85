#include <velcor/X509TarnCrlClientOnline.h>

#include <velcor/CryptException.h>

#include <cerrno>
#include <climits>
#include <string>

#include <openssl/err.h>

#include "clientkit/http_rules.h"
#include "clientkit/tarn_rules.h"
#include "crl_download.h"
#include "support/httpint.h"
#include "support/logger.h"
#include "support/secret_buffer.h"
#include "support/tarn_http.h"
#include "support/tarn_param.h"
#include "support/text.h"
#include "throw_logged.h"

namespace VelcorLib {

namespace {

constexpr int kErrUserAborted = 128;
constexpr int kErrCommunication = 500;
constexpr int kErrUnavailable = 501;
constexpr int kErrBadStatus = 502;
constexpr int kErrTimeout = 503;

// A memory parameter the layer fills; released on every way out.
struct MemParam
{
    TARN_Param param{nullptr, 0, TARN_PARAM_MEM};
    MemParam() = default;
    MemParam(const MemParam&) = delete;
    MemParam& operator=(const MemParam&) = delete;
    ~MemParam() { TARN_Param_MemFree(&param); }
};

// UTF-8 of a credential, in a buffer cleansed when it goes.
bool Utf8Secret(const char16_t* text, SecretBuffer& out)
{
    SecretBuffer buffer(3 * clientkit::UnitCount(text) + 4);
    if (!clientkit::AppendUtf8(text, buffer))
        return false;
    out = std::move(buffer);
    return true;
}

// The whole exchange lasts no longer than one wait of the layer: a server
// that trickles a byte per wait ends with it, as a caller of a CRL
// download reads the layer's wait.
int ExchangeSeconds()
{
    const long long waitMs = HttpSettingsSnapshot().defaultWaitMs;
    const long long seconds = (waitMs + 999) / 1000;
    return seconds > INT_MAX ? INT_MAX : static_cast<int>(seconds < 1 ? 1 : seconds);
}

}  // namespace

X509TarnCrlClientOnline::X509TarnCrlClientOnline()
    : m_pTarnLogger(new Logger(u"X509TarnCrlClientOnline"))
{}

X509TarnCrlClientOnline::X509TarnCrlClientOnline(const X509TarnCrlClientOnline& other)
    : X509CrlClientOnline(other), m_pTarnLogger(new Logger(u"X509TarnCrlClientOnline"))
{}

X509TarnCrlClientOnline& X509TarnCrlClientOnline::operator=(const X509TarnCrlClientOnline& other)
{
    X509CrlClientOnline::operator=(other);
    return *this;
}

X509TarnCrlClientOnline::~X509TarnCrlClientOnline() {}

int X509TarnCrlClientOnline::FindOutURLSchema(const char16_t* url, int& schema) const
{
    Logger& log = *m_pTarnLogger;
    std::u16string upper;
    switch (clientkit::SchemeOf(url, &upper)) {
    case clientkit::UrlScheme::kHttp:
        schema = 1;
        return 1;
    case clientkit::UrlScheme::kHttps:
        schema = 2;
        return 1;
    case clientkit::UrlScheme::kNoSeparator:
        if (log.IsErrorEnabled())
            log.ErrorF(u"FindOutURLSchema: Protocol identificator not found (:// not found). "
                       u"Address: %ls",
                       clientkit::AddressForLog(url).c_str());
        return 0;
    case clientkit::UrlScheme::kUnsupported:
        break;
    }
    if (log.IsErrorEnabled())
        log.ErrorF(u"FindOutURLSchema: Unsupported schema: %ls", upper.c_str());
    return 0;
}

void X509TarnCrlClientOnline::GetCrlEncoded(const char16_t* url,
                                            tarnstd::TarnArray<unsigned char>& out) const
{
    Logger& log = *m_pTarnLogger;
    if (!url || !*url)
        ThrowLogged(log, u"GetCrlEncoded: Server address not set",
                    CryptException::kErrBadParameter);
    if (GetUseProxy() && GetProxyAddress().empty())
        ThrowLogged(log, u"GetCrlEncoded: UseProxy set true, but proxy server address not set",
                    CryptException::kErrBadParameter);
    int schema = 0;
    if (!FindOutURLSchema(url, schema))
        ThrowLogged(log, u"GetCrlEncoded: Server address error", CryptException::kErrBadParameter);
    const bool https = schema == 2;
    const std::string narrowUrl = WideToString(url, false);  // "char" is UTF-8
    if (narrowUrl.empty())
        ThrowLogged(log, u"GetCrlEncoded: Server address error", CryptException::kErrBadParameter);
    const std::u16string logUrl = clientkit::UrlForLog(url);

    TARN_HTTP_Request request{};
    request.version = TARN_HTTP_VERSION_1_0;
    request.method = TARN_HTTP_GET;
    request.url = narrowUrl.c_str();
    request.exchangeTimeout = ExchangeSeconds();
    request.maxBody = CrlDownloadCap();

    std::string proxyHost;
    SecretBuffer proxyUser(0);
    SecretBuffer proxyPassword(0);
    if (GetUseProxy()) {
        const char16_t* address = GetProxyAddress().c_str();
        int proxySchema = 0;
        if (!FindOutURLSchema(address, proxySchema))
            ThrowLogged(log, u"GetCrlEncoded: Proxy address error",
                        CryptException::kErrBadParameter);
        uint16_t proxyPort = 0;
        // A path, a query, userinfo, a port outside 1-65535: the address
        // names no proxy we could be sure of.
        const clientkit::ProxyFault fault = clientkit::SplitProxyAddress(
            WideToString(address, false), proxySchema == 2, proxyHost, proxyPort);
        // The connection to the proxy is plain TCP whatever its scheme
        // says: credentials would travel in clear text to a port the user
        // believes to be TLS.
        if (fault != clientkit::ProxyFault::kNone ||
            (proxySchema == 2 && !GetProxyUserName().empty()))
            ThrowLogged(log, u"GetCrlEncoded: Proxy address error",
                        CryptException::kErrBadParameter);
        if (!Utf8Secret(GetProxyUserName().c_str(), proxyUser) ||
            !Utf8Secret(GetProxyPassword().c_str(), proxyPassword))
            ThrowLogged(log, u"GetCrlEncoded: Proxy address error",
                        CryptException::kErrBadParameter);
        request.proxyHost = proxyHost.c_str();
        request.proxyPort = proxyPort;
        // An empty user name sends no Proxy-Authorization at all.
        request.proxyUser = proxyUser.c_str();
        request.proxyPassword = proxyPassword.c_str();
    }

    CaCertificateView cas;
    if (!CollectCaCertificates(GetCACertificates(), cas))
        ThrowLogged(log, nullptr, CryptException::kErrInternal);
    TARN_Param caParam{cas.stack.get(), 0, TARN_PARAM_X509STACK};
    if (sk_X509_num(cas.stack.get()) > 0)
        request.caCertificates = &caParam;

    MemParam reply;
    // Leftovers on the calling thread's error queue must not fail the
    // exchange or be reported as its cause.
    ERR_clear_error();
    const int rc =
        https ? TARN_HTTPS_Connect(&reply.param, nullptr, nullptr, &request, nullptr, nullptr)
              : TARN_HTTP_Connect(&reply.param, nullptr, &request, nullptr, nullptr);
    if (rc == TARN_HTTP_TIMEOUT) {
        if (log.IsErrorEnabled())
            log.ErrorF(u"GetCrlEncoded: Timeout expired. URL:%ls", logUrl.c_str());
        ThrowLogged(log, nullptr, kErrTimeout);
    }
    if (rc == TARN_HTTP_ABORTED) {
        if (log.IsErrorEnabled())
            log.ErrorF(u"GetCrlEncoded: User aborted. URL:%ls", logUrl.c_str());
        ThrowLogged(log, nullptr, kErrUserAborted);
    }
    if (rc != TARN_HTTP_OK) {
        // The layer's size failure is the last entry it queued, and the
        // only one with EMSGSIZE.
        const unsigned long last = ERR_peek_last_error();
        const bool tooLarge = ERR_GET_LIB(last) == ERR_LIB_SYS && ERR_GET_REASON(last) == EMSGSIZE;
        // Also empties the queue.
        log.LogOpenSslErrors(https ? "GetCrlEncoded: TARN_HTTPS_Connect Error:"
                                   : "GetCrlEncoded: TARN_HTTP_Connect Error:");
        if (tooLarge && log.IsErrorEnabled())
            log.ErrorF(u"GetCrlEncoded: HTTP reply larger than %zu bytes (URL=%ls)",
                       CrlDownloadCap(), logUrl.c_str());
        ThrowLogged(log, nullptr, kErrCommunication);
    }

    MemParam header;
    MemParam body;
    const int split = TARN_HTTP_SplitData(&reply.param, &header.param, &body.param);
    TARN_Param_MemFree(&reply.param);
    if (split != 0) {
        if (log.IsErrorEnabled())
            log.ErrorF(u"GetCrlEncoded: Bad HTTP reply format (URL=%ls)", logUrl.c_str());
        ThrowLogged(log, nullptr, kErrCommunication, u"Bad HTTP reply format");
    }
    const int status = TARN_HTTP_GetCode(&header.param);
    const auto* bodyBytes = static_cast<const unsigned char*>(body.param.data);
    if (status == 200) {
        out.RemoveAll();
        if (body.param.length > 0)
            out.Append(bodyBytes, body.param.length);
        return;
    }
    if (status == -1) {
        if (log.IsErrorEnabled())
            log.ErrorF(u"GetCrlEncoded: Can't get HTTP status code from reply (URL=%ls)",
                       logUrl.c_str());
        ThrowLogged(log, nullptr, kErrCommunication, u"Can't get HTTP status code from reply");
    }
    if (log.IsErrorEnabled()) {
        log.ErrorF(u"GetCrlEncoded: Server HTTP reply contains HTTP status code %i (URL=%ls)",
                   status, logUrl.c_str());
        log.Error(clientkit::BodyLine(bodyBytes, body.param.length).c_str());
    }
    ThrowLogged(log, nullptr, status == 503 ? kErrUnavailable : kErrBadStatus);
}

}  // namespace VelcorLib
