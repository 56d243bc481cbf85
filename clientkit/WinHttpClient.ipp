// Body of the client libraries' WinHTTP transport (mirvan's, dostel's and
// pellam's WinHttpClient). Include inside the library's namespace, after
// the class's header, platform/winhttp/winhttp.h and
// clientkit/win_http_rules.h, with
//   KIT_WINHTTP_CLIENT  the class name (its base is the namespace's
//                       HttpClient)
//   KIT_TRAITS          the library's HTTP traits (StringW, Bytes,
//                       Certificate, CertificateX509, Throw and the numbers)
//   KIT_WIN_GET_STUB    defined when Get(const char16_t*) checks the url and
//                       returns an empty array (mirvan)
//   KIT_WIN_GET_REAL    defined when Get(const char16_t*) is a real GET
//                       (pellam); neither: the class has no Get (dostel)
// The class declares the members of mirvan/WinHttpClient.h in that order,
// its INT_* statuses, and the private Exchange(verb, url, data, length).
//
// Against the transport's first design, mended here:
// - only 200 is a reply: 204, 1xx and an unfollowed 3xx came back as an
//   empty or wrong body (the stand-in, like WinHTTP, hands back a redirect
//   from https to http); every other status but 401 and 407 now fails with
//   105 and keeps the status;
// - the reply's media type is compared as a media type (before ";",
//   without regard to case), not as a substring, and a missing Content-Type
//   is a wrong one (117) instead of whatever the send loop left;
// - each certificate request of a server found the context anew and
//   dropped the one held: one context leaked per client-authenticated
//   request;
// - the status code stays 0 until a reply is read (it was preset to 400,
//   a status no server sent);
// - the debug line carries the URL without user name and password;
// - a ContentTypeQuery with a line break is refused (102): the interface
//   takes several header lines in one call, so it added a header of its
//   own.
#if !defined(KIT_WINHTTP_CLIENT) || !defined(KIT_TRAITS)
#error "clientkit/WinHttpClient.ipp needs KIT_WINHTTP_CLIENT and KIT_TRAITS"
#endif

namespace {

// "Status: ..." texts of this transport's own internal statuses, beside
// clientkit::kWinStatusTexts.
const clientkit::WinStatusText kWinHttpStatusTexts[] = {
    {-14, u"INT_SERVER_AUTH_REQUIRED - wrong username or password"},
    {-15, u"INT_PROXY_AUTH_REQUIRED - wrong username or password"},
};

}  // namespace

KIT_WINHTTP_CLIENT::KIT_WINHTTP_CLIENT()
    : HttpClient(), m_pLogger(new Logger(u"WinHttpClient")), m_nInternalStatus(0), m_nSecure(0),
      m_nUsePreconfig(0), m_hRoot(nullptr), m_hConnect(nullptr), m_hRequest(nullptr),
      m_nOpenStoreFlags(clientkit::kWinDefaultOpenStoreFlags), m_pCertContext(nullptr)
{
    KIT_WINHTTP_CLIENT::Reset();
}

KIT_WINHTTP_CLIENT::KIT_WINHTTP_CLIENT(const KIT_WINHTTP_CLIENT& other)
    : HttpClient(other), m_pLogger(new Logger(u"WinHttpClient")),
      m_nInternalStatus(other.m_nInternalStatus), m_nSecure(other.m_nSecure),
      m_nUsePreconfig(other.m_nUsePreconfig), m_wszPath(other.m_wszPath), m_hRoot(nullptr),
      m_hConnect(nullptr), m_hRequest(nullptr), m_nOpenStoreFlags(other.m_nOpenStoreFlags),
      m_pCertContext(nullptr)
{}

KIT_WINHTTP_CLIENT& KIT_WINHTTP_CLIENT::operator=(const KIT_WINHTTP_CLIENT& other)
{
    if (this == &other)
        return *this;
    KIT_TRAITS::StringW path(other.m_wszPath);  // may throw; nothing changed yet
    HttpClient::operator=(other);
    m_nInternalStatus = other.m_nInternalStatus;
    m_nSecure = other.m_nSecure;
    m_nUsePreconfig = other.m_nUsePreconfig;
    m_wszPath = path;
    m_nOpenStoreFlags = other.m_nOpenStoreFlags;
    return *this;
}

KIT_WINHTTP_CLIENT::~KIT_WINHTTP_CLIENT()
{
    m_pLogger->Close();
    delete m_pLogger;
    m_pLogger = nullptr;
    KIT_WINHTTP_CLIENT::Reset();
}

void KIT_WINHTTP_CLIENT::Reset()
{
    HttpClient::Reset();
    Disconnect();
    m_nInternalStatus = 0;
    m_nSecure = 0;
    m_nUsePreconfig = 0;
    m_wszPath.clear();
    m_nOpenStoreFlags = clientkit::kWinDefaultOpenStoreFlags;
    tarnwin::CertFreeCertificateContext(m_pCertContext);
    m_pCertContext = nullptr;
}

void KIT_WINHTTP_CLIENT::SetUsePreconfig(int usePreconfig)
{
    m_nUsePreconfig = usePreconfig;
}

void KIT_WINHTTP_CLIENT::SetOpenStoreFlags(unsigned long flags)
{
    m_nOpenStoreFlags = static_cast<uint32_t>(flags);
}

auto KIT_WINHTTP_CLIENT::GetErrorMessage() const -> KIT_TRAITS::StringW
{
    return KIT_TRAITS::StringW(
        clientkit::WinStatusMessage(m_nInternalStatus, m_nStatusCode, kWinHttpStatusTexts).c_str());
}

auto KIT_WINHTTP_CLIENT::GetLastErrorString() -> KIT_TRAITS::StringW
{
    return KIT_TRAITS::StringW(clientkit::LastErrorText().c_str());
}

const tarnwin::CERT_CONTEXT*
KIT_WINHTTP_CLIENT::FindCertificateInStore(const KIT_TRAITS::Certificate* certificate,
                                           unsigned long flags)
{
    return certificate ? clientkit::FindInMyStore(KIT_TRAITS::CertificateX509(*certificate), flags)
                       : nullptr;
}

#ifdef KIT_WIN_GET_STUB
auto KIT_WINHTTP_CLIENT::Get(const char16_t* url) -> KIT_TRAITS::Bytes
{
    m_nInternalStatus = 0;
    m_nStatusCode = 0;
    Disconnect();
    if (!url || !*url)
        clientkit::FailHttp<KIT_TRAITS>(m_pLogger, u"Server address not set",
                                        KIT_TRAITS::kBadParameter);
    return KIT_TRAITS::Bytes();
}
#endif

#ifdef KIT_WIN_GET_REAL
auto KIT_WINHTTP_CLIENT::Get(const char16_t* url) -> KIT_TRAITS::Bytes
{
    return Exchange(u"GET", url, nullptr, 0);
}
#endif

auto KIT_WINHTTP_CLIENT::Post(const char16_t* url, const unsigned char* data, unsigned int length)
    -> KIT_TRAITS::Bytes
{
    return Exchange(u"POST", url, data, length);
}

auto KIT_WINHTTP_CLIENT::Exchange(const char16_t* verb, const char16_t* url,
                                  const unsigned char* data, unsigned int length)
    -> KIT_TRAITS::Bytes
{
    using Traits = KIT_TRAITS;
    Logger* const log = m_pLogger;
    const bool post = verb[0] == u'P';
    const char16_t* const method = post ? u"Post" : u"Get";

    // Handles an earlier failure left open are closed first.
    m_nInternalStatus = 0;
    m_nStatusCode = 0;
    Disconnect();
    if (!url || !*url)
        clientkit::FailHttp<Traits>(log, u"Server address not set", Traits::kBadParameter);
    if (post && (!data || length == 0))
        clientkit::FailHttp<Traits>(log, u"HTTP Content not set", Traits::kBadParameter);
    if (post && m_wszContentTypeQuery.empty())
        clientkit::FailHttp<Traits>(log, u"Query content-type not set", Traits::kBadParameter);
    if (m_nUseProxy && m_wszProxyAddress.empty())
        clientkit::FailHttp<Traits>(log, u"UseProxy set true, but proxy server address not set",
                                    Traits::kBadParameter);
    if (log->IsDebugEnabled())
        log->DebugF(u"Connect (Address:%ls UseProxy:%ls)", clientkit::UrlForLog(url).c_str(),
                    m_nUseProxy ? u"TRUE" : u"FALSE");

    auto fail = [&](const char16_t* step, int code) {
        if (log->IsErrorEnabled())
            log->ErrorF(u"%ls%ls %ls", method, step, GetErrorMessage().c_str());
        clientkit::FailHttp<Traits>(nullptr, nullptr, code);
    };

    m_nInternalStatus = Connect(url);
    if (m_nInternalStatus != 0)
        fail(u":Connect()", Traits::kCommunication);
    m_hRequest = tarnwin::WinHttpOpenRequest(
        m_hConnect, verb, m_wszPath.empty() ? nullptr : m_wszPath.c_str(), nullptr,
        tarnwin::WINHTTP_NO_REFERER, tarnwin::WINHTTP_DEFAULT_ACCEPT_TYPES,
        m_nSecure ? tarnwin::WINHTTP_FLAG_SECURE : 0);
    if (!clientkit::IsOpenHandle(m_hRequest)) {
        m_hRequest = nullptr;
        m_nInternalStatus = INT_OPEN_REQ_ERR;
        fail(u":OpenRequest()", Traits::kInternal);
    }
    m_nInternalStatus = INT_SEND_REQ_ERR;
    // A ContentTypeQuery with a line break would add a header of its own;
    // the stand-in refuses the line, and so does the request.
    if (post && !AddHttpHeader(u"Content-Type", m_wszContentTypeQuery.c_str()))
        fail(u":AddHttpHeader()", Traits::kBadParameter);

    bool accepted = false;
    for (int sends = 0; sends < clientkit::kWinMaxSends; ++sends) {
        const bool sent =
            tarnwin::WinHttpSendRequest(m_hRequest, tarnwin::WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                        post ? const_cast<unsigned char*>(data) : nullptr,
                                        post ? length : 0, post ? length : 0, 0) &&
            tarnwin::WinHttpReceiveResponse(m_hRequest, nullptr);
        if (sent) {
            tarnwin::DWORD status = 0;
            tarnwin::DWORD size = sizeof status;
            if (!tarnwin::WinHttpQueryHeaders(m_hRequest,
                                              tarnwin::WINHTTP_QUERY_STATUS_CODE |
                                                  tarnwin::WINHTTP_QUERY_FLAG_NUMBER,
                                              tarnwin::WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                              tarnwin::WINHTTP_NO_HEADER_INDEX))
                break;
            m_nStatusCode = status;
            if (status == 200) {
                accepted = true;
                break;
            }
            if (status == 401 || status == 407) {
                ReadAnswer(nullptr);
                if (!(status == 401 ? HandleAuth() : HandleProxyAuth()))
                    break;
                m_nInternalStatus =
                    status == 401 ? INT_SERVER_AUTH_REQUIRED : INT_PROXY_AUTH_REQUIRED;
                continue;
            }
            // Any other status is no reply (a 204 or a redirect handed back
            // would pass an empty or foreign body on as one).
            ReadAnswer(nullptr);
            m_nInternalStatus = INT_HTTP_STATUS;
            break;
        }
        const tarnwin::DWORD error = tarnwin::GetLastError();
        if (error == tarnwin::ERROR_WINHTTP_RESEND_REQUEST)
            continue;
        const int handled = HandleSecurityError(error);
        if (handled == 0)
            continue;
        m_nInternalStatus = handled;
        tarnwin::WinHttpCloseHandle(m_hRequest);
        m_hRequest = nullptr;
        tarnwin::SetLastError(error);
        break;
    }

    Traits::Bytes result;
    if (accepted) {
        bool typeOk = true;
        // A GET takes whatever media type comes.
        if (post && !m_wszContentTypeReply.empty()) {
            char16_t type[2048];  // 4096 bytes: 2047 units and the terminator
            tarnwin::DWORD size = sizeof type;
            typeOk = tarnwin::WinHttpQueryHeaders(m_hRequest, tarnwin::WINHTTP_QUERY_CONTENT_TYPE,
                                                  tarnwin::WINHTTP_HEADER_NAME_BY_INDEX, type,
                                                  &size, tarnwin::WINHTTP_NO_HEADER_INDEX) &&
                     clientkit::MediaTypeMatches(type, size / sizeof(char16_t),
                                                 m_wszContentTypeReply.c_str());
        }
        // A length past the library's bound fails before the body is
        // read; a body without one fails with the piece that passes it.
        char16_t announced[64];
        tarnwin::DWORD size = sizeof announced;
        if (!typeOk)
            m_nInternalStatus = INT_WRONG_CONTENT_TYPE;
        else if (tarnwin::WinHttpQueryHeaders(m_hRequest, tarnwin::WINHTTP_QUERY_CONTENT_LENGTH,
                                              tarnwin::WINHTTP_HEADER_NAME_BY_INDEX, announced,
                                              &size, tarnwin::WINHTTP_NO_HEADER_INDEX) &&
                 clientkit::AnnouncesMoreThan(announced, size / sizeof(char16_t),
                                              Traits::kMaxReplyBytes)) {
            tarnwin::SetLastError(tarnwin::ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW);
            m_nInternalStatus = INT_LAST_ERR;
        } else {
            m_nInternalStatus = ReadAnswer(&result) ? 0 : INT_LAST_ERR;
        }
    }

    if (m_nInternalStatus == INT_LAST_ERR &&
        tarnwin::GetLastError() == tarnwin::ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW &&
        log->IsErrorEnabled()) {
        // A host's log callback may call into the interface; the error
        // message below still names this cause.
        const tarnwin::DWORD error = tarnwin::GetLastError();
        log->ErrorF(u"HTTP reply larger than %zu bytes (URL=%ls)",
                    static_cast<size_t>(Traits::kMaxReplyBytes), clientkit::UrlForLog(url).c_str());
        tarnwin::SetLastError(error);
    }
    if (m_nInternalStatus != 0) {
        const int code = m_nInternalStatus == INT_WRONG_CONTENT_TYPE ? Traits::kContentType
                         : m_nInternalStatus == INT_NO_CERT ? Traits::kClientCertificateNotFound
                         : (m_nInternalStatus == INT_SERVER_AUTH_REQUIRED ||
                            m_nInternalStatus == INT_PROXY_AUTH_REQUIRED)
                             ? Traits::kUnauthorized
                             : Traits::kCommunication;
        fail(u"", code);  // the handles stay open until the next request
    }
    if (log->IsDebugEnabled())
        log->DebugF(u"%ls:Disconnect()", method);
    Disconnect();
    return result;
}

int KIT_WINHTTP_CLIENT::Connect(const char16_t* url)
{
    if (clientkit::IsOpenHandle(m_hRoot) || clientkit::IsOpenHandle(m_hConnect))
        return INT_INVALID_HANDLE;
    if (!url || !*url)
        return INT_NO_SERVER_URL;
    tarnwin::URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<tarnwin::DWORD>(-1);
    parts.dwHostNameLength = static_cast<tarnwin::DWORD>(-1);
    parts.dwUrlPathLength = static_cast<tarnwin::DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<tarnwin::DWORD>(-1);
    if (!tarnwin::WinHttpCrackUrl(url, 0, 0, &parts))
        return INT_CRACK_URL_ERR;
    if (parts.nScheme == tarnwin::INTERNET_SCHEME_HTTP)
        m_nSecure = 0;
    else if (parts.nScheme == tarnwin::INTERNET_SCHEME_HTTPS)
        m_nSecure = 1;
    else
        return INT_CRACK_URL_ERR;
    const std::u16string host(parts.lpszHostName, parts.dwHostNameLength);
    std::u16string path(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.dwExtraInfoLength > 0)
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    m_wszPath = path.c_str();
    tarnwin::INTERNET_PORT port = parts.nPort;
    if (port == 0)
        port =
            m_nSecure ? tarnwin::INTERNET_DEFAULT_HTTPS_PORT : tarnwin::INTERNET_DEFAULT_HTTP_PORT;

    const tarnwin::DWORD access = m_nUseProxy       ? tarnwin::WINHTTP_ACCESS_TYPE_NAMED_PROXY
                                  : m_nUsePreconfig ? tarnwin::WINHTTP_ACCESS_TYPE_DEFAULT_PROXY
                                                    : tarnwin::WINHTTP_ACCESS_TYPE_NO_PROXY;
    m_hRoot = tarnwin::WinHttpOpen(clientkit::kWinAgent, access,
                                   m_nUseProxy ? m_wszProxyAddress.c_str()
                                               : tarnwin::WINHTTP_NO_PROXY_NAME,
                                   tarnwin::WINHTTP_NO_PROXY_BYPASS, 0);
    if (!clientkit::IsOpenHandle(m_hRoot)) {
        m_hRoot = nullptr;
        return INT_OPEN_ERR;
    }
    SetTimeouts(clientkit::kWinWaitMs);
    m_hConnect = tarnwin::WinHttpConnect(m_hRoot, host.c_str(), port, 0);
    if (!clientkit::IsOpenHandle(m_hConnect)) {
        m_hConnect = nullptr;
        return INT_CONNECT_TO_SERVER_ERR;
    }
    return 0;
}

void KIT_WINHTTP_CLIENT::Disconnect()
{
    for (void** handle : {&m_hRequest, &m_hConnect, &m_hRoot}) {
        if (clientkit::IsOpenHandle(*handle))
            tarnwin::WinHttpCloseHandle(*handle);
        *handle = nullptr;
    }
}

int KIT_WINHTTP_CLIENT::AddHttpHeader(const char16_t* name, const char16_t* value)
{
    if (!clientkit::IsOpenHandle(m_hRequest))
        return 0;
    // One header per call: the interface takes several lines separated by
    // CR LF, so a line break in a setting would add a header of its own.
    if (!clientkit::IsOneHeaderLine(name) || !clientkit::IsOneHeaderLine(value)) {
        tarnwin::SetLastError(tarnwin::ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string line = name ? name : u"";
    line += u": ";
    line += value ? value : u"";
    line += u"\r\n";
    return tarnwin::WinHttpAddRequestHeaders(m_hRequest, line.c_str(),
                                             static_cast<tarnwin::DWORD>(-1),
                                             tarnwin::WINHTTP_ADDREQ_FLAG_ADD);
}

int KIT_WINHTTP_CLIENT::AddHttpHeader(const char16_t* name, unsigned short value)
{
    const std::string digits = std::to_string(value);
    return AddHttpHeader(name, std::u16string(digits.begin(), digits.end()).c_str());
}

int KIT_WINHTTP_CLIENT::HandleAuth()
{
    tarnwin::DWORD supported = 0, first = 0, target = 0;
    if (!tarnwin::WinHttpQueryAuthSchemes(m_hRequest, &supported, &first, &target))
        return 0;
    const unsigned long scheme = ChooseAuthScheme(supported);
    if (scheme == 0)
        return 0;
    const char16_t* user = m_wszAuthUserName.c_str();
    const char16_t* password = m_wszAuthPassword.c_str();
    return tarnwin::WinHttpSetCredentials(m_hRequest, target, static_cast<tarnwin::DWORD>(scheme),
                                          user ? user : u"", password ? password : u"", nullptr)
               ? 1
               : 0;
}

int KIT_WINHTTP_CLIENT::HandleProxyAuth()
{
    tarnwin::DWORD supported = 0, first = 0, target = 0;
    if (!tarnwin::WinHttpQueryAuthSchemes(m_hRequest, &supported, &first, &target))
        return 0;
    const unsigned long scheme = ChooseAuthScheme(supported);
    if (scheme == 0)
        return 0;
    const char16_t* user = m_wszProxyUserName.c_str();
    const char16_t* password = m_wszProxyPassword.c_str();
    return tarnwin::WinHttpSetCredentials(m_hRequest, target, static_cast<tarnwin::DWORD>(scheme),
                                          user ? user : u"", password ? password : u"", nullptr)
               ? 1
               : 0;
}

unsigned long KIT_WINHTTP_CLIENT::ChooseAuthScheme(unsigned long schemes) const
{
    for (tarnwin::DWORD scheme :
         {tarnwin::WINHTTP_AUTH_SCHEME_NEGOTIATE, tarnwin::WINHTTP_AUTH_SCHEME_NTLM,
          tarnwin::WINHTTP_AUTH_SCHEME_PASSPORT, tarnwin::WINHTTP_AUTH_SCHEME_DIGEST,
          tarnwin::WINHTTP_AUTH_SCHEME_BASIC})
        if (schemes & scheme)
            return scheme;
    return 0;
}

int KIT_WINHTTP_CLIENT::HandleSecurityError(unsigned long error)
{
    if (!clientkit::IsOpenHandle(m_hRequest))
        return 0;
    if (error != tarnwin::ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED)
        return INT_LAST_ERR;
    tarnwin::PCCERT_CONTEXT found = FindCertificateInStore(m_pAuthCert, m_nOpenStoreFlags);
    if (!found)
        return INT_NO_CERT;
    clientkit::AdoptCertContext(m_pCertContext, found);
    tarnwin::WinHttpSetOption(m_hRequest, tarnwin::WINHTTP_OPTION_CLIENT_CERT_CONTEXT,
                              const_cast<tarnwin::CERT_CONTEXT*>(m_pCertContext),
                              sizeof(tarnwin::CERT_CONTEXT));
    return 0;
}

int KIT_WINHTTP_CLIENT::ReadAnswer(KIT_TRAITS::Bytes* body)
{
    std::vector<unsigned char> bytes;
    void* const request = m_hRequest;
    const clientkit::BodyRead read = clientkit::ReadWholeBody(
        [&](tarnwin::DWORD* available) {
            return tarnwin::WinHttpQueryDataAvailable(request, available) != 0;
        },
        [&](void* buffer, tarnwin::DWORD size, tarnwin::DWORD* got) {
            return tarnwin::WinHttpReadData(request, buffer, size, got) != 0;
        },
        body ? &bytes : nullptr, KIT_TRAITS::kMaxReplyBytes);
    // Past the library's bound: the interface's own "too much to drain", so
    // GetErrorMessage names the cause.
    if (read == clientkit::BodyRead::kTooLarge)
        tarnwin::SetLastError(tarnwin::ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW);
    // One append: the array reallocates to its exact size on every change.
    if (read != clientkit::BodyRead::kWhole)
        return 0;
    if (body && !bytes.empty())
        body->Append(bytes.data(), bytes.size());
    return 1;
}

void KIT_WINHTTP_CLIENT::SetTimeouts(unsigned long milliseconds)
{
    if (!clientkit::IsOpenHandle(m_hRoot))
        return;
    const int ms = static_cast<int>(milliseconds);
    tarnwin::WinHttpSetTimeouts(m_hRoot, ms, ms, ms, ms);
}

#undef KIT_WINHTTP_CLIENT
#undef KIT_TRAITS
#undef KIT_WIN_GET_STUB
#undef KIT_WIN_GET_REAL
