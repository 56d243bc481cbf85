#pragma once
// Stand-in for the WinINet calls of the WinINet transports (synchronous
// only), over the private libcurl engine of platform/internet.
//
// What a caller can rely on, beside what winhttp.h says of the shared
// engine:
// - InternetCrackUrlW: pointer mode; nScheme 3 (HTTP) and 4 (HTTPS);
//   "http://host" gives an empty path; without a request for the extra
//   information, the query stays in the path.
// - InternetOpenW: PRECONFIG takes the preconfigured proxy of the control
//   API, DIRECT, or PROXY with a proxy text as for WinHttpOpen.
// - InternetSetOptionW: time-outs 2 (connect), 5 and 7 (send), 6 and 8
//   (receive) on any handle, cut to the control API's ceiling (11 is
//   accepted and ignored); the texts 28/29 (user name, password) and 43/44
//   (proxy user name and password) on a connection or request, their
//   length in units with the terminator, the request's overriding the
//   connection's, used only when a server or proxy asks, with any scheme
//   it offers; 31 (security flags) is stored and changes nothing: the
//   server's chain and name are always verified; 84 takes a client
//   certificate context as WinHTTP's option 47 does.
// - HttpOpenRequestW: the version text decides HTTP/1.0 or 1.1 on the wire;
//   the accept types become the Accept header; INTERNET_FLAG_SECURE selects
//   TLS.
// - HttpAddRequestHeadersW: a Content-Length line is checked against the
//   body at the send (a mismatch fails the send with 87) and then left to
//   the engine, so it is never sent twice.
// - HttpSendRequestW runs the exchange up to the reply's header block and
//   reports every failure before its end; the body is read from the wire
//   as InternetReadFile asks for it, and its failures come from the reads.
// - HttpQueryInfoW: the status code as a number, Content-Type and
//   Content-Length as text. Server-certificate failures are 12037 (dates), 12038 (name),
//   12045 (issuer) or 12169; other TLS failures 12157; a redirect from https
//   to http fails with 12040.
// - InternetErrorDlg asks the control API's handler; without one it
//   answers ERROR_CANCELLED (there is no desktop to ask on).
#include "platform/internet/internet_types.h"
#include "platform/tarnwin_export.h"

namespace tarnwin {

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY = 4;
constexpr DWORD INTERNET_SERVICE_HTTP = 3;

constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTP = 3;
constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTPS = 4;

constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_CONTROL_SEND_TIMEOUT = 5;
constexpr DWORD INTERNET_OPTION_CONTROL_RECEIVE_TIMEOUT = 6;
constexpr DWORD INTERNET_OPTION_DATA_SEND_TIMEOUT = 7;
constexpr DWORD INTERNET_OPTION_DATA_RECEIVE_TIMEOUT = 8;
constexpr DWORD INTERNET_OPTION_LISTEN_TIMEOUT = 11;
constexpr DWORD INTERNET_OPTION_USERNAME = 28;
constexpr DWORD INTERNET_OPTION_PASSWORD = 29;
constexpr DWORD INTERNET_OPTION_SECURITY_FLAGS = 31;
constexpr DWORD INTERNET_OPTION_PROXY_USERNAME = 43;
constexpr DWORD INTERNET_OPTION_PROXY_PASSWORD = 44;
constexpr DWORD INTERNET_OPTION_CLIENT_CERT_CONTEXT = 84;

constexpr DWORD INTERNET_FLAG_NO_COOKIES = 0x00080000;
constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;

constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000;
constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

constexpr DWORD SECURITY_FLAG_IGNORE_REVOCATION = 0x00000080;
constexpr DWORD SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x00000100;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;

constexpr DWORD FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 0x01;
constexpr DWORD FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 0x02;
constexpr DWORD FLAGS_ERROR_UI_FLAGS_GENERATE_DATA = 0x04;

constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_FORCE_RETRY = 12032;
constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
constexpr DWORD ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED = 12044;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_INTERNET_SEC_CERT_REV_FAILED = 12057;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
constexpr DWORD ERROR_INTERNET_SEC_INVALID_CERT = 12169;
constexpr DWORD ERROR_INTERNET_HEADER_SIZE_OVERFLOW = 12182;
constexpr DWORD ERROR_INTERNET_RESPONSE_DRAIN_OVERFLOW = 12184;
constexpr DWORD ERROR_INTERNET_CLIENT_CERT_NO_PRIVATE_KEY = 12185;

TARNWIN_API BOOL InternetCrackUrlW(LPCWSTR url, DWORD urlLength, DWORD flags,
                                   URL_COMPONENTSW* components);
// ERROR_SUCCESS: there is always a network to try.
TARNWIN_API DWORD InternetAttemptConnect(DWORD reserved);
TARNWIN_API HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy,
                                    LPCWSTR proxyBypass, DWORD flags);
// `bufferLength`: 4 for the DWORD options; for the texts, their length in
// units with the terminator.
TARNWIN_API BOOL InternetSetOptionW(HINTERNET handle, DWORD option, LPVOID buffer,
                                    DWORD bufferLength);
TARNWIN_API HINTERNET InternetConnectW(HINTERNET session, LPCWSTR serverName,
                                       INTERNET_PORT serverPort, LPCWSTR userName, LPCWSTR password,
                                       DWORD service, DWORD flags, DWORD_PTR context);
TARNWIN_API HINTERNET HttpOpenRequestW(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName,
                                       LPCWSTR version, LPCWSTR referrer,
                                       const LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context);
// `length` in units; (DWORD)-1: up to the terminator.
TARNWIN_API BOOL HttpAddRequestHeadersW(HINTERNET request, LPCWSTR headers, DWORD length,
                                        DWORD modifiers);
TARNWIN_API BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength,
                                  LPVOID optional, DWORD optionalLength);
// As WinHttpQueryHeaders: the status (as a number or text) and the
// Content-Type (text), sizes in bytes.
TARNWIN_API BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer,
                                LPDWORD bufferLength, LPDWORD index);
TARNWIN_API BOOL InternetQueryDataAvailable(HINTERNET request, LPDWORD available, DWORD flags,
                                            DWORD_PTR context);
TARNWIN_API BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read);
// The answer of the control API's dialog handler, ERROR_CANCELLED without
// one, ERROR_INVALID_HANDLE for a handle that is not an open request.
TARNWIN_API DWORD InternetErrorDlg(HWND window, HINTERNET request, DWORD error, DWORD flags,
                                   LPVOID* data);
TARNWIN_API BOOL InternetCloseHandle(HINTERNET handle);

}  // namespace tarnwin
