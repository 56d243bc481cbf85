#pragma once
// The types that the WinHTTP and WinINet stand-ins share (winhttp.h and
// wininet.h include this; a source includes only one of the two, since
// their constants clash as they do on Windows: INTERNET_SCHEME_HTTP is 1 in
// WinHTTP and 3 in WinINet).
#include "platform/kernel/win_types.h"

namespace tarnwin {

// A session, connection or request of either interface. Never null and
// never all bits set while open; checked against a registry on every call.
using HINTERNET = void*;
using INTERNET_PORT = uint16_t;
using INTERNET_SCHEME = int32_t;

constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

// The URL cracker's in/out record. Only the pointer mode is served: a
// component is asked for with a non-zero length and a null pointer, and
// comes back as a pointer into the URL with its length in units; a length
// of 0 means "not asked for".
struct URL_COMPONENTSW
{
    DWORD dwStructSize;
    LPWSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPWSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPWSTR lpszUserName;
    DWORD dwUserNameLength;
    LPWSTR lpszPassword;
    DWORD dwPasswordLength;
    LPWSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPWSTR lpszExtraInfo;
    DWORD dwExtraInfoLength;
};
using URL_COMPONENTS = URL_COMPONENTSW;

}  // namespace tarnwin
