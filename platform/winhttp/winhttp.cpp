#include "platform/winhttp/winhttp.h"

#include <memory>
#include <string>

#include <curl/curl.h>

#include "platform/certstore/certstore.h"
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

long CurlAuthOf(DWORD scheme)
{
    switch (scheme) {
    case WINHTTP_AUTH_SCHEME_BASIC:
        return static_cast<long>(CURLAUTH_BASIC);
    case WINHTTP_AUTH_SCHEME_NTLM:
        return static_cast<long>(CURLAUTH_NTLM);
    case WINHTTP_AUTH_SCHEME_DIGEST:
        return static_cast<long>(CURLAUTH_DIGEST);
    case WINHTTP_AUTH_SCHEME_NEGOTIATE:
        return static_cast<long>(CURLAUTH_NEGOTIATE);
    default:
        return 0;  // Passport (retired by its vendor) and unknown schemes
    }
}

}  // namespace

BOOL WinHttpCrackUrl(LPCWSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTS* components)
{
    TARNWIN_FAULT("WinHttpCrackUrl", 0);
    if (!url || !components || flags != 0)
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

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxyName, LPCWSTR, DWORD flags)
{
    TARNWIN_FAULT("WinHttpOpen", nullptr);
    auto session = std::make_shared<internet::Session>();
    session->api = Api::WinHttp;
    if (flags != 0 || !internet::ToUtf8(agent, std::string::npos, session->agent))
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    bool parsed = false;
    switch (accessType) {
    case WINHTTP_ACCESS_TYPE_DEFAULT_PROXY:
        parsed =
            internet::ParseProxyList(internet::SystemProxy(Api::WinHttp).c_str(), session->proxy);
        break;
    case WINHTTP_ACCESS_TYPE_NO_PROXY:
        parsed = true;
        break;
    case WINHTTP_ACCESS_TYPE_NAMED_PROXY:
        parsed = proxyName && *proxyName && internet::ParseProxyList(proxyName, session->proxy) &&
                 !session->proxy.empty();
        break;
    default:
        break;
    }
    if (!parsed)
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    auto handle = std::make_shared<Handle>();
    handle->api = Api::WinHttp;
    handle->kind = Kind::Session;
    handle->session = std::move(session);
    return internet::Register(std::move(handle));
}

BOOL WinHttpSetTimeouts(HINTERNET h, int, int connectTimeout, int sendTimeout, int receiveTimeout)
{
    TARNWIN_FAULT("WinHttpSetTimeouts", 0);
    std::shared_ptr<Handle> handle = Find(h, Api::WinHttp);
    if (!handle || handle->kind == Kind::Connection)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    if (connectTimeout < -1 || sendTimeout < -1 || receiveTimeout < -1)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    // -1 and 0 both mean "no limit" to WinHTTP; the engine bounds them.
    auto ms = [](int value) { return value < 0 ? 0u : static_cast<DWORD>(value); };
    internet::Timeouts& timeouts =
        handle->kind == Kind::Session ? handle->session->timeouts : handle->request->timeouts;
    timeouts.connect = internet::CeilTimeout(ms(connectTimeout));
    timeouts.send = internet::CeilTimeout(ms(sendTimeout));
    timeouts.receive = internet::CeilTimeout(ms(receiveTimeout));
    return 1;
}

HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR serverName, INTERNET_PORT serverPort, DWORD)
{
    TARNWIN_FAULT("WinHttpConnect", nullptr);
    std::shared_ptr<Handle> parent = Find(session, Api::WinHttp, Kind::Session);
    if (!parent)
        return Fail<HINTERNET>(ERROR_INVALID_HANDLE, nullptr);
    auto connection = std::make_shared<internet::Connection>();
    if (!internet::HostText(serverName, connection->host))
        return Fail<HINTERNET>(ERROR_WINHTTP_INVALID_URL, nullptr);
    connection->session = parent->session;
    connection->port = serverPort;
    auto handle = std::make_shared<Handle>();
    handle->api = Api::WinHttp;
    handle->kind = Kind::Connection;
    handle->session = parent->session;
    handle->connection = std::move(connection);
    return internet::Register(std::move(handle));
}

HINTERNET WinHttpOpenRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName,
                             LPCWSTR version, LPCWSTR referrer, const LPCWSTR* acceptTypes,
                             DWORD flags)
{
    TARNWIN_FAULT("WinHttpOpenRequest", nullptr);
    return internet::OpenRequest(Api::WinHttp, connection, verb, objectName, version, referrer,
                                 acceptTypes, (flags & WINHTTP_FLAG_SECURE) != 0);
}

BOOL WinHttpAddRequestHeaders(HINTERNET request, LPCWSTR headers, DWORD length, DWORD modifiers)
{
    TARNWIN_FAULT("WinHttpAddRequestHeaders", 0);
    std::shared_ptr<Handle> handle = Find(request, Api::WinHttp, Kind::Request);
    if (!handle)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    if (modifiers != 0 && modifiers != WINHTTP_ADDREQ_FLAG_ADD)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    if (const DWORD error = internet::AddHeaderLines(*handle->request, headers, Units(length)))
        return Fail<BOOL>(error, 0);
    return 1;
}

BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                        DWORD optionalLength, DWORD totalLength, DWORD_PTR)
{
    TARNWIN_FAULT("WinHttpSendRequest", 0);
    std::shared_ptr<Handle> handle = Find(request, Api::WinHttp, Kind::Request);
    if (!handle)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    handle->request->awaitingReceive = false;
    if (totalLength != optionalLength)  // WinHttpWriteData is not served
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    DWORD receiveError = 0;
    const DWORD error = internet::SendNoThrow(*handle, optional, optionalLength, headers,
                                              headers ? Units(headersLength) : 0, receiveError);
    if (error)
        return Fail<BOOL>(error, 0);
    handle->request->awaitingReceive = true;
    handle->request->pendingReceiveError = receiveError;
    return 1;
}

BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID)
{
    TARNWIN_FAULT("WinHttpReceiveResponse", 0);
    std::shared_ptr<Handle> handle = Find(request, Api::WinHttp, Kind::Request);
    if (!handle)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    internet::Request& r = *handle->request;
    if (!r.awaitingReceive)
        return Fail<BOOL>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE, 0);
    r.awaitingReceive = false;
    if (r.pendingReceiveError)
        return Fail<BOOL>(r.pendingReceiveError, 0);
    return 1;
}

BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, LPCWSTR, LPVOID buffer,
                         LPDWORD bufferLength, LPDWORD)
{
    TARNWIN_FAULT("WinHttpQueryHeaders", 0);
    std::shared_ptr<Handle> handle = Find(request, Api::WinHttp, Kind::Request);
    if (!handle)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    if (!bufferLength)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    const DWORD info = infoLevel & ~WINHTTP_QUERY_FLAG_NUMBER;
    const bool number = (infoLevel & WINHTTP_QUERY_FLAG_NUMBER) != 0;
    if (info == WINHTTP_QUERY_STATUS_CODE) {
        DWORD status = 0;
        if (const DWORD error = internet::QueryStatus(*handle, status))
            return Fail<BOOL>(error, 0);
        if (number) {
            if (!buffer || *bufferLength < sizeof(DWORD)) {
                *bufferLength = sizeof(DWORD);
                return Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, 0);
            }
            *static_cast<DWORD*>(buffer) = status;
            *bufferLength = sizeof(DWORD);
            return 1;
        }
        const std::u16string text = [&] {
            std::u16string t;
            for (char c : std::to_string(status))
                t += static_cast<char16_t>(c);
            return t;
        }();
        const DWORD needed = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
        if (!buffer || *bufferLength < needed) {
            *bufferLength = needed;
            return Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, 0);
        }
        std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<char16_t*>(buffer));
        *bufferLength = needed - static_cast<DWORD>(sizeof(char16_t));
        return 1;
    }
    if ((info == WINHTTP_QUERY_CONTENT_TYPE || info == WINHTTP_QUERY_CONTENT_LENGTH) && !number) {
        if (const DWORD error = internet::QueryHeader(
                *handle, info == WINHTTP_QUERY_CONTENT_TYPE ? "Content-Type" : "Content-Length",
                buffer, bufferLength))
            return Fail<BOOL>(error, 0);
        return 1;
    }
    return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
}

BOOL WinHttpQueryAuthSchemes(HINTERNET request, LPDWORD supportedSchemes, LPDWORD firstScheme,
                             LPDWORD authTarget)
{
    TARNWIN_FAULT("WinHttpQueryAuthSchemes", 0);
    std::shared_ptr<Handle> handle = Find(request, Api::WinHttp, Kind::Request);
    if (!handle)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    if (!supportedSchemes || !firstScheme || !authTarget)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    if (const DWORD error =
            internet::QueryAuthSchemes(*handle, *supportedSchemes, *firstScheme, *authTarget))
        return Fail<BOOL>(error, 0);
    return 1;
}

BOOL WinHttpSetCredentials(HINTERNET request, DWORD authTargets, DWORD authScheme, LPCWSTR userName,
                           LPCWSTR password, LPVOID)
{
    TARNWIN_FAULT("WinHttpSetCredentials", 0);
    std::shared_ptr<Handle> handle = Find(request, Api::WinHttp, Kind::Request);
    if (!handle)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    const long curlAuth = CurlAuthOf(authScheme);
    std::string user, secret;
    if ((authTargets != WINHTTP_AUTH_TARGET_SERVER && authTargets != WINHTTP_AUTH_TARGET_PROXY) ||
        curlAuth == 0 || !userName || !internet::ToUtf8(userName, std::string::npos, user) ||
        !internet::ToUtf8(password, std::string::npos, secret))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    internet::Credentials& credentials = authTargets == WINHTTP_AUTH_TARGET_SERVER
                                             ? handle->request->server
                                             : handle->request->proxy;
    credentials.curlAuth = curlAuth;
    credentials.user = internet::SecretText(std::move(user));
    credentials.password = internet::SecretText(std::move(secret));
    return 1;
}

BOOL WinHttpSetOption(HINTERNET h, DWORD option, LPVOID buffer, DWORD bufferLength)
{
    TARNWIN_FAULT("WinHttpSetOption", 0);
    std::shared_ptr<Handle> handle = Find(h, Api::WinHttp);
    if (!handle)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    if (option != WINHTTP_OPTION_CLIENT_CERT_CONTEXT)
        return Fail<BOOL>(ERROR_WINHTTP_INVALID_OPTION, 0);
    if (handle->kind != Kind::Request)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    if (const DWORD error = internet::SetClientCertificate(*handle->request, buffer, bufferLength))
        return Fail<BOOL>(error, 0);
    return 1;
}

BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available)
{
    TARNWIN_FAULT("WinHttpQueryDataAvailable", 0);
    return internet::QueryAvailable(Api::WinHttp, request, available);
}

BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read)
{
    TARNWIN_FAULT("WinHttpReadData", 0);
    return internet::ReadRequestBody(Api::WinHttp, request, buffer, toRead, read);
}

BOOL WinHttpCloseHandle(HINTERNET h)
{
    TARNWIN_FAULT("WinHttpCloseHandle", 0);
    if (!internet::Unregister(h, Api::WinHttp))
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    return 1;
}

}  // namespace tarnwin
