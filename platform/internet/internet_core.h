#pragma once
// The one private core behind the WinHTTP and WinINet façades (hidden;
// never exported): handles and their registry, the state a session,
// connection and request accumulate, URL cracking, proxy lists, header
// lines, and the exchange that the engine runs over libcurl.
//
// The façades translate their Windows signatures and constants into these
// calls and set the thread's last error from the DWORD results (0 is
// success).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/certstore/certstore.h"
#include "platform/internet/InternetControl.h"
#include "platform/internet/internet_types.h"

namespace tarnwin::internet {

// The numbers WinHTTP (ERROR_WINHTTP_*) and WinINet (ERROR_INTERNET_*)
// share.
enum : DWORD
{
    kErrTimeout = 12002,
    kErrInternal = 12004,
    kErrInvalidUrl = 12005,
    kErrUnrecognizedScheme = 12006,
    kErrNameNotResolved = 12007,
    kErrInvalidOption = 12009,
    kErrIncorrectHandleState = 12019,
    kErrCannotConnect = 12029,
    kErrConnectionAborted = 12030,
    kErrConnectionReset = 12031,
    kErrResend = 12032,
    kErrCertDateInvalid = 12037,
    kErrCertCnInvalid = 12038,
    kErrHttpsToHttpOnRedirect = 12040,
    kErrClientAuthCertNeeded = 12044,
    kErrInvalidCa = 12045,
    kErrHeaderNotFound = 12150,
    kErrInvalidServerResponse = 12152,
    kErrSecureChannel = 12157,
    kErrSecInvalidCert = 12169,
    kErrSecureFailure = 12175,
    kErrHeaderSizeOverflow = 12182,
    kErrResponseDrainOverflow = 12184,
    kErrClientCertNoPrivateKey = 12185,
};

enum class Api
{
    WinHttp,
    WinInet
};
enum class Kind
{
    Session,
    Connection,
    Request
};

// UTF-8 text that is cleansed before its memory is released (passwords).
class SecretText
{
public:
    SecretText() = default;
    explicit SecretText(std::string text) : m_text(std::move(text)) {}
    SecretText(const SecretText& other) : m_text(other.m_text) {}
    SecretText& operator=(const SecretText& other);
    ~SecretText() { Cleanse(); }
    const std::string& Text() const { return m_text; }

private:
    void Cleanse();
    std::string m_text;
};

// UTF-16 to UTF-8; false for a lone surrogate. `length` units (npos: up to
// the terminator).
bool ToUtf8(const char16_t* text, size_t length, std::string& out);

// One entry of a named-proxy list.
struct ProxyEntry
{
    std::string scheme;  // "http", "https" or empty (every scheme)
    std::string host;
    uint16_t port = 80;
};
// Parses "[scheme=][http://]host[:port]" entries separated by ";" or blanks
// into `out`; false for anything else (another scheme, a path, userinfo, a
// port outside 1-65535). Null or empty text gives an empty list.
bool ParseProxyList(const char16_t* text, std::vector<ProxyEntry>& out);

// Where the parts of a cracked URL lie, in units from its start.
struct CrackedUrl
{
    bool https = false;
    size_t schemeAt = 0, schemeLength = 0;
    size_t hostAt = 0, hostLength = 0;
    size_t userAt = 0, userLength = 0;
    size_t passwordAt = 0, passwordLength = 0;
    size_t pathAt = 0, pathLength = 0;
    size_t extraAt = 0, extraLength = 0;  // "?query#fragment"
    uint16_t port = 0;                    // the default port when none is given
};
// 0, kErrUnrecognizedScheme for a scheme other than http and https, or
// kErrInvalidUrl.
DWORD CrackUrl(const char16_t* url, size_t length, CrackedUrl& out);
// Fills the pointer-mode record from `cracked`; 0 or ERROR_INVALID_PARAMETER.
DWORD FillUrlComponents(const char16_t* url, const CrackedUrl& cracked, INTERNET_SCHEME http,
                        INTERNET_SCHEME https, URL_COMPONENTSW& components);

// Time-outs in ms; unset ones come from the level above.
struct Timeouts
{
    std::optional<DWORD> connect, send, receive;
};

struct Credentials
{
    long curlAuth = 0;  // CURLAUTH_* bits; 0: none
    SecretText user;
    SecretText password;
};

struct Session
{
    Api api = Api::WinHttp;
    std::string agent;
    std::vector<ProxyEntry> proxy;  // empty: direct
    Timeouts timeouts;
};

// WinINet's text options 28/29 (user) and 43/44 (proxy user).
struct TextOptions
{
    std::optional<SecretText> user, password, proxyUser, proxyPassword;
};

struct Connection
{
    std::shared_ptr<Session> session;
    std::string host;
    uint16_t port = 0;  // 0: the scheme's default
    Timeouts timeouts;
    TextOptions options;
};

// A transfer whose reply body is still on the wire (engine.cpp).
struct BodyStream;

struct Reply
{
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<unsigned char> body;     // received, not yet read
    DWORD bodyError = 0;                 // what the reads report once the body is asked for
    std::shared_ptr<BodyStream> stream;  // the rest of the body; null once it ended
    uint64_t record = 0;                 // the send's exchange record
};

struct Request
{
    std::shared_ptr<Connection> connection;
    std::string method;  // "GET" or "POST"
    std::string target;  // path and query, escaped, beginning with "/"
    bool secure = false;
    bool http10 = false;
    std::string accept;  // from the accept types; empty: none
    std::string referrer;
    std::vector<std::string> headers;  // "Name: value"
    Timeouts timeouts;
    TextOptions options;
    Credentials server, proxy;                   // WinHttpSetCredentials
    PCCERT_CONTEXT clientCertificate = nullptr;  // one reference of our own
    bool clientCertificateSet = false;
    DWORD securityFlags = 0;  // stored only: verification is never relaxed
    std::optional<Reply> reply;
    size_t readOffset = 0;
    bool awaitingReceive = false;  // WinHTTP: sent, WinHttpReceiveResponse not yet called
    DWORD pendingReceiveError = 0;
    Request() = default;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request();
};

struct Handle
{
    Api api = Api::WinHttp;
    Kind kind = Kind::Session;
    std::shared_ptr<Session> session;
    std::shared_ptr<Connection> connection;
    std::shared_ptr<Request> request;
};

// The registry of open handles.
HINTERNET Register(std::shared_ptr<Handle> handle);
// The handle, when `h` is open, of `api` and (when given) of `kind`.
std::shared_ptr<Handle> Find(HINTERNET h, Api api, std::optional<Kind> kind = std::nullopt);
bool Unregister(HINTERNET h, Api api);

// 0 when the fault injector has nothing for `function`, else the error to
// fail with (taken: it fires once).
DWORD TakeFault(const char* function);
// The default (WinHTTP) or preconfigured (WinINet) proxy setting.
std::u16string SystemProxy(Api api);
// The ceiling applied to a time-out a caller sets (0 stays 0).
DWORD CeilTimeout(DWORD milliseconds);
// The body bound of SetMaxBodyBytes.
size_t MaxBodyBytes();
control::ErrorDialogHandler DialogHandler();

// Adds "Name: value" lines (CR LF between several) to the request. 0, or
// ERROR_INVALID_PARAMETER for a malformed line, a line with control
// characters, or a header the stand-in frames itself (Host,
// Transfer-Encoding).
DWORD AddHeaderLines(Request& request, const char16_t* lines, size_t length);
// The request target for a path as given to an open-request call (null or
// empty: "/"): UTF-8, with blanks, non-ASCII bytes and the other bytes RFC
// 3986 never allows escaped; a fragment is dropped. False for a lone
// surrogate or a control character.
bool MakeTarget(const char16_t* path, std::string& target);

// One send on `request` with `length` bytes of `data`, following the
// interface's rules; stores the reply in the request (or clears it) and
// keeps an exchange record. Returns 0 or the error of the send; for
// WinHTTP `receiveError` gets what WinHttpReceiveResponse is to report.
DWORD Send(const Handle& handle, const void* data, DWORD length, const char16_t* extraHeaders,
           size_t extraLength, DWORD& receiveError);

// Reply queries. Status: 0 or kErrIncorrectHandleState. Header text: the
// first header named `name` (case-insensitive), as UTF-16 into `buffer` of
// `*bytes` bytes; too small: ERROR_INSUFFICIENT_BUFFER with the size needed
// (terminator included); absent: kErrHeaderNotFound.
DWORD QueryStatus(const Handle& handle, DWORD& status);
DWORD QueryHeader(const Handle& handle, const char* name, void* buffer, DWORD* bytes);
// The challenge schemes (WinHTTP masks) of a 401 (target 0) or 407 (1).
DWORD QueryAuthSchemes(const Handle& handle, DWORD& supported, DWORD& first, DWORD& target);
// At most 64 KiB at a time; 0 at the end; a body failure is reported here.
DWORD DataAvailable(const Handle& handle, DWORD& available);
DWORD ReadBody(const Handle& handle, void* buffer, DWORD size, DWORD& read);

// Sets a client-certificate context (null: none) with a reference of the
// request's own; ERROR_INVALID_PARAMETER for a context that is not live.
DWORD SetClientCertificate(Request& request, const void* context, DWORD size);

}  // namespace tarnwin::internet
