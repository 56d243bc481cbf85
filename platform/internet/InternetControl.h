#pragma once
// How a host or a test drives the WinHTTP and WinINet stand-ins: the
// settings Windows keeps in the system (the default and preconfigured
// proxies), bounds, the answer of WinINet's dialogs (there is no desktop),
// fault injection, and what each send did on the wire.
//
// Every call is thread-safe. The settings start empty: no default or
// preconfigured proxy, no time-out ceiling, a 64 MiB bound on a reply
// body, no dialog handler (InternetErrorDlg then answers ERROR_CANCELLED).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <tarnwin/tarnwin_export.h>

namespace tarnwin::control {

// One request as it went on the wire: its request line and its header
// lines, with Authorization and Proxy-Authorization reduced to their scheme
// ("Authorization: Basic").
struct SentRequest
{
    std::string line;
    std::vector<std::string> headers;
};

// What one send (WinHttpSendRequest, HttpSendRequestW) did.
struct ExchangeRecord
{
    std::string api;          // "WinHTTP" or "WinINet"
    std::string method;       // as the request asked for it
    std::string url;          // scheme, host, port and target; never a user name or password
    std::string httpVersion;  // "HTTP/1.0" or "HTTP/1.1"
    std::string proxy;        // "host:port", empty for a direct connection
    std::vector<SentRequest> requests;  // in order: CONNECT, authentication rounds, redirects
    size_t bodyLength = 0;              // of the request
    bool certificateAsked = false;      // the server sent a CertificateRequest
    bool certificateGiven = false;      // and got a certificate with its key
    int verifyError = 0;                // the first X509_V_ERR_* of the server's chain, or 0
    uint32_t tlsError = 0;              // the Windows code of a TLS failure, or 0
    long status = 0;                    // of the final reply, 0 when none arrived
    int curlResult = 0;                 // of the last libcurl transfer
    uint32_t error = 0;  // what the send reported, or what the reads will report; 0: none
    int redirects = 0;   // followed
};

// Answers InternetErrorDlg: called with the window, the request handle,
// the error and the flags, on the calling thread and without any lock held,
// so it may call InternetSetOptionW on the request as a user typing
// credentials would. Its result is InternetErrorDlg's.
using ErrorDialogHandler =
    std::function<uint32_t(void* window, void* request, uint32_t error, uint32_t flags)>;

// The proxy of WINHTTP_ACCESS_TYPE_DEFAULT_PROXY and of
// INTERNET_OPEN_TYPE_PRECONFIG, in the named-proxy form
// "[scheme=][http://]host[:port]" (";" between entries); null or empty:
// none.
TARNWIN_API void SetWinHttpDefaultProxy(const char16_t* proxy);
TARNWIN_API void SetWinInetPreconfigProxy(const char16_t* proxy);
// Every time-out a caller sets is cut to this many milliseconds; 0: no
// ceiling.
TARNWIN_API void SetTimeoutCeiling(uint32_t milliseconds);
// The longest reply body a send accepts (more: the reads fail with 12184);
// 0 restores the 64 MiB default.
TARNWIN_API void SetMaxBodyBytes(size_t bytes);
// Null (an empty function) removes the handler.
TARNWIN_API void SetInternetErrorDlgHandler(ErrorDialogHandler handler);
// The next call of the function named `function` ("HttpOpenRequestW",
// "WinHttpOpen", ...) fails with `error` and does nothing else.
TARNWIN_API void FailNextCall(const char* function, uint32_t error);

TARNWIN_API std::vector<ExchangeRecord> Exchanges();
TARNWIN_API void ClearExchanges();
// WinHTTP and WinINet handles open now.
TARNWIN_API size_t LiveInternetHandles();
// Every setting back to its start value, the handler and pending faults
// removed, the records cleared. Open handles stay valid.
TARNWIN_API void ResetInternet();

}  // namespace tarnwin::control
