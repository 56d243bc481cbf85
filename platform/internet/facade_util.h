#pragma once
// Small helpers the WinHTTP and WinINet façades share (hidden).
#include <exception>
#include <memory>
#include <string>

#include "platform/internet/internet_core.h"
#include "platform/kernel/kernel.h"

namespace tarnwin::internet {

// Sets the thread's last error and returns the call's failure value.
template <class T>
T Fail(DWORD error, T result)
{
    SetLastError(error);
    return result;
}

// A length in units, where (DWORD)-1 means "up to the terminator".
inline size_t Units(DWORD length)
{
    return length == static_cast<DWORD>(-1) ? std::string::npos : length;
}

// A server name as the connect calls take it: not empty, and nothing that
// would change the URL built from it.
inline bool HostText(LPCWSTR name, std::string& host)
{
    if (!name || !*name || !ToUtf8(name, std::string::npos, host))
        return false;
    for (char c : host)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F ||
            std::string("/?#@[]\\%").find(c) != std::string::npos)
            return false;
    return true;
}

// Send, with a failure to allocate reported as Windows does
// (ERROR_NOT_ENOUGH_MEMORY): no exception leaves a Windows-named call.
inline DWORD SendNoThrow(const Handle& handle, const void* data, DWORD length,
                         const char16_t* extraHeaders, size_t extraLength, DWORD& receiveError)
{
    try {
        return Send(handle, data, length, extraHeaders, extraLength, receiveError);
    } catch (const std::exception&) {
        receiveError = 0;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// "GET" or "POST", an escaped target, a version ("HTTP/1.0", "HTTP/1.1" or
// none: 1.1), a referrer and the accept types, as the open-request calls
// take them; false for anything else.
bool FillRequest(Request& request, LPCWSTR verb, LPCWSTR path, LPCWSTR version, LPCWSTR referrer,
                 const LPCWSTR* acceptTypes);

// The open-request calls of both APIs after their fault check: a request
// handle of `api` under `connection`, https when `secure`.
inline HINTERNET OpenRequest(Api api, HINTERNET connection, LPCWSTR verb, LPCWSTR objectName,
                             LPCWSTR version, LPCWSTR referrer, const LPCWSTR* acceptTypes,
                             bool secure)
{
    std::shared_ptr<Handle> parent = Find(connection, api, Kind::Connection);
    if (!parent)
        return Fail<HINTERNET>(ERROR_INVALID_HANDLE, nullptr);
    auto request = std::make_shared<Request>();
    request->connection = parent->connection;
    if (!FillRequest(*request, verb, objectName, version, referrer, acceptTypes))
        return Fail<HINTERNET>(ERROR_INVALID_PARAMETER, nullptr);
    request->secure = secure;
    auto handle = std::make_shared<Handle>();
    handle->api = api;
    handle->kind = Kind::Request;
    handle->session = parent->session;
    handle->connection = parent->connection;
    handle->request = std::move(request);
    return Register(std::move(handle));
}

// The data-available calls of both APIs after their fault check.
inline BOOL QueryAvailable(Api api, HINTERNET request, LPDWORD available)
{
    std::shared_ptr<Handle> handle = Find(request, api, Kind::Request);
    if (!handle)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    if (!available)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    if (const DWORD error = DataAvailable(*handle, *available))
        return Fail<BOOL>(error, 0);
    return 1;
}

// The read calls of both APIs after their fault check.
inline BOOL ReadRequestBody(Api api, HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read)
{
    std::shared_ptr<Handle> handle = Find(request, api, Kind::Request);
    if (!handle)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    if (!read)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    if (const DWORD error = ReadBody(*handle, buffer, toRead, *read))
        return Fail<BOOL>(error, 0);
    return 1;
}

}  // namespace tarnwin::internet

// The head of every façade call: a fault the control API injected for it.
#define TARNWIN_FAULT(name, result)                                                                \
    if (const DWORD fault_ = ::tarnwin::internet::TakeFault(name))                                 \
        return ::tarnwin::internet::Fail(fault_, result);
