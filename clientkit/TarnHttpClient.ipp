// Body of the client libraries' raw-socket transport (mirvan's, dostel's and
// pellam's TarnHttpClient) over the support layer's TARN_HTTP_Connect and
// TARN_HTTPS_Connect. Include inside the library's namespace, after the
// class's header, with
//   KIT_TARN_CLIENT    the class name (its base is the namespace's
//                      HttpClient)
//   KIT_TRAITS         the library's HTTP traits
//   KIT_TARN_GET_STUB  defined when Get(const char16_t*) only checks its url
//                      and returns an empty array (mirvan)
//   KIT_TARN_GET_REAL  defined when Get(const char16_t*) is a real GET
//                      (pellam); neither for a family without Get (dostel)
// The class declares m_pLogger (Logger*), m_pCACertificates (the traits'
// CertificateVector*), m_nTimeout (long), Reset, Get/SetCACertificates,
// Get/SetTimeout, FindOutURLSchema and the static FormatHttpHeader, as
// mirvan/TarnHttpClient.h does; whether Reset is virtual is the header's
// business.
//
// What the body adds to filling the layer's record, and why: the time-out
// is never 0 (a silent server would hold the call; 180 s when the client
// has none) and bounds the whole exchange, not each wait; the reply body
// is bounded by the library's kMaxReplyBytes; the proxy address is parsed
// strictly (a stray path or a bad port is an error, never port 0); an
// https:// proxy with credentials is refused, since the connection to it
// is plain TCP; credentials that do not fit the header line are refused
// rather than cut; the body of a refused reply is logged with its length,
// escaped and capped, so a server cannot write log lines of its own.
#if !defined(KIT_TARN_CLIENT) || !defined(KIT_TRAITS)
#error "clientkit/TarnHttpClient.ipp needs KIT_TARN_CLIENT and KIT_TRAITS"
#endif

#ifndef CLIENTKIT_TARN_EXCHANGE_DEFINED
#define CLIENTKIT_TARN_EXCHANGE_DEFINED
namespace {

// What one exchange reads of a client: its settings, its logger, and where
// the status code goes. Made by the client's members, which alone may read
// the protected fields.
template <class Traits>
struct TarnSettings
{
    Logger* log;
    uint32_t* statusCode;
    const typename Traits::StringW& contentTypeQuery;
    const typename Traits::StringW& contentTypeReply;
    const typename Traits::Certificate* authCertificate;
    const typename Traits::StringW& authUserName;
    const typename Traits::StringW& authPassword;
    const typename Traits::StringW& proxyAddress;
    const typename Traits::StringW& proxyUserName;
    const typename Traits::StringW& proxyPassword;
    int useProxy;
    const typename Traits::CertificateVector* caCertificates;
    long timeout;
    int (*formatHeader)(char*, const char*, ...);
};

// The scheme of `url` (1 HTTP, 2 HTTPS) with the Error lines of a refusal.
inline int TarnSchemeOf(Logger* log, const char16_t* url, int& schema)
{
    std::u16string upper;
    switch (clientkit::SchemeOf(url, &upper)) {
    case clientkit::UrlScheme::kHttp:
        schema = 1;
        return 1;
    case clientkit::UrlScheme::kHttps:
        schema = 2;
        return 1;
    case clientkit::UrlScheme::kNoSeparator:
        if (log && log->IsErrorEnabled())
            log->ErrorF(u"Protocol identificator not found (:// not found). Address: %ls",
                        clientkit::AddressForLog(url).c_str());
        return 0;
    case clientkit::UrlScheme::kUnsupported:
        break;
    }
    if (log && log->IsErrorEnabled())
        log->ErrorF(u"Unsupported schema: %ls", upper.c_str());
    return 0;
}

// Output parameters of the raw layer: released on every way out.
struct TarnMemParam
{
    TARN_Param param{nullptr, 0, TARN_PARAM_MEM};
    TarnMemParam() = default;
    TarnMemParam(const TarnMemParam&) = delete;
    TarnMemParam& operator=(const TarnMemParam&) = delete;
    ~TarnMemParam() { TARN_Param_MemFree(&param); }
};

// The header line buffer, cleansed on every way out: it carries
// credentials.
struct TarnHeaderBuffer
{
    char text[clientkit::kTarnHeaderBytes] = {};
    TarnHeaderBuffer() = default;
    TarnHeaderBuffer(const TarnHeaderBuffer&) = delete;
    TarnHeaderBuffer& operator=(const TarnHeaderBuffer&) = delete;
    ~TarnHeaderBuffer() { OPENSSL_cleanse(text, sizeof text); }
};

// A proxy's credentials as UTF-8 in cleansed buffers: empty texts when
// unset, never null (the layer sends none for an empty user).
inline bool TarnUtf8Secret(const char16_t* text, SecretBuffer& out)
{
    SecretBuffer buffer(3 * clientkit::UnitCount(text) + 4);
    if (!clientkit::AppendUtf8(text, buffer))
        return false;
    out = std::move(buffer);
    return true;
}

// One exchange: POST (`post`) with `length` bytes at `data`, or GET.
template <class Traits>
typename Traits::Bytes TarnExchange(const TarnSettings<Traits>& s, bool post, const char16_t* url,
                                    const unsigned char* data, unsigned int length)
{
    using clientkit::FailHttp;
    Logger* const log = s.log;
    *s.statusCode = 0;

    // The request as given: refused before any traffic.
    if (!url || !*url)
        FailHttp<Traits>(log, u"Server address not set", Traits::kBadParameter);
    if (post && (!data || length == 0))
        FailHttp<Traits>(log, u"HTTP Content not set", Traits::kBadParameter);
    if (post && s.contentTypeQuery.empty())
        FailHttp<Traits>(log, u"Query content-type not set", Traits::kBadParameter);
    if (s.useProxy && s.proxyAddress.empty())
        FailHttp<Traits>(log, u"UseProxy set true, but proxy server address not set",
                         Traits::kBadParameter);
    int schema = 0;
    if (!TarnSchemeOf(log, url, schema))
        FailHttp<Traits>(log, u"Server address error", Traits::kBadParameter);
    if (s.timeout < 0 || s.timeout > clientkit::kTarnMaxTimeoutSeconds)
        FailHttp<Traits>(log, u"Time-out out of range", Traits::kBadParameter);
    const bool https = schema == 2;
    const std::string narrowUrl = WideToString(url, false);  // "char" is UTF-8
    if (narrowUrl.empty())
        FailHttp<Traits>(log, u"Server address error", Traits::kBadParameter);
    const std::u16string logUrl = clientkit::UrlForLog(url);

    TARN_HTTP_Request request{};
    request.url = narrowUrl.c_str();
    request.version = TARN_HTTP_VERSION_1_0;
    request.method = post ? TARN_HTTP_POST : TARN_HTTP_GET;
    // The time-out is the whole exchange's, as a caller reads it (and as
    // libcurl's CURLOPT_TIMEOUT is): a server that trickles a byte per wait
    // ends with it. Also bounded when nobody chose a bound.
    request.timeout =
        static_cast<int>(s.timeout == 0 ? clientkit::kTarnDefaultTimeoutSeconds : s.timeout);
    request.exchangeTimeout = request.timeout;
    // The layer stops a reply past the library's bound as soon as it knows:
    // at an announced Content-Length, or with the block that passes it.
    request.maxBody = Traits::kMaxReplyBytes;
    std::string contentType;
    if (post) {
        contentType = WideToString(s.contentTypeQuery.c_str(), false);
        if (!clientkit::IsSafeHeaderLine(contentType))
            FailHttp<Traits>(log, u"Bad HTTP header", Traits::kBadParameter);
        request.contentType = contentType.c_str();
        request.contentEncoding = "binary";
    }

    std::string proxyHost;
    SecretBuffer proxyUser(0);
    SecretBuffer proxyPassword(0);
    if (s.useProxy) {
        int proxySchema = 0;
        if (!TarnSchemeOf(log, s.proxyAddress.c_str(), proxySchema))
            FailHttp<Traits>(log, u"Proxy address error", Traits::kBadParameter);
        const std::u16string logProxy = clientkit::AddressForLog(s.proxyAddress.c_str());
        uint16_t proxyPort = 0;
        const clientkit::ProxyFault fault = clientkit::SplitProxyAddress(
            WideToString(s.proxyAddress.c_str(), false), proxySchema == 2, proxyHost, proxyPort);
        const char16_t* why = nullptr;
        if (fault == clientkit::ProxyFault::kPort)
            why = u"Proxy port is not a number from 1 to 65535 (Proxy=%ls)";
        else if (fault != clientkit::ProxyFault::kNone)
            why = u"Proxy address is not scheme://host[:port] (Proxy=%ls)";
        // The connection to the proxy is plain TCP whatever its scheme says:
        // Proxy-Authorization would travel in clear text to a port the user
        // believes to be TLS.
        else if (proxySchema == 2 && !s.proxyUserName.empty())
            why = u"Proxy credentials are never sent to an https:// proxy (Proxy=%ls)";
        if (why) {
            if (log->IsErrorEnabled())
                log->ErrorF(why, logProxy.c_str());
            FailHttp<Traits>(log, u"Proxy address error", Traits::kBadParameter);
        }
        if (!TarnUtf8Secret(s.proxyUserName.c_str(), proxyUser) ||
            !TarnUtf8Secret(s.proxyPassword.c_str(), proxyPassword))
            FailHttp<Traits>(log, u"Bad HTTP header", Traits::kBadParameter);
        request.proxyHost = proxyHost.c_str();
        request.proxyPort = proxyPort;
        request.proxyUser = proxyUser.c_str();
        request.proxyPassword = proxyPassword.c_str();
    }

    TarnHeaderBuffer authorization;
    if (!s.authUserName.empty()) {
        SecretBuffer base64(0);
        if (!clientkit::BasicCredentials(s.authUserName.c_str(), s.authPassword.c_str(), base64))
            FailHttp<Traits>(log, u"Bad HTTP header", Traits::kBadParameter);
        if (s.formatHeader(authorization.text, "Authorization: Basic %s", base64.c_str()) < 0)
            FailHttp<Traits>(log, u"Authorization credentials too long", Traits::kBadParameter);
        request.extraHeaders = authorization.text;
    }

    TARN_Param certificateParam{nullptr, 0, TARN_PARAM_X509};
    TARN_Param keyParam{nullptr, 0, TARN_PARAM_EVP};
    X509* own = https && s.authCertificate ? Traits::CertificateX509(*s.authCertificate) : nullptr;
    if (own) {
        if (!s.authCertificate->GetPrivateKey())
            FailHttp<Traits>(log, u"Auth certificate private key is NULL.",
                             Traits::kPrivateKeyMissing, u"m_pAuthCert->GetPrivateKey()==NULL");
        EVP_PKEY* key = Traits::CertificateKey(*s.authCertificate);
        if (!key)
            FailHttp<Traits>(log, u"Auth certificate private key is NULL.",
                             Traits::kPrivateKeyMissing,
                             u"m_pAuthCert->GetPrivateKey()->GetKeyEVP()==NULL");
        certificateParam.data = own;
        keyParam.data = key;
        request.clientCertificate = &certificateParam;
        request.clientKey = &keyParam;
    }

    // The stack lends the CA certificates to the layer; they stay the
    // vector's.
    clientkit::X509StackViewPtr cas(sk_X509_new_null());
    if (!cas)
        FailHttp<Traits>(log, u"CA certificate stack not created", Traits::kInternal);
    const size_t caCount = s.caCertificates ? s.caCertificates->GetSize() : 0;
    for (size_t i = 0; i < caCount; ++i) {
        X509* certificate = Traits::CertificateX509(s.caCertificates->GetAt(i));
        if (!certificate)
            FailHttp<Traits>(log, u"CA certificate is NULL.", Traits::kInternal, u"pX509=NULL");
        if (sk_X509_push(cas.get(), certificate) <= 0)
            FailHttp<Traits>(log, u"CA certificate stack not created", Traits::kInternal);
    }
    TARN_Param caParam{cas.get(), 0, TARN_PARAM_X509STACK};
    if (caCount > 0)
        request.caCertificates = &caParam;

    // Pre-emptive Basic credentials are the protocol here (no 401 round);
    // over http:// they cross the network readable to anyone on the path.
    if (request.extraHeaders && !https && log->IsWarningEnabled())
        log->WarningF(u"Authorization sent in clear text over http (URL=%ls)", logUrl.c_str());

    TARN_Param in{const_cast<unsigned char*>(data), length, TARN_PARAM_MEM};
    TarnMemParam out;
    // Leftovers on the calling thread's error queue must not fail the
    // exchange or be reported as its cause.
    ERR_clear_error();
    const int rc =
        https ? TARN_HTTPS_Connect(&out.param, nullptr, post ? &in : nullptr, &request, nullptr,
                                   nullptr)
              : TARN_HTTP_Connect(&out.param, post ? &in : nullptr, &request, nullptr, nullptr);
    OPENSSL_cleanse(authorization.text, sizeof authorization.text);
    if (rc == TARN_HTTP_TIMEOUT) {
        if (log->IsErrorEnabled())
            log->ErrorF(u"Timeout expired. URL:%ls", logUrl.c_str());
        FailHttp<Traits>(nullptr, nullptr, Traits::kTimeout);
    }
    if (rc == TARN_HTTP_ABORTED) {
        if (log->IsErrorEnabled())
            log->ErrorF(u"User aborted. URL:%ls", logUrl.c_str());
        FailHttp<Traits>(nullptr, nullptr, Traits::kUserAborted);
    }
    if (rc != TARN_HTTP_OK) {
        // The layer's size failure is the last entry it queued, and the
        // only one with EMSGSIZE.
        const unsigned long last = ERR_peek_last_error();
        const bool tooLarge = ERR_GET_LIB(last) == ERR_LIB_SYS && ERR_GET_REASON(last) == EMSGSIZE;
        // Also empties the queue, so the reasons never fail a later call.
        log->LogOpenSslErrors(https ? "TARN_HTTPS_Connect Error:" : "TARN_HTTP_Connect Error:");
        if (tooLarge && log->IsErrorEnabled())
            log->ErrorF(u"HTTP reply larger than %zu bytes (URL=%ls)",
                        static_cast<size_t>(Traits::kMaxReplyBytes), logUrl.c_str());
        FailHttp<Traits>(nullptr, nullptr, Traits::kCommunication);
    }

    // Header and body are read where they lie in the reply: only the body is
    // copied out, once (a CRL may be tens of MiB). The header ends where
    // TARN_HTTP_SplitData would end it, at the first CR LF starting a line.
    const std::string_view reply(static_cast<const char*>(out.param.data), out.param.length);
    const size_t headerEnd = FindHeaderEnd(reply);
    if (headerEnd == std::string_view::npos) {
        if (log->IsErrorEnabled())
            log->ErrorF(u"Bad HTTP reply format (URL=%ls)", logUrl.c_str());
        FailHttp<Traits>(nullptr, nullptr, Traits::kCommunication, u"Bad HTTP reply format");
    }
    // Read-only views into `out`, which keeps the bytes.
    TARN_Param header{out.param.data, headerEnd, TARN_PARAM_MEM};
    const TARN_Param body{static_cast<unsigned char*>(out.param.data) + headerEnd,
                          out.param.length - headerEnd, TARN_PARAM_MEM};
    const int status = TARN_HTTP_GetCode(&header);
    if (status == -1) {
        if (log->IsErrorEnabled())
            log->ErrorF(u"Can't get HTTP status code from reply (URL=%ls)", logUrl.c_str());
        FailHttp<Traits>(nullptr, nullptr, Traits::kCommunication,
                         u"Can't get HTTP status code from reply");
    }
    *s.statusCode = static_cast<uint32_t>(status);
    const auto* bodyBytes = static_cast<const unsigned char*>(body.data);
    // Only 200: a 201 or 204 carries no time-stamp, OCSP or CRL reply.
    if (status != 200) {
        if (log->IsErrorEnabled()) {
            log->ErrorF(u"Server HTTP reply contains HTTP status code %i (URL=%ls)", status,
                        logUrl.c_str());
            // The body tells an operator why; 401 bodies are not written.
            if (status != 401)
                log->Error(clientkit::BodyLine(bodyBytes, body.length).c_str());
        }
        FailHttp<Traits>(nullptr, nullptr,
                         status == 503   ? Traits::kServiceUnavailable
                         : status == 401 ? Traits::kUnauthorized
                                         : Traits::kUnexpectedStatus);
    }

    if (post && !s.contentTypeReply.empty()) {
        char received[64] = {};
        if (TARN_HTTP_GetHeaderItem(&header, "Content-Type", received,
                                    static_cast<int>(sizeof received)) != 0) {
            if (log->IsErrorEnabled())
                log->ErrorF(u"Cant't get header Content-Type from reply (URL=%ls)", logUrl.c_str());
            FailHttp<Traits>(nullptr, nullptr, Traits::kContentType);
        }
        // Byte for byte: a parameter such as "; charset=..." is a difference;
        // a missing header reads as the empty value.
        const std::string expected = WideToString(s.contentTypeReply.c_str(), false);
        if (expected != received) {
            if (log->IsErrorEnabled()) {
                const std::u16string shown =
                    clientkit::EscapeForLog(reinterpret_cast<const unsigned char*>(received),
                                            strlen(received), sizeof received);
                log->ErrorF(u"HTTP reply header contains bad Content-Type '%ls' (URL=%ls)",
                            shown.c_str(), logUrl.c_str());
            }
            FailHttp<Traits>(nullptr, nullptr, Traits::kContentType);
        }
    }
    return typename Traits::Bytes(bodyBytes, body.length);
}

}  // namespace
#endif  // CLIENTKIT_TARN_EXCHANGE_DEFINED

#define KIT_TARN_SETTINGS                                                                          \
    TarnSettings<KIT_TRAITS>                                                                       \
    {                                                                                              \
        m_pLogger, &m_nStatusCode, m_wszContentTypeQuery, m_wszContentTypeReply, m_pAuthCert,      \
            m_wszAuthUserName, m_wszAuthPassword, m_wszProxyAddress, m_wszProxyUserName,           \
            m_wszProxyPassword, m_nUseProxy, m_pCACertificates, m_nTimeout, &FormatHttpHeader      \
    }

KIT_TARN_CLIENT::KIT_TARN_CLIENT()
    : HttpClient(), m_pLogger(new Logger(u"TarnHttpClient")), m_pCACertificates(nullptr),
      m_nTimeout(0)
{}

KIT_TARN_CLIENT::KIT_TARN_CLIENT(const KIT_TARN_CLIENT& other)
    : HttpClient(other), m_pLogger(new Logger(u"TarnHttpClient")),
      m_pCACertificates(other.m_pCACertificates), m_nTimeout(other.m_nTimeout)
{}

KIT_TARN_CLIENT& KIT_TARN_CLIENT::operator=(const KIT_TARN_CLIENT& other)
{
    if (this == &other)
        return *this;
    HttpClient::operator=(other);
    m_pCACertificates = other.m_pCACertificates;
    m_nTimeout = other.m_nTimeout;
    return *this;
}

KIT_TARN_CLIENT::~KIT_TARN_CLIENT()
{
    m_pLogger->Close();
    delete m_pLogger;
    m_pLogger = nullptr;
}

void KIT_TARN_CLIENT::Reset()
{
    HttpClient::Reset();
    m_pCACertificates = nullptr;
    m_nTimeout = 0;
}

auto KIT_TARN_CLIENT::GetCACertificates() const -> const KIT_TRAITS::CertificateVector*
{
    return m_pCACertificates;
}

void KIT_TARN_CLIENT::SetCACertificates(KIT_TRAITS::CertificateVector* certificates)
{
    m_pCACertificates = certificates;
}

long KIT_TARN_CLIENT::GetTimeout() const
{
    return m_nTimeout;
}

void KIT_TARN_CLIENT::SetTimeout(long seconds)
{
    m_nTimeout = seconds;
}

int KIT_TARN_CLIENT::FindOutURLSchema(const char16_t* url, int& schema) const
{
    return TarnSchemeOf(m_pLogger, url, schema);
}

int KIT_TARN_CLIENT::FormatHttpHeader(char* buffer, const char* format, ...)
{
    if (!buffer)
        return -1;
    int n = -1;
    if (format) {
        va_list args;
        va_start(args, format);
        n = vsnprintf(buffer, clientkit::kTarnHeaderBytes, format, args);
        va_end(args);
    }
    // vsnprintf cuts a text that does not fit; a cut header line would be a
    // wrong credential on the wire, so it is no line at all.
    if (n < 0 || static_cast<size_t>(n) >= clientkit::kTarnHeaderBytes) {
        OPENSSL_cleanse(buffer, clientkit::kTarnHeaderBytes);
        return -1;
    }
    return n;
}

#ifdef KIT_TARN_GET_STUB
auto KIT_TARN_CLIENT::Get(const char16_t* url) -> KIT_TRAITS::Bytes
{
    m_nStatusCode = 0;
    if (!url || !*url)
        clientkit::FailHttp<KIT_TRAITS>(m_pLogger, u"Server address not set",
                                        KIT_TRAITS::kBadParameter);
    return KIT_TRAITS::Bytes();
}
#endif

#ifdef KIT_TARN_GET_REAL
auto KIT_TARN_CLIENT::Get(const char16_t* url) -> KIT_TRAITS::Bytes
{
    return TarnExchange<KIT_TRAITS>(KIT_TARN_SETTINGS, false, url, nullptr, 0);
}
#endif

auto KIT_TARN_CLIENT::Post(const char16_t* url, const unsigned char* data, unsigned int length)
    -> KIT_TRAITS::Bytes
{
    return TarnExchange<KIT_TRAITS>(KIT_TARN_SETTINGS, true, url, data, length);
}

#undef KIT_TARN_SETTINGS
#undef KIT_TARN_CLIENT
#undef KIT_TRAITS
#undef KIT_TARN_GET_STUB
#undef KIT_TARN_GET_REAL
