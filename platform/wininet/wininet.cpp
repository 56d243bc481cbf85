#include "platform/wininet/wininet.h"

#include <memory>
#include <string>

#include "platform/internet/facade_util.h"
#include "platform/internet/internet_core.h"
#include "platform/kernel/kernel.h"

namespace tarnwin {

namespace {

using internet::Api;
using internet::Fail;
using internet::Find;
using internet::Handle;
using internet::Kind;
using internet::Units;

// An option text: `length` units with the terminator (0: up to it).
bool OptionText(LPVOID buffer, DWORD length, internet::SecretText& out)
{
    if (!buffer)
        return false;
    const auto* text = static_cast<const char16_t*>(buffer);
    size_t units = length == 0 ? std::string::npos : length;
    if (units != std::string::npos && units > 0 && text[units - 1] == u'\0')
        --units;
    std::string utf8;
    if (!internet::ToUtf8(text, units, utf8) || utf8.find('\0') != std::string::npos)
        return false;
    out = internet::SecretText(std::move(utf8));
    return true;
}

}  // namespace

BOOL InternetCrackUrlW(LPCWSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSW* components)
{
    TARNWIN_FAULT("InternetCrackUrlW", 0);
    if (!url || !components || flags != 0)  // ICU_DECODE and ICU_ESCAPE are not served
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    internet::CrackedUrl cracked;
    if (const DWORD error =
            internet::CrackUrl(url, urlLength ? urlLength : std::string::npos, cracked))
        return Fail<BOOL>(error, 0);
    if (const DWORD error = internet::FillUrlComponents(url, cracked, INTERNET_SCHEME_HTTP,
                                                        INTERNET_SCHEME_HTTPS, *components))
        return Fail<BOOL>(error, 0);
    return 1;
}

DWORD InternetAttemptConnect(DWORD)
{
    TARNWIN_FAULT("InternetAttemptConnect", ERROR_INVALID_PARAMETER);
    return ERROR_SUCCESS;
}

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR, DWORD flags)
{
    TARNWIN_FAULT("InternetOpenW", nullptr);
    auto session = std::make_shared<internet::Session>();
    session->api = Api::WinInet;
    if (flags != 0 || !internet::ToUtf8(agent, std::string::npos, session->agent))
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    bool parsed = false;
    switch (accessType) {
    case INTERNET_OPEN_TYPE_PRECONFIG:
    case INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY:
        parsed =
            internet::ParseProxyList(internet::SystemProxy(Api::WinInet).c_str(), session->proxy);
        break;
    case INTERNET_OPEN_TYPE_DIRECT:
        parsed = true;
        break;
    case INTERNET_OPEN_TYPE_PROXY:
        parsed = proxy && *proxy && internet::ParseProxyList(proxy, session->proxy) &&
                 !session->proxy.empty();
        break;
    default:
        break;
    }
    if (!parsed)
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    auto handle = std::make_shared<Handle>();
    handle->api = Api::WinInet;
    handle->kind = Kind::Session;
    handle->session = std::move(session);
    return internet::Register(std::move(handle));
}

BOOL InternetSetOptionW(HINTERNET h, DWORD option, LPVOID buffer, DWORD bufferLength)
{
    TARNWIN_FAULT("InternetSetOptionW", 0);
    std::shared_ptr<Handle> handle = Find(h, Api::WinInet);
    if (!handle)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
    case INTERNET_OPTION_CONTROL_SEND_TIMEOUT:
    case INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT:
    case INTERNET_OPTION_DATA_SEND_TIMEOUT:
    case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT:
    case INTERNET_OPTION_LISTEN_TIMEOUT: {
        if (!buffer || bufferLength != sizeof(DWORD))
            return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
        if (option == INTERNET_OPTION_LISTEN_TIMEOUT)
            return 1;  // nothing listens
        const DWORD ms = internet::CeilTimeout(*static_cast<const DWORD*>(buffer));
        internet::Timeouts& timeouts = handle->kind == Kind::Session ? handle->session->timeouts
                                       : handle->kind == Kind::Connection
                                           ? handle->connection->timeouts
                                           : handle->request->timeouts;
        if (option == INTERNET_OPTION_CONNECT_TIMEOUT)
            timeouts.connect = ms;
        else if (option == INTERNET_OPTION_CONTROL_SEND_TIMEOUT ||
                 option == INTERNET_OPTION_DATA_SEND_TIMEOUT)
            timeouts.send = ms;
        else
            timeouts.receive = ms;
        return 1;
    }
    case INTERNET_OPTION_USERNAME:
    case INTERNET_OPTION_PASSWORD:
    case INTERNET_OPTION_PROXY_USERNAME:
    case INTERNET_OPTION_PROXY_PASSWORD: {
        if (handle->kind == Kind::Session)
            return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, 0);
        internet::SecretText text;
        if (!OptionText(buffer, bufferLength, text))
            return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
        internet::TextOptions& options = handle->kind == Kind::Connection
                                             ? handle->connection->options
                                             : handle->request->options;
        (option == INTERNET_OPTION_USERNAME         ? options.user
         : option == INTERNET_OPTION_PASSWORD       ? options.password
         : option == INTERNET_OPTION_PROXY_USERNAME ? options.proxyUser
                                                    : options.proxyPassword) = std::move(text);
        return 1;
    }
    case INTERNET_OPTION_SECURITY_FLAGS:
        if (handle->kind != Kind::Request)
            return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, 0);
        if (!buffer || bufferLength != sizeof(DWORD))
            return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
        // Kept for the caller to read back; verification never relaxes.
        handle->request->securityFlags = *static_cast<const DWORD*>(buffer);
        return 1;
    case INTERNET_OPTION_CLIENT_CERT_CONTEXT:
        if (handle->kind != Kind::Request)
            return Fail<BOOL>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE, 0);
        if (const DWORD error =
                internet::SetClientCertificate(*handle->request, buffer, bufferLength))
            return Fail<BOOL>(error, 0);
        return 1;
    default:
        return Fail<BOOL>(ERROR_INTERNET_INVALID_OPTION, 0);
    }
}

HINTERNET InternetConnectW(HINTERNET session, LPCWSTR serverName, INTERNET_PORT serverPort,
                           LPCWSTR userName, LPCWSTR password, DWORD service, DWORD, DWORD_PTR)
{
    TARNWIN_FAULT("InternetConnectW", nullptr);
    std::shared_ptr<Handle> parent = Find(session, Api::WinInet, Kind::Session);
    if (!parent)
        return Fail<HINTERNET>(ERROR_INVALID_HANDLE, nullptr);
    if (service != INTERNET_SERVICE_HTTP)
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    auto connection = std::make_shared<internet::Connection>();
    if (!internet::HostText(serverName, connection->host))
        return Fail<HINTERNET>(ERROR_INTERNET_INVALID_URL, nullptr);
    std::string text;
    if (userName) {
        if (!internet::ToUtf8(userName, std::string::npos, text))
            return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
        connection->options.user = internet::SecretText(text);
    }
    if (password) {
        if (!internet::ToUtf8(password, std::string::npos, text))
            return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
        connection->options.password = internet::SecretText(text);
    }
    connection->session = parent->session;
    connection->port = serverPort;
    auto handle = std::make_shared<Handle>();
    handle->api = Api::WinInet;
    handle->kind = Kind::Connection;
    handle->session = parent->session;
    handle->connection = std::move(connection);
    return internet::Register(std::move(handle));
}

HINTERNET HttpOpenRequestW(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                           LPCWSTR referrer, const LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR)
{
    TARNWIN_FAULT("HttpOpenRequestW", nullptr);
    return internet::OpenRequest(Api::WinInet, connection, verb, objectName, version, referrer,
                                 acceptTypes, (flags & INTERNET_FLAG_SECURE) != 0);
}

BOOL HttpAddRequestHeadersW(HINTERNET request, LPCWSTR headers, DWORD length, DWORD modifiers)
{
    TARNWIN_FAULT("HttpAddRequestHeadersW", 0);
    std::shared_ptr<Handle> handle = Find(request, Api::WinInet, Kind::Request);
    if (!handle)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    if (modifiers != 0 && modifiers != HTTP_ADDREQ_FLAG_ADD)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    if (const DWORD error = internet::AddHeaderLines(*handle->request, headers, Units(length)))
        return Fail<BOOL>(error, 0);
    return 1;
}

BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength)
{
    TARNWIN_FAULT("HttpSendRequestW", 0);
    std::shared_ptr<Handle> handle = Find(request, Api::WinInet, Kind::Request);
    if (!handle)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    DWORD unused = 0;
    if (const DWORD error = internet::SendNoThrow(*handle, optional, optionalLength, headers,
                                                  headers ? Units(headersLength) : 0, unused))
        return Fail<BOOL>(error, 0);
    return 1;
}

BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength,
                    LPDWORD)
{
    TARNWIN_FAULT("HttpQueryInfoW", 0);
    std::shared_ptr<Handle> handle = Find(request, Api::WinInet, Kind::Request);
    if (!handle)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    if (!bufferLength)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    const DWORD info = infoLevel & ~HTTP_QUERY_FLAG_NUMBER;
    const bool number = (infoLevel & HTTP_QUERY_FLAG_NUMBER) != 0;
    if (info == HTTP_QUERY_STATUS_CODE && number) {
        DWORD status = 0;
        if (const DWORD error = internet::QueryStatus(*handle, status))
            return Fail<BOOL>(error, 0);
        if (!buffer || *bufferLength < sizeof(DWORD)) {
            *bufferLength = sizeof(DWORD);
            return Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, 0);
        }
        *static_cast<DWORD*>(buffer) = status;
        *bufferLength = sizeof(DWORD);
        return 1;
    }
    if ((info == HTTP_QUERY_CONTENT_TYPE || info == HTTP_QUERY_CONTENT_LENGTH) && !number) {
        if (const DWORD error = internet::QueryHeader(
                *handle, info == HTTP_QUERY_CONTENT_TYPE ? "Content-Type" : "Content-Length",
                buffer, bufferLength))
            return Fail<BOOL>(error, 0);
        return 1;
    }
    return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
}

BOOL InternetQueryDataAvailable(HINTERNET request, LPDWORD available, DWORD, DWORD_PTR)
{
    TARNWIN_FAULT("InternetQueryDataAvailable", 0);
    return internet::QueryAvailable(Api::WinInet, request, available);
}

BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read)
{
    TARNWIN_FAULT("InternetReadFile", 0);
    return internet::ReadRequestBody(Api::WinInet, request, buffer, toRead, read);
}

DWORD InternetErrorDlg(HWND window, HINTERNET request, DWORD error, DWORD flags, LPVOID*)
{
    TARNWIN_FAULT("InternetErrorDlg", ERROR_CANCELLED);
    if (!Find(request, Api::WinInet, Kind::Request))
        return ERROR_INVALID_HANDLE;
    // Called without any lock held: the handler may set options on the
    // request, as a user typing credentials would.
    const control::ErrorDialogHandler handler = internet::DialogHandler();
    if (!handler)
        return ERROR_CANCELLED;  // no desktop, nobody to ask
    return handler(window, request, error, flags);
}

BOOL InternetCloseHandle(HINTERNET h)
{
    TARNWIN_FAULT("InternetCloseHandle", 0);
    if (!internet::Unregister(h, Api::WinInet))
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    return 1;
}

}  // namespace tarnwin
