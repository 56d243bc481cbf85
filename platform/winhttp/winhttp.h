#pragma once
// Stand-in for the WinHTTP calls of the WinHTTP transports (synchronous
// mode only), over the private libcurl engine of platform/internet.
//
// What a caller can rely on:
// - WinHttpCrackUrl serves the pointer mode (a component asked for with a
//   non-zero length and a null pointer); schemes http and https in any
//   case (nScheme 1 and 2), anything else fails with 12006; the port is the
//   scheme's default when the URL gives none; an IPv6 literal comes back
//   without its brackets.
// - WinHttpOpen: access type 0 takes the default proxy of the control API
//   (InternetControl.h), 1 is direct, 3 takes the proxy text
//   "[scheme=][http://]host[:port]" (";" between entries, port 80 by
//   default); a proxy text that cannot be parsed fails with 87. The
//   environment's proxy variables are never read.
// - WinHttpSetTimeouts: milliseconds (0: 180 s), cut to the control API's
//   ceiling; the name-resolution value is part of the connect time-out.
//   The longest of them also bounds a whole send with the reads of its
//   body, so a server that trickles a byte per wait cannot hold it longer.
// - WinHttpConnect is lazy: nothing goes on the wire until a send.
// - WinHttpOpenRequest: "GET" or "POST"; a null path is "/"; HTTP/1.1 with
//   no Accept header unless accept types are given; WINHTTP_FLAG_SECURE
//   selects TLS, with the server's chain and name always verified.
// - WinHttpSendRequest runs the exchange up to the reply's header block
//   (see platform/internet/engine.h); the body is read from the wire as
//   WinHttpReadData asks for it. Each send on the same request starts
//   afresh with the request's current headers, credentials and client
//   certificate. Connection and TLS failures are reported by the send,
//   failures of the reply by WinHttpReceiveResponse, failures of the body
//   (short, too large, too slow) by the read calls, with the status still
//   readable.
// - Every server-certificate failure is 12175, other TLS failures 12157;
//   12044 when the server asks for a client certificate and none is set.
// - WinHttpSetCredentials: Basic, NTLM, Digest and Negotiate, used from the
//   next send; Passport fails with 87.
// - Handles are checked against a registry (6 for a wrong or closed one)
//   and may be closed in any order.
#include "platform/internet/internet_types.h"
#include "platform/tarnwin_export.h"

namespace tarnwin {

constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;
constexpr LPCWSTR WINHTTP_NO_PROXY_NAME = nullptr;
constexpr LPCWSTR WINHTTP_NO_PROXY_BYPASS = nullptr;
constexpr LPCWSTR WINHTTP_NO_REFERER = nullptr;
constexpr const LPCWSTR* WINHTTP_DEFAULT_ACCEPT_TYPES = nullptr;
constexpr LPCWSTR WINHTTP_NO_ADDITIONAL_HEADERS = nullptr;
constexpr LPVOID WINHTTP_NO_REQUEST_DATA = nullptr;

constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTP = 1;
constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTPS = 2;

constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000;
constexpr DWORD WINHTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
constexpr DWORD WINHTTP_ADDREQ_FLAG_ADD = 0x20000000;
constexpr DWORD WINHTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

constexpr DWORD WINHTTP_QUERY_CONTENT_TYPE = 1;
constexpr DWORD WINHTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD WINHTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER = 0x20000000;
constexpr LPCWSTR WINHTTP_HEADER_NAME_BY_INDEX = nullptr;
constexpr LPDWORD WINHTTP_NO_HEADER_INDEX = nullptr;

constexpr DWORD WINHTTP_AUTH_SCHEME_BASIC = 0x1;
constexpr DWORD WINHTTP_AUTH_SCHEME_NTLM = 0x2;
constexpr DWORD WINHTTP_AUTH_SCHEME_PASSPORT = 0x4;
constexpr DWORD WINHTTP_AUTH_SCHEME_DIGEST = 0x8;
constexpr DWORD WINHTTP_AUTH_SCHEME_NEGOTIATE = 0x10;
constexpr DWORD WINHTTP_AUTH_TARGET_SERVER = 0;
constexpr DWORD WINHTTP_AUTH_TARGET_PROXY = 1;

constexpr DWORD WINHTTP_OPTION_CLIENT_CERT_CONTEXT = 47;

constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
constexpr DWORD ERROR_WINHTTP_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
constexpr DWORD ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_WINHTTP_INVALID_OPTION = 12009;
constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_WINHTTP_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_WINHTTP_CONNECTION_ERROR = 12030;
constexpr DWORD ERROR_WINHTTP_RESEND_REQUEST = 12032;
constexpr DWORD ERROR_WINHTTP_SECURE_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_WINHTTP_SECURE_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED = 12044;
constexpr DWORD ERROR_WINHTTP_SECURE_INVALID_CA = 12045;
constexpr DWORD ERROR_WINHTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_WINHTTP_SECURE_CHANNEL_ERROR = 12157;
constexpr DWORD ERROR_WINHTTP_SECURE_INVALID_CERT = 12169;
constexpr DWORD ERROR_WINHTTP_SECURE_FAILURE = 12175;
constexpr DWORD ERROR_WINHTTP_HEADER_SIZE_OVERFLOW = 12182;
constexpr DWORD ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW = 12184;
constexpr DWORD ERROR_WINHTTP_CLIENT_CERT_NO_PRIVATE_KEY = 12185;

TARNWIN_API BOOL WinHttpCrackUrl(LPCWSTR url, DWORD urlLength, DWORD flags,
                                 URL_COMPONENTS* components);
TARNWIN_API HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxyName,
                                  LPCWSTR proxyBypass, DWORD flags);
TARNWIN_API BOOL WinHttpSetTimeouts(HINTERNET handle, int resolveTimeout, int connectTimeout,
                                    int sendTimeout, int receiveTimeout);
TARNWIN_API HINTERNET WinHttpConnect(HINTERNET session, LPCWSTR serverName,
                                     INTERNET_PORT serverPort, DWORD reserved);
TARNWIN_API HINTERNET WinHttpOpenRequest(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName,
                                         LPCWSTR version, LPCWSTR referrer,
                                         const LPCWSTR* acceptTypes, DWORD flags);
// `length` in units; (DWORD)-1: up to the terminator.
TARNWIN_API BOOL WinHttpAddRequestHeaders(HINTERNET request, LPCWSTR headers, DWORD length,
                                          DWORD modifiers);
// The optional data is the whole body: `totalLength` must equal
// `optionalLength`.
TARNWIN_API BOOL WinHttpSendRequest(HINTERNET request, LPCWSTR headers, DWORD headersLength,
                                    LPVOID optional, DWORD optionalLength, DWORD totalLength,
                                    DWORD_PTR context);
TARNWIN_API BOOL WinHttpReceiveResponse(HINTERNET request, LPVOID reserved);
// Sizes in bytes. Status as a number (QUERY_STATUS_CODE | QUERY_FLAG_NUMBER)
// or text; Content-Type and Content-Length as text (12150 when absent; 122
// with the size needed when the buffer is too small).
TARNWIN_API BOOL WinHttpQueryHeaders(HINTERNET request, DWORD infoLevel, LPCWSTR name,
                                     LPVOID buffer, LPDWORD bufferLength, LPDWORD index);
TARNWIN_API BOOL WinHttpQueryAuthSchemes(HINTERNET request, LPDWORD supportedSchemes,
                                         LPDWORD firstScheme, LPDWORD authTarget);
TARNWIN_API BOOL WinHttpSetCredentials(HINTERNET request, DWORD authTargets, DWORD authScheme,
                                       LPCWSTR userName, LPCWSTR password, LPVOID authParams);
// WINHTTP_OPTION_CLIENT_CERT_CONTEXT only: a live context of the
// certificate stand-in with the size of a CERT_CONTEXT (the request takes
// its own reference), or null for "no certificate".
TARNWIN_API BOOL WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer,
                                  DWORD bufferLength);
// At most 64 KiB at a time; 0 at the end of the body.
TARNWIN_API BOOL WinHttpQueryDataAvailable(HINTERNET request, LPDWORD available);
TARNWIN_API BOOL WinHttpReadData(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read);
TARNWIN_API BOOL WinHttpCloseHandle(HINTERNET handle);

}  // namespace tarnwin
