// Body of the client libraries' WinINet transport (mirvan's, dostel's and
// pellam's WinINetHttpClient). Include inside the library's namespace,
// after the class's header, platform/wininet/wininet.h and
// clientkit/win_http_rules.h, with
//   KIT_WININET_CLIENT  the class name (its base is the namespace's
//                       HttpClient)
//   KIT_TRAITS          the library's HTTP traits
//   KIT_WIN_GET_STUB    defined when Get(const char16_t*) checks the url and
//                       returns an empty array (mirvan)
//   KIT_WIN_GET_REAL    defined when Get(const char16_t*) is a real GET
//                       (pellam); neither: the class has no Get (dostel)
// The class declares the members of mirvan/WinINetHttpClient.h in that
// order, its INT_* statuses, tspGuiFlags and the private Exchange(verb,
// url, data, length).
//
// Against the transport's first design, mended here:
// - the server's chain and host name are always verified: SecurityFlags
//   with ignore bits (0x80, 0x100, 0x1000, 0x2000) and the certificate
//   dialog of GuiFlags bit 0 clear could switch that off; both are still
//   applied as before, change nothing in the stand-in, and are logged at
//   Warning level;
// - Content-Length carries the body's full length (the unsigned short
//   overload announced 70000 bytes as 4464);
// - only 200 is a reply (511 from a captive portal, 507, 600 or an
//   unfollowed 3xx passed as one); a Content-Type is compared as a media
//   type, and a missing one is a wrong one (117);
// - a dialog answered 0 is a cancel, as 1223 is (a cancelled password
//   dialog returns 1223, which came out as 105 instead of 137);
// - a retry answered in the authentication dialog resends without
//   counting at most three times, so a server that keeps refusing ends;
//   resends after a certificate dialog always count;
// - the client-certificate context no longer leaks per request, the status
//   code is not preset to 400, the debug line carries the URL without
//   user name and password, and a ContentTypeQuery with a line break is
//   refused (102) instead of adding a header of its own.
#if !defined(KIT_WININET_CLIENT) || !defined(KIT_TRAITS)
#error "clientkit/WinINetHttpClient.ipp needs KIT_WININET_CLIENT and KIT_TRAITS"
#endif

namespace {

// "Status: ..." texts of this transport's own internal statuses, beside
// clientkit::kWinStatusTexts.
const clientkit::WinStatusText kWinInetStatusTexts[] = {
    {-14, u"INT_NO_INTERNET_CONNECTION"},
    {-15, u"INT_USER_CANCEL"},
    {-16, u"INT_WEB_CERT_NOT_TRUSTED"},
};

// A server that keeps refusing while the dialog keeps saying "retry" would
// otherwise be asked for ever.
constexpr int kMaxFreeDialogRetries = 3;

// The security flags that would ignore a certificate error.
constexpr tarnwin::DWORD kIgnoreCertificateErrors =
    tarnwin::SECURITY_FLAG_IGNORE_REVOCATION | tarnwin::SECURITY_FLAG_IGNORE_UNKNOWN_CA |
    tarnwin::SECURITY_FLAG_IGNORE_CERT_CN_INVALID | tarnwin::SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;

constexpr tarnwin::DWORD kDialogFlags = tarnwin::FLAGS_ERROR_UI_FILTER_FOR_ERRORS |
                                        tarnwin::FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                                        tarnwin::FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;

enum class DialogAnswer
{
    Retry,
    Cancel,
    Other,
};

// InternetErrorDlg on the desktop window. 0 and ERROR_CANCELLED are both a
// cancel: a cancelled password dialog returns 1223, and 0 ("go on") from a
// certificate dialog could only mean accepting a certificate that the
// stand-in will never accept.
DialogAnswer AskUser(void* request, tarnwin::DWORD error, bool retryOnly)
{
    const tarnwin::DWORD answer = tarnwin::InternetErrorDlg(tarnwin::GetDesktopWindow(), request,
                                                            error, kDialogFlags, nullptr);
    if (answer == tarnwin::ERROR_SUCCESS || answer == tarnwin::ERROR_CANCELLED)
        return DialogAnswer::Cancel;
    if (!retryOnly || answer == tarnwin::ERROR_INTERNET_FORCE_RETRY)
        return DialogAnswer::Retry;
    return DialogAnswer::Other;
}

// Sets a text option with its length in units and the terminator.
void SetTextOption(void* handle, tarnwin::DWORD option, const char16_t* text)
{
    const char16_t* value = text ? text : u"";
    tarnwin::DWORD units = 0;
    while (value[units])
        ++units;
    tarnwin::InternetSetOptionW(handle, option, const_cast<char16_t*>(value), units + 1);
}

// What is left of a challenge's reply, read and dropped in 1024-byte
// pieces, at most `limit` bytes: a challenge without end is not read to
// its end.
void DrainReply(void* request, size_t limit)
{
    char piece[1024];
    tarnwin::DWORD read = 0;
    for (size_t total = 0;
         total <= limit && tarnwin::InternetReadFile(request, piece, sizeof piece, &read) &&
         read > 0;
         total += read) {}
}

}  // namespace

KIT_WININET_CLIENT::KIT_WININET_CLIENT()
    : HttpClient(), m_pLogger(new Logger(u"WinINetHttpClient")), m_nInternalStatus(0), m_nSecure(0),
      m_nUsePreconfig(0), m_hRoot(nullptr), m_hConnect(nullptr), m_hRequest(nullptr),
      m_nOpenStoreFlags(clientkit::kWinDefaultOpenStoreFlags), m_nSecurityFlags(0),
      m_eGuiFlags(static_cast<tspGuiFlags>(1)), m_pCertContext(nullptr)
{
    KIT_WININET_CLIENT::Reset();
}

KIT_WININET_CLIENT::KIT_WININET_CLIENT(const KIT_WININET_CLIENT& other)
    : HttpClient(other), m_pLogger(new Logger(u"WinINetHttpClient")),
      m_nInternalStatus(other.m_nInternalStatus), m_nSecure(other.m_nSecure),
      m_nUsePreconfig(other.m_nUsePreconfig), m_wszPath(other.m_wszPath), m_hRoot(nullptr),
      m_hConnect(nullptr), m_hRequest(nullptr), m_nOpenStoreFlags(other.m_nOpenStoreFlags),
      m_nSecurityFlags(other.m_nSecurityFlags), m_eGuiFlags(other.m_eGuiFlags),
      m_pCertContext(nullptr)
{}

KIT_WININET_CLIENT& KIT_WININET_CLIENT::operator=(const KIT_WININET_CLIENT& other)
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
    m_nSecurityFlags = other.m_nSecurityFlags;
    m_eGuiFlags = other.m_eGuiFlags;
    return *this;
}

KIT_WININET_CLIENT::~KIT_WININET_CLIENT()
{
    m_pLogger->Close();
    delete m_pLogger;
    m_pLogger = nullptr;
    KIT_WININET_CLIENT::Reset();
}

void KIT_WININET_CLIENT::Reset()
{
    HttpClient::Reset();
    Disconnect();
    m_nInternalStatus = 0;
    m_nSecure = 0;
    m_nUsePreconfig = 0;
    m_wszPath.clear();
    m_nOpenStoreFlags = clientkit::kWinDefaultOpenStoreFlags;
    m_nSecurityFlags = 0;
    m_eGuiFlags = static_cast<tspGuiFlags>(1);
    tarnwin::CertFreeCertificateContext(m_pCertContext);
    m_pCertContext = nullptr;
}

void KIT_WININET_CLIENT::SetUsePreconfig(int usePreconfig)
{
    m_nUsePreconfig = usePreconfig;
}

void KIT_WININET_CLIENT::SetOpenStoreFlags(unsigned long flags)
{
    m_nOpenStoreFlags = static_cast<uint32_t>(flags);
}

void KIT_WININET_CLIENT::SetSecurityFlags(unsigned long flags)
{
    m_nSecurityFlags = static_cast<uint32_t>(flags);
}

void KIT_WININET_CLIENT::SetGuiFlags(tspGuiFlags flags)
{
    m_eGuiFlags = flags;  // only bit 0 has a meaning; the others are kept
}

auto KIT_WININET_CLIENT::GetErrorMessage() const -> KIT_TRAITS::StringW
{
    return KIT_TRAITS::StringW(
        clientkit::WinStatusMessage(m_nInternalStatus, m_nStatusCode, kWinInetStatusTexts).c_str());
}

auto KIT_WININET_CLIENT::GetLastErrorString() -> KIT_TRAITS::StringW
{
    return KIT_TRAITS::StringW(clientkit::LastErrorText().c_str());
}

const tarnwin::CERT_CONTEXT*
KIT_WININET_CLIENT::FindCertificateInStore(const KIT_TRAITS::Certificate* certificate,
                                           unsigned long flags)
{
    return certificate ? clientkit::FindInMyStore(KIT_TRAITS::CertificateX509(*certificate), flags)
                       : nullptr;
}

#ifdef KIT_WIN_GET_STUB
auto KIT_WININET_CLIENT::Get(const char16_t* url) -> KIT_TRAITS::Bytes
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
auto KIT_WININET_CLIENT::Get(const char16_t* url) -> KIT_TRAITS::Bytes
{
    return Exchange(u"GET", url, nullptr, 0);
}
#endif

auto KIT_WININET_CLIENT::Post(const char16_t* url, const unsigned char* data, unsigned int length)
    -> KIT_TRAITS::Bytes
{
    return Exchange(u"POST", url, data, length);
}

auto KIT_WININET_CLIENT::Exchange(const char16_t* verb, const char16_t* url,
                                  const unsigned char* data, unsigned int length)
    -> KIT_TRAITS::Bytes
{
    using Traits = KIT_TRAITS;
    Logger* const log = m_pLogger;
    const bool post = verb[0] == u'P';
    const char16_t* const method = post ? u"Post" : u"Get";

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
    const char16_t* acceptTypes[] = {u"*/*", nullptr};
    m_hRequest = tarnwin::HttpOpenRequestW(
        m_hConnect, verb, m_wszPath.empty() ? nullptr : m_wszPath.c_str(), u"HTTP/1.0", u"",
        acceptTypes,
        tarnwin::INTERNET_FLAG_NO_CACHE_WRITE | tarnwin::INTERNET_FLAG_KEEP_CONNECTION |
            tarnwin::INTERNET_FLAG_NO_COOKIES | (m_nSecure ? tarnwin::INTERNET_FLAG_SECURE : 0),
        0);
    if (!clientkit::IsOpenHandle(m_hRequest)) {
        m_hRequest = nullptr;
        m_nInternalStatus = INT_OPEN_REQ_ERR;
        fail(u":OpenRequest()", Traits::kInternal);
    }
    m_nInternalStatus = INT_SEND_REQ_ERR;
    AddHttpHeader(u"Accept", u"*/*");
    if (post) {
        // The full 32-bit length as text: the unsigned short overload would
        // announce 70000 bytes as 4464.
        const std::string digits = std::to_string(length);
        AddHttpHeader(u"Content-Length", std::u16string(digits.begin(), digits.end()).c_str());
        // A ContentTypeQuery with a line break would add a header of its
        // own; the stand-in refuses the line, and so does the request.
        if (!AddHttpHeader(u"Content-Type", m_wszContentTypeQuery.c_str()))
            fail(u":AddHttpHeader()", Traits::kBadParameter);
    }
    if (m_eGuiFlags & 1) {
        tarnwin::DWORD flags = m_nSecurityFlags;
        tarnwin::InternetSetOptionW(m_hRequest, tarnwin::INTERNET_OPTION_SECURITY_FLAGS, &flags,
                                    sizeof flags);
        if ((flags & kIgnoreCertificateErrors) && log->IsWarningEnabled())
            log->WarningF(u"%ls: SecurityFlags 0x%08X would ignore certificate errors; the server "
                          u"certificate is verified all the same",
                          method, static_cast<unsigned>(flags));
    }

    bool accepted = false;
    int counted = 0;
    int freeRetries = 0;
    bool counts = true;
    for (;;) {
        if (counts) {
            if (counted == clientkit::kWinMaxSends)
                break;
            ++counted;
        }
        counts = true;
        if (tarnwin::HttpSendRequestW(m_hRequest, nullptr, 0,
                                      post ? const_cast<unsigned char*>(data) : nullptr,
                                      post ? length : 0)) {
            tarnwin::DWORD status = 0;
            tarnwin::DWORD size = sizeof status;
            if (!tarnwin::HttpQueryInfoW(
                    m_hRequest, tarnwin::HTTP_QUERY_STATUS_CODE | tarnwin::HTTP_QUERY_FLAG_NUMBER,
                    &status, &size, nullptr))
                break;
            m_nStatusCode = status;
            if (status == 200) {
                accepted = true;
                break;
            }
            if (status == 401 || status == 407) {
                ReadAnswer(nullptr);
                const int answer = status == 401 ? HandleAuth(0) : HandleProxyAuth(0);
                if (answer != 0) {
                    m_nInternalStatus = answer;
                    break;
                }
                if (freeRetries < kMaxFreeDialogRetries) {
                    ++freeRetries;
                    counts = false;
                }
                continue;
            }
            ReadAnswer(nullptr);
            m_nInternalStatus = INT_HTTP_STATUS;
            break;
        }
        const tarnwin::DWORD error = tarnwin::GetLastError();
        if (error == tarnwin::ERROR_INTERNET_CANNOT_CONNECT ||
            error == tarnwin::ERROR_INTERNET_CONNECTION_ABORTED ||
            error == tarnwin::ERROR_INTERNET_CONNECTION_RESET ||
            error == tarnwin::ERROR_HTTP_INVALID_SERVER_RESPONSE)
            continue;
        const int handled = HandleSecurityError(error);
        if (handled == 0)
            continue;
        m_nInternalStatus = handled;
        tarnwin::InternetCloseHandle(m_hRequest);
        m_hRequest = nullptr;
        tarnwin::SetLastError(error);
        break;
    }

    Traits::Bytes result;
    if (accepted) {
        bool typeOk = true;
        if (post && !m_wszContentTypeReply.empty()) {
            char16_t type[2048];  // 4096 bytes
            tarnwin::DWORD size = sizeof type;
            typeOk = tarnwin::HttpQueryInfoW(m_hRequest, tarnwin::HTTP_QUERY_CONTENT_TYPE, type,
                                             &size, nullptr) &&
                     clientkit::MediaTypeMatches(type, size / sizeof(char16_t),
                                                 m_wszContentTypeReply.c_str());
        }
        // A length past the library's bound fails before the body is
        // read; a body without one fails with the piece that passes it.
        char16_t announced[64];
        tarnwin::DWORD size = sizeof announced;
        if (!typeOk)
            m_nInternalStatus = INT_WRONG_CONTENT_TYPE;
        else if (tarnwin::HttpQueryInfoW(m_hRequest, tarnwin::HTTP_QUERY_CONTENT_LENGTH, announced,
                                         &size, nullptr) &&
                 clientkit::AnnouncesMoreThan(announced, size / sizeof(char16_t),
                                              Traits::kMaxReplyBytes)) {
            tarnwin::SetLastError(tarnwin::ERROR_INTERNET_RESPONSE_DRAIN_OVERFLOW);
            m_nInternalStatus = INT_LAST_ERR;
        } else {
            m_nInternalStatus = ReadAnswer(&result) ? 0 : INT_LAST_ERR;
        }
    }

    if (m_nInternalStatus == INT_LAST_ERR &&
        tarnwin::GetLastError() == tarnwin::ERROR_INTERNET_RESPONSE_DRAIN_OVERFLOW &&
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
                         : m_nInternalStatus == INT_NO_CERT     ? Traits::kClientCertificateNotFound
                         : m_nInternalStatus == INT_USER_CANCEL ? Traits::kUserAborted
                                                                : Traits::kCommunication;
        fail(u"", code);
    }
    if (log->IsDebugEnabled())
        log->DebugF(u"%ls:Disconnect()", method);
    Disconnect();
    return result;
}

int KIT_WININET_CLIENT::Connect(const char16_t* url)
{
    if (clientkit::IsOpenHandle(m_hRoot) || clientkit::IsOpenHandle(m_hConnect))
        return INT_INVALID_HANDLE;
    if (!url || !*url)
        return INT_NO_SERVER_URL;
    tarnwin::URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<tarnwin::DWORD>(-1);
    parts.dwUserNameLength = static_cast<tarnwin::DWORD>(-1);
    parts.dwPasswordLength = static_cast<tarnwin::DWORD>(-1);
    parts.dwUrlPathLength = static_cast<tarnwin::DWORD>(-1);
    if (!tarnwin::InternetCrackUrlW(url, 0, 0, &parts) || parts.dwUrlPathLength == 0 ||
        parts.dwHostNameLength == 0)
        return INT_CRACK_URL_ERR;
    if (parts.nScheme == tarnwin::INTERNET_SCHEME_HTTP)
        m_nSecure = 0;
    else if (parts.nScheme == tarnwin::INTERNET_SCHEME_HTTPS)
        m_nSecure = 1;
    else
        return INT_CRACK_URL_ERR;
    const std::u16string host(parts.lpszHostName, parts.dwHostNameLength);
    // Extra information was not asked for: the query stays in the path.
    m_wszPath = std::u16string(parts.lpszUrlPath, parts.dwUrlPathLength).c_str();
    tarnwin::INTERNET_PORT port = parts.nPort;
    if (port == 0)
        port =
            m_nSecure ? tarnwin::INTERNET_DEFAULT_HTTPS_PORT : tarnwin::INTERNET_DEFAULT_HTTP_PORT;

    if (tarnwin::InternetAttemptConnect(0) != tarnwin::ERROR_SUCCESS)
        return INT_NO_INTERNET_CONNECTION;
    const tarnwin::DWORD access = m_nUseProxy       ? tarnwin::INTERNET_OPEN_TYPE_PROXY
                                  : m_nUsePreconfig ? tarnwin::INTERNET_OPEN_TYPE_PRECONFIG
                                                    : tarnwin::INTERNET_OPEN_TYPE_DIRECT;
    m_hRoot = tarnwin::InternetOpenW(clientkit::kWinAgent, access,
                                     m_nUseProxy ? m_wszProxyAddress.c_str() : nullptr, nullptr, 0);
    if (!clientkit::IsOpenHandle(m_hRoot)) {
        m_hRoot = nullptr;
        return INT_OPEN_ERR;
    }
    SetTimeouts(clientkit::kWinWaitMs);
    m_hConnect = tarnwin::InternetConnectW(m_hRoot, host.c_str(), port, nullptr, nullptr,
                                           tarnwin::INTERNET_SERVICE_HTTP, 0, 0);
    if (!clientkit::IsOpenHandle(m_hConnect)) {
        m_hConnect = nullptr;
        return INT_CONNECT_TO_SERVER_ERR;
    }
    // Offered only to a server or proxy that asks.
    SetTextOption(m_hConnect, tarnwin::INTERNET_OPTION_USERNAME, m_wszAuthUserName.c_str());
    SetTextOption(m_hConnect, tarnwin::INTERNET_OPTION_PASSWORD, m_wszAuthPassword.c_str());
    if (m_nUseProxy) {
        SetTextOption(m_hConnect, tarnwin::INTERNET_OPTION_PROXY_USERNAME,
                      m_wszProxyUserName.c_str());
        SetTextOption(m_hConnect, tarnwin::INTERNET_OPTION_PROXY_PASSWORD,
                      m_wszProxyPassword.c_str());
    }
    return 0;
}

void KIT_WININET_CLIENT::Disconnect()
{
    for (void** handle : {&m_hRequest, &m_hConnect, &m_hRoot}) {
        if (clientkit::IsOpenHandle(*handle))
            tarnwin::InternetCloseHandle(*handle);
        *handle = nullptr;
    }
}

int KIT_WININET_CLIENT::AddHttpHeader(const char16_t* name, const char16_t* value)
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
    return tarnwin::HttpAddRequestHeadersW(m_hRequest, line.c_str(),
                                           static_cast<tarnwin::DWORD>(line.size()),
                                           tarnwin::HTTP_ADDREQ_FLAG_ADD);
}

int KIT_WININET_CLIENT::AddHttpHeader(const char16_t* name, unsigned short value)
{
    const std::string digits = std::to_string(value);
    return AddHttpHeader(name, std::u16string(digits.begin(), digits.end()).c_str());
}

void KIT_WININET_CLIENT::SetTimeouts(unsigned long milliseconds)
{
    if (!clientkit::IsOpenHandle(m_hRoot))
        return;
    tarnwin::DWORD ms = static_cast<tarnwin::DWORD>(milliseconds < 1000 ? 1000 : milliseconds);
    for (tarnwin::DWORD option :
         {tarnwin::INTERNET_OPTION_CONNECT_TIMEOUT,
          tarnwin::INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT,
          tarnwin::INTERNET_OPTION_CONTROL_SEND_TIMEOUT, tarnwin::INTERNET_OPTION_LISTEN_TIMEOUT,
          tarnwin::INTERNET_OPTION_DATA_SEND_TIMEOUT,
          tarnwin::INTERNET_OPTION_DATA_RECEIVE_TIMEOUT})
        tarnwin::InternetSetOptionW(m_hRoot, option, &ms, sizeof ms);
}

int KIT_WININET_CLIENT::HandleAuth(int useStored)
{
    DrainReply(m_hRequest, KIT_TRAITS::kMaxReplyBytes);
    if (useStored) {
        SetTextOption(m_hRequest, tarnwin::INTERNET_OPTION_USERNAME, m_wszAuthUserName.c_str());
        SetTextOption(m_hRequest, tarnwin::INTERNET_OPTION_PASSWORD, m_wszAuthPassword.c_str());
        return 0;
    }
    switch (AskUser(m_hRequest, tarnwin::ERROR_INTERNET_INCORRECT_PASSWORD, true)) {
    case DialogAnswer::Retry:
        return 0;
    case DialogAnswer::Cancel:
        return INT_USER_CANCEL;
    default:
        return INT_LAST_ERR;
    }
}

int KIT_WININET_CLIENT::HandleProxyAuth(int useStored)
{
    DrainReply(m_hRequest, KIT_TRAITS::kMaxReplyBytes);
    if (useStored) {
        SetTextOption(m_hRequest, tarnwin::INTERNET_OPTION_PROXY_USERNAME,
                      m_wszProxyUserName.c_str());
        SetTextOption(m_hRequest, tarnwin::INTERNET_OPTION_PROXY_PASSWORD,
                      m_wszProxyPassword.c_str());
        return 0;
    }
    switch (AskUser(m_hRequest, tarnwin::ERROR_INTERNET_INCORRECT_PASSWORD, true)) {
    case DialogAnswer::Retry:
        return 0;
    case DialogAnswer::Cancel:
        return INT_USER_CANCEL;
    default:
        return INT_LAST_ERR;
    }
}

int KIT_WININET_CLIENT::HandleSecurityError(unsigned long error)
{
    if (!clientkit::IsOpenHandle(m_hRequest))
        return 0;
    switch (error) {
    case tarnwin::ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED: {
        tarnwin::PCCERT_CONTEXT found = FindCertificateInStore(m_pAuthCert, m_nOpenStoreFlags);
        if (!found)
            return INT_NO_CERT;
        clientkit::AdoptCertContext(m_pCertContext, found);
        tarnwin::InternetSetOptionW(m_hRequest, tarnwin::INTERNET_OPTION_CLIENT_CERT_CONTEXT,
                                    const_cast<tarnwin::CERT_CONTEXT*>(m_pCertContext),
                                    sizeof(tarnwin::CERT_CONTEXT));
        return 0;
    }
    case tarnwin::ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case tarnwin::ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case tarnwin::ERROR_INTERNET_INVALID_CA:
    case tarnwin::ERROR_INTERNET_SEC_CERT_REV_FAILED:
        if (m_eGuiFlags & 1) {
            // The same flags again (announced once per request): the next
            // send meets the same error, and the counted sends end it.
            tarnwin::DWORD flags = m_nSecurityFlags;
            tarnwin::InternetSetOptionW(m_hRequest, tarnwin::INTERNET_OPTION_SECURITY_FLAGS, &flags,
                                        sizeof flags);
            return 0;
        }
        if (m_pLogger->IsWarningEnabled())
            m_pLogger->WarningF(u"HandleSecurityError: certificate error %lu offered to the user; "
                                u"the server certificate is verified all the same",
                                error);
        return AskUser(m_hRequest, static_cast<tarnwin::DWORD>(error), false) ==
                       DialogAnswer::Cancel
                   ? INT_USER_CANCEL
                   : 0;
    case tarnwin::ERROR_INTERNET_INCORRECT_PASSWORD:
        return AskUser(m_hRequest, static_cast<tarnwin::DWORD>(error), false) ==
                       DialogAnswer::Cancel
                   ? INT_USER_CANCEL
                   : 0;
    default:
        return INT_LAST_ERR;
    }
}

int KIT_WININET_CLIENT::ReadAnswer(KIT_TRAITS::Bytes* body)
{
    std::vector<unsigned char> bytes;
    void* const request = m_hRequest;
    const clientkit::BodyRead read = clientkit::ReadWholeBody(
        [&](tarnwin::DWORD* available) {
            return tarnwin::InternetQueryDataAvailable(request, available, 0, 0) != 0;
        },
        [&](void* buffer, tarnwin::DWORD size, tarnwin::DWORD* got) {
            return tarnwin::InternetReadFile(request, buffer, size, got) != 0;
        },
        body ? &bytes : nullptr, KIT_TRAITS::kMaxReplyBytes);
    // Past the library's bound: the interface's own "too much to drain", so
    // GetErrorMessage names the cause.
    if (read == clientkit::BodyRead::kTooLarge)
        tarnwin::SetLastError(tarnwin::ERROR_INTERNET_RESPONSE_DRAIN_OVERFLOW);
    if (read != clientkit::BodyRead::kWhole)
        return 0;
    if (body && !bytes.empty())
        body->Append(bytes.data(), bytes.size());
    return 1;
}

#undef KIT_WININET_CLIENT
#undef KIT_TRAITS
#undef KIT_WIN_GET_STUB
#undef KIT_WIN_GET_REAL
