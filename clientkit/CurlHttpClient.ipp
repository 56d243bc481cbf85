// Body of the client libraries' libcurl transport (mirvan's, dostel's and
// pellam's CurlHttpClient). Include inside the library's namespace, after
// the class's header, with
//   KIT_CURL_CLIENT          the class name (its base is the namespace's
//                            HttpClient)
//   KIT_CURL_PERFORM         the protected request routine (PerformRequest
//                            in mirvan, Perform in dostel and pellam)
//   KIT_CURL_METHOD          its method enumeration, 0 GET and 1 POST
//                            (tspHttpMethod, httpMethod)
//   KIT_CURL_TIMEOUT_ARG     the time-out setters' argument type
//                            (unsigned long in mirvan, long elsewhere)
//   KIT_TRAITS               the library's HTTP traits
//   KIT_CURL_HAS_GET         defined when the class has Get(const char16_t*)
//                            (mirvan, pellam)
//   KIT_CURL_ADD_HTTP_HEADER defined when the class declares AddHttpHeader
//                            (mirvan): every header but Authorization is
//                            logged as "Adding header: '...'"; otherwise
//                            only "Content-Type: ..." is logged
// The class declares m_pLogger, m_pCACertificates, m_nConnectTimeout and
// m_nTimeout, InitSSLContext, and the static ssl_ctx_callback and
// write_callback, as mirvan/CurlHttpClient.h does.
//
// The options every libcurl exchange has are set in one place,
// clientkit::SetCurlExchangeOptions. A libcurl 7.88 fact this body relies
// on: a reply shorter than its Content-Length ends in CURLE_PARTIAL_FILE.
#if !defined(KIT_CURL_CLIENT) || !defined(KIT_CURL_PERFORM) || !defined(KIT_CURL_METHOD) ||        \
    !defined(KIT_CURL_TIMEOUT_ARG) || !defined(KIT_TRAITS)
#error "clientkit/CurlHttpClient.ipp needs the KIT_ macros listed above"
#endif

namespace {

constexpr long kDefaultConnectTimeoutSeconds = 5;

template <class Stored, class Arg>
Stored StoreSeconds(Arg seconds)
{
    // An unsigned member keeps a value past its range as its maximum, which
    // the next exchange refuses, rather than as a truncated small one.
    if constexpr (std::is_unsigned_v<Stored> && std::is_unsigned_v<Arg>)
        if (seconds > std::numeric_limits<Stored>::max())
            return std::numeric_limits<Stored>::max();
    return static_cast<Stored>(seconds);
}

}  // namespace

KIT_CURL_CLIENT::KIT_CURL_CLIENT()
    : HttpClient(), m_pLogger(new Logger(u"CurlHttpClient")), m_pCACertificates(nullptr),
      m_nConnectTimeout(kDefaultConnectTimeoutSeconds), m_nTimeout(0)
{}

KIT_CURL_CLIENT::KIT_CURL_CLIENT(const KIT_CURL_CLIENT& other)
    : HttpClient(other), m_pLogger(new Logger(u"CurlHttpClient")),
      m_pCACertificates(other.m_pCACertificates), m_nConnectTimeout(other.m_nConnectTimeout),
      m_nTimeout(other.m_nTimeout)
{}

KIT_CURL_CLIENT& KIT_CURL_CLIENT::operator=(const KIT_CURL_CLIENT& other)
{
    if (this == &other)
        return *this;
    HttpClient::operator=(other);
    m_pCACertificates = other.m_pCACertificates;
    m_nConnectTimeout = other.m_nConnectTimeout;
    m_nTimeout = other.m_nTimeout;
    return *this;
}

KIT_CURL_CLIENT::~KIT_CURL_CLIENT()
{
    m_pLogger->Close();
    delete m_pLogger;
    m_pLogger = nullptr;
}

void KIT_CURL_CLIENT::Reset()
{
    HttpClient::Reset();
    m_pCACertificates = nullptr;
    m_nConnectTimeout = kDefaultConnectTimeoutSeconds;
    m_nTimeout = 0;
}

auto KIT_CURL_CLIENT::GetCACertificates() const -> const KIT_TRAITS::CertificateVector*
{
    return m_pCACertificates;
}

void KIT_CURL_CLIENT::SetCACertificates(KIT_TRAITS::CertificateVector* certificates)
{
    m_pCACertificates = certificates;
}

long KIT_CURL_CLIENT::GetConnectTimeout() const
{
    return static_cast<long>(m_nConnectTimeout);
}

void KIT_CURL_CLIENT::SetConnectTimeout(KIT_CURL_TIMEOUT_ARG seconds)
{
    m_nConnectTimeout = StoreSeconds<decltype(m_nConnectTimeout)>(seconds);
}

long KIT_CURL_CLIENT::GetTimeout() const
{
    return static_cast<long>(m_nTimeout);
}

void KIT_CURL_CLIENT::SetTimeout(KIT_CURL_TIMEOUT_ARG seconds)
{
    m_nTimeout = StoreSeconds<decltype(m_nTimeout)>(seconds);
}

#ifdef KIT_CURL_HAS_GET
auto KIT_CURL_CLIENT::Get(const char16_t* url) -> KIT_TRAITS::Bytes
{
    return KIT_CURL_PERFORM(static_cast<KIT_CURL_METHOD>(0), url, nullptr, 0);
}
#endif

auto KIT_CURL_CLIENT::Post(const char16_t* url, const unsigned char* data, unsigned int length)
    -> KIT_TRAITS::Bytes
{
    return KIT_CURL_PERFORM(static_cast<KIT_CURL_METHOD>(1), url, data, length);
}

#ifdef KIT_CURL_ADD_HTTP_HEADER
curl_slist* KIT_CURL_CLIENT::AddHttpHeader(curl_slist* list, const char16_t* name,
                                           const char16_t* value) const
{
    std::u16string wide(name ? name : u"");
    wide += value ? value : u"";
    const std::string line = WideToString(wide.c_str(), false);
    if (!clientkit::IsSafeHeaderLine(line))
        return nullptr;
    // Credentials never reach the log, whoever adds them.
    const bool secret = ToUpperCopy(line).rfind("AUTHORIZATION:", 0) == 0;
    if (!secret && m_pLogger->IsDebugEnabled())
        m_pLogger->DebugF(u"Adding header: '%ls'", wide.c_str());
    return curl_slist_append(list, line.c_str());
}
#endif

auto KIT_CURL_CLIENT::KIT_CURL_PERFORM(KIT_CURL_METHOD method, const char16_t* url,
                                       const unsigned char* data, unsigned int length)
    -> KIT_TRAITS::Bytes
{
    using Traits = KIT_TRAITS;
    Logger* const log = m_pLogger;
    m_nStatusCode = 0;

    // The request as given: refused before any traffic.
    if (method != 0 && method != 1)
        clientkit::FailHttp<Traits>(log, u"Invalid HTTP mehod", Traits::kBadParameter,
                                    u"Invalid HTTP method");
    const bool post = method == 1;
    if (!url || !*url)
        clientkit::FailHttp<Traits>(log, u"Server address not set", Traits::kBadParameter);
    if (post && (!data || length == 0))
        clientkit::FailHttp<Traits>(log, u"HTTP Content not set", Traits::kBadParameter);
    if (post && m_wszContentTypeQuery.empty())
        clientkit::FailHttp<Traits>(log, u"Query content-type not set", Traits::kBadParameter);
    if (m_nUseProxy) {
        if (m_wszProxyAddress.empty())
            clientkit::FailHttp<Traits>(log, u"UseProxy set true, but proxy server address not set",
                                        Traits::kBadParameter);
        // This transport never uses a proxy; the refusal writes no line.
        clientkit::FailHttp<Traits>(nullptr, nullptr, Traits::kProxyNotSupported);
    }
    if (!clientkit::CurlTimeoutInRange(m_nConnectTimeout) ||
        !clientkit::CurlTimeoutInRange(m_nTimeout))
        clientkit::FailHttp<Traits>(log, u"Time-out out of range", Traits::kBadParameter);
    const std::string narrowUrl = WideToString(url, false);  // "char" is UTF-8
    if (narrowUrl.empty())
        clientkit::FailHttp<Traits>(log, u"Server address error", Traits::kBadParameter);
    const std::u16string logUrl = clientkit::UrlForLog(url);

    char errorBuffer[CURL_ERROR_SIZE] = {};
    clientkit::CurlEasyPtr easy(curl_easy_init());
    if (!easy)
        clientkit::FailHttp<Traits>(log, u"CURL init failed", Traits::kInternal);
    CURL* curl = easy.get();
    if (!clientkit::SetCurlOption(curl, CURLOPT_URL, narrowUrl.c_str()))
        clientkit::FailHttp<Traits>(log, u"Server address error", Traits::kBadParameter);
    if (log->IsDebugEnabled())
        log->DebugF(u"URL: %ls", logUrl.c_str());

    clientkit::CurlHeaderList headers;
    if (!m_wszContentTypeQuery.empty()) {
#ifdef KIT_CURL_ADD_HTTP_HEADER
        curl_slist* head =
            AddHttpHeader(headers.Head(), u"Content-Type: ", m_wszContentTypeQuery.c_str());
        if (!head)
            clientkit::FailHttp<Traits>(log, u"Bad HTTP header", Traits::kBadParameter);
        headers.Adopt(head);
#else
        const std::string line =
            "Content-Type: " + WideToString(m_wszContentTypeQuery.c_str(), false);
        if (!clientkit::IsSafeHeaderLine(line) || !headers.Append(line.c_str()))
            clientkit::FailHttp<Traits>(log, u"Bad HTTP header", Traits::kBadParameter);
        if (log->IsDebugEnabled())
            log->DebugF(u"Content-Type: %ls", m_wszContentTypeQuery.c_str());
#endif
    }
    if (!m_wszAuthUserName.empty()) {
        // Built in cleansed buffers and never logged.
        SecretBuffer line(0);
        if (!clientkit::BasicAuthorizationLine(m_wszAuthUserName.c_str(), m_wszAuthPassword.c_str(),
                                               line) ||
            !headers.Append(line.c_str()))
            clientkit::FailHttp<Traits>(log, u"Bad HTTP header", Traits::kBadParameter);
    }

    clientkit::CurlSink sink;
    sink.limit = Traits::kMaxReplyBytes;

    clientkit::CurlExchange exchange;
    exchange.errorBuffer = errorBuffer;
    exchange.connectTimeout = static_cast<long>(m_nConnectTimeout);
    exchange.timeout = static_cast<long>(m_nTimeout);
    exchange.write = &write_callback;
    exchange.writeData = &sink;
    exchange.maxBytes = static_cast<curl_off_t>(Traits::kMaxReplyBytes);
    exchange.sslContext = &ssl_ctx_callback;
    exchange.sslContextData = this;
    exchange.followRedirects = Traits::kFollowRedirects;
    exchange.maxRedirects = Traits::kMaxRedirects;
    exchange.httpsUrl = clientkit::IsHttpsUrl(narrowUrl);
    bool set = clientkit::SetCurlExchangeOptions(curl, exchange) &&
               clientkit::SetCurlOption(curl, CURLOPT_HTTPHEADER, headers.Head());
    if (post)
        set = set && clientkit::SetCurlOption(curl, CURLOPT_POST, 1L) &&
              clientkit::SetCurlOption(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                       static_cast<curl_off_t>(length)) &&
              clientkit::SetCurlOption(curl, CURLOPT_POSTFIELDS, static_cast<const void*>(data));
    if (!set)
        clientkit::FailHttp<Traits>(log, u"CURL option failed", Traits::kInternal);

    // Leftovers on the calling thread's error queue must not fail the
    // handshake or be reported as its cause.
    ERR_clear_error();
    const CURLcode result = curl_easy_perform(curl);
    if (result != CURLE_OK) {
        if (log->IsErrorEnabled()) {
            const char* message = errorBuffer[0] ? errorBuffer : curl_easy_strerror(result);
            const std::u16string text = Utf8ToWideLenient(message, strlen(message));
            log->ErrorF(u"HTTP request failed. Result code=%d. Message=%ls",
                        static_cast<int>(result), text.c_str());
        }
        ERR_clear_error();
        if (sink.outOfMemory)
            clientkit::FailHttp<Traits>(nullptr, nullptr, Traits::kOutOfMemory);
        if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
            if (log->IsErrorEnabled())
                log->ErrorF(u"HTTP reply larger than %zu bytes (URL=%ls)",
                            static_cast<size_t>(Traits::kMaxReplyBytes), logUrl.c_str());
            clientkit::FailHttp<Traits>(nullptr, nullptr, Traits::kCommunication);
        }
        clientkit::FailHttp<Traits>(nullptr, nullptr,
                                    result == CURLE_OPERATION_TIMEDOUT ? Traits::kTimeout
                                                                       : Traits::kCommunication);
    }
    if (log->IsDebugEnabled())
        log->Debug(u"HTTP request succesful.");

    long status = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 0)
        status = 0;
    m_nStatusCode = static_cast<uint32_t>(status);
    if (!Traits::IsAcceptedStatus(status)) {
        if (status == 0) {
            if (log->IsErrorEnabled())
                log->ErrorF(u"Can't get HTTP status code from reply (URL=%ls)", logUrl.c_str());
            clientkit::FailHttp<Traits>(nullptr, nullptr, Traits::kCommunication,
                                        u"Can't get HTTP status code from reply");
        }
        if (log->IsErrorEnabled())
            log->ErrorF(u"Server HTTP reply contains HTTP status code %ld (URL=%ls)", status,
                        logUrl.c_str());
        // The body tells an operator why; 401 bodies are not written.
        if (status != 401 && log->IsErrorEnabled()) {
            const std::u16string line = clientkit::BodyLine(sink.body.data(), sink.body.size());
            log->Error(line.c_str());
        }
        clientkit::FailHttp<Traits>(nullptr, nullptr,
                                    status == 503   ? Traits::kServiceUnavailable
                                    : status == 401 ? Traits::kUnauthorized
                                                    : Traits::kUnexpectedStatus);
    }

    if (!m_wszContentTypeReply.empty()) {
        const char* received = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &received) != CURLE_OK || !received) {
            if (log->IsErrorEnabled())
                log->ErrorF(u"Cant't get header Content-Type from reply (URL=%ls)", logUrl.c_str());
            clientkit::FailHttp<Traits>(nullptr, nullptr, Traits::kContentType);
        }
        // Byte for byte: a parameter such as "; charset=..." is a difference.
        const std::string expected = WideToString(m_wszContentTypeReply.c_str(), false);
        if (expected != received) {
            if (log->IsErrorEnabled()) {
                const std::u16string text = Utf8ToWideLenient(received, strlen(received));
                log->ErrorF(u"HTTP reply header contains bad Content-Type '%ls' (URL=%ls)",
                            text.c_str(), logUrl.c_str());
            }
            clientkit::FailHttp<Traits>(nullptr, nullptr, Traits::kContentType);
        }
    }
    // One append of the whole body, so the array allocates once.
    Traits::Bytes body;
    if (!sink.body.empty())
        body.Append(sink.body.data(), sink.body.size());
    return body;
}

CURLcode KIT_CURL_CLIENT::InitSSLContext(ssl_ctx_st* ctx)
{
    using Traits = KIT_TRAITS;
    Logger* const log = m_pLogger;
    if (!ctx) {
        clientkit::LogErrorLine(log, u"InitSSLContext: ssl_ctx == NULL");
        return CURLE_FAILED_INIT;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    if (!store) {
        clientkit::LogErrorLine(log, u"InitSSLContext: SSL_CTX_get_cert_store returns NULL");
        return CURLE_FAILED_INIT;
    }
    TlsTrustAddSystemStore(store);
    const size_t caCount = m_pCACertificates ? m_pCACertificates->GetSize() : 0;
    if (caCount > 0) {
        clientkit::X509StackViewPtr cas(sk_X509_new_null());
        if (!cas) {
            clientkit::LogErrorLine(log, u"InitSSLContext: X509_STORE_add_cert failed.");
            return CURLE_FAILED_INIT;
        }
        for (size_t i = 0; i < caCount; ++i) {
            X509* certificate = Traits::CertificateX509(m_pCACertificates->GetAt(i));
            if (!certificate) {
                clientkit::LogErrorLine(log, u"InitSSLContext: CA certificate is NULL.");
                return CURLE_FAILED_INIT;
            }
            if (sk_X509_push(cas.get(), certificate) <= 0) {
                clientkit::LogErrorLine(log, u"InitSSLContext: X509_STORE_add_cert failed.");
                return CURLE_FAILED_INIT;
            }
        }
        if (TlsTrustAddCertificates(store, cas.get()) != 1) {
            clientkit::LogErrorLine(log, u"InitSSLContext: X509_STORE_add_cert failed.");
            return CURLE_FAILED_INIT;
        }
    }
    X509* own = m_pAuthCert ? Traits::CertificateX509(*m_pAuthCert) : nullptr;
    if (own) {
        EVP_PKEY* key = Traits::CertificateKey(*m_pAuthCert);
        if (!key) {
            clientkit::LogErrorLine(log, u"InitSSLContext: Auth certificate private key is NULL.");
            return CURLE_FAILED_INIT;
        }
        if (SSL_CTX_use_certificate(ctx, own) != 1) {
            clientkit::LogErrorLine(log, u"InitSSLContext: SSL_CTX_use_certificate failed.");
            return CURLE_FAILED_INIT;
        }
        if (SSL_CTX_use_PrivateKey(ctx, key) != 1) {
            clientkit::LogErrorLine(log, u"InitSSLContext: SSL_CTX_use_PrivateKey failed.");
            return CURLE_FAILED_INIT;
        }
    }
    return CURLE_OK;
}

CURLcode KIT_CURL_CLIENT::ssl_ctx_callback(CURL*, void* sslctx, void* userptr)
{
    auto* client = static_cast<KIT_CURL_CLIENT*>(userptr);
    if (!client)
        return CURLE_FAILED_INIT;
    try {
        return client->InitSSLContext(static_cast<ssl_ctx_st*>(sslctx));
    } catch (...) {
        // Nothing may unwind through libcurl's C frames; the failed set-up
        // fails the exchange (105), which is what the caller needs to know.
        return CURLE_FAILED_INIT;
    }
}

size_t KIT_CURL_CLIENT::write_callback(char* data, size_t size, size_t count, void* userptr)
{
    auto* sink = static_cast<clientkit::CurlSink*>(userptr);
    if (!sink)
        return 0;
    return sink->Take(data, size, count);
}

#undef KIT_CURL_CLIENT
#undef KIT_CURL_PERFORM
#undef KIT_CURL_METHOD
#undef KIT_CURL_TIMEOUT_ARG
#undef KIT_TRAITS
#undef KIT_CURL_HAS_GET
#undef KIT_CURL_ADD_HTTP_HEADER
