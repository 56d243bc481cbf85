#pragma once
// The raw-socket HTTP/HTTPS client of the procedural layer: one complete
// exchange per call over a plain TCP socket (TARN_HTTP_Connect) or TLS
// (TARN_HTTPS_Connect), directly or through an HTTP proxy (absolute-form
// requests, or a CONNECT tunnel for HTTPS), and the functions that cut a
// response into header and body.
//
// Contract of the two exchanges:
// - Results: 0 success (any HTTP status: the caller reads it from `out`),
//   -1 failure, -2 aborted by the progress callback, -3 time-out.
// - `out` receives the final response exactly as it came (header block,
//   then the body, chunked framing included); interim 1xx responses are
//   left out. After -1, -2 or -3 it may hold a partial response.
// - Every wait (connect, TLS handshake, send, receive) is bounded by the
//   record's `timeout` in seconds, 0 meaning the layer's default (180 s),
//   and the whole exchange by the record's `exchangeTimeout` when it is set
//   and the layer's exchange limit (10 min), whichever ends first. Name
//   resolution is bounded by the system resolver alone (glibc: 5 s per try,
//   2 tries per server). Any expiry gives -3.
// - A response ends at its Content-Length, at the end of its chunked body,
//   after the header for HEAD/204/304, or at the server's close. A reply
//   shorter than its Content-Length, a chunked body without its last chunk,
//   a header block past 64 KiB, a Content-Length that is not a plain decimal
//   (or two different ones), a response past the layer's maximum size or a
//   body past the record's `maxBody` gives -1. A size bound fails as early
//   as it can: an announced Content-Length past it before any body byte is
//   read, a body without length (or chunked) with the block that passes it;
//   the queue then ends with an ERR_LIB_SYS entry with EMSGSIZE, which no
//   other failure leaves.
// - Every request names its host: "Host: host:port" for HTTP/1.1,
//   "Host: host[:port]" for HTTP/1.0 with the port left out when it is the
//   scheme's default (80, HTTPS 443); a CONNECT names host and port.
// - HTTPS always verifies the server's chain (caller CAs beside the system
//   store) and its host name (DNS names and IP literals) and sends SNI for
//   names. A CONNECT answer is read to the end of its header however the
//   proxy splits it; only 200 opens the tunnel.
// - A URL, host or path holding a blank, a control byte or 0x7F, or a
//   header field holding a control byte other than tab (extraHeaders: CRLF
//   between lines only), is refused with -1 before anything is sent. Ports
//   are decimal 1-65535. IPv4 only.
// - The calling thread's OpenSSL error queue is cleared when an exchange
//   starts; the reasons of a failure are left on it (socket failures as
//   ERR_LIB_SYS entries with errno). Nothing is logged, credentials least
//   of all, and request buffers that held them are cleansed.
#include <cstddef>
#include <cstdint>

#include <openssl/pem.h>

#include "support/tarn_param.h"

// Every text is zero-terminated, owned by the caller and only read.
struct TARN_HTTP_Request
{
    const char* host;             // server name or dotted IPv4; null: taken from url
    uint16_t port;                // with host; else from url (80, HTTPS 443)
    const char* path;             // with host; null means "/"
    const char* url;              // used only when host is null
    int timeout;                  // seconds one wait may last; 0: the layer default
    int version;                  // 0/1 HTTP/1.0, 2 HTTP/1.1
    int method;                   // TARN_HTTP_GET ... TARN_HTTP_DELETE (0 is GET)
    const char* ifModifiedSince;  // an HTTP date
    const char* extraHeaders;     // further header lines, CRLF between them
    const char* contentType;      // null: application/octet-stream
    const char* charset;
    const char* contentEncoding;
    const char* proxyHost;  // null: no proxy
    uint16_t proxyPort;
    const char* proxyUser;  // empty counts as not set
    const char* proxyPassword;
    TARN_Param* caCertificates;     // HTTPS: trusted besides the system store
    TARN_Param* clientCertificate;  // HTTPS: used only together with clientKey
    TARN_Param* clientKey;
    pem_password_cb* passwordCallback;  // HTTPS: for an encrypted client key
    void* passwordCallbackData;
    const char* entropySource;  // kept for callers; OpenSSL 3 seeds itself
    // Bounds of this exchange; 0 leaves the layer's alone.
    int exchangeTimeout;  // seconds the whole exchange may last, within the layer's limit
    size_t maxBody;       // bytes of the final response's body, as received, in place of
                          // the layer's maximum response size
};

enum : int
{
    TARN_HTTP_VERSION_1_0 = 1,
    TARN_HTTP_VERSION_1_1 = 2,

    TARN_HTTP_GET = 1,
    TARN_HTTP_HEAD = 2,
    TARN_HTTP_POST = 3,
    TARN_HTTP_OPTIONS = 4,
    TARN_HTTP_TRACE = 5,
    TARN_HTTP_PUT = 6,
    TARN_HTTP_DELETE = 7,

    TARN_HTTP_OK = 0,
    TARN_HTTP_ERROR = -1,
    TARN_HTTP_ABORTED = -2,
    TARN_HTTP_TIMEOUT = -3,
};

// direction 0 while the request is sent (expectedTotal: its size), 1 while
// the response arrives (expectedTotal: 0 while unknown); `done` counts the
// bytes so far. Returning 0 aborts the exchange with -2.
typedef int (*TARN_HTTP_Progress)(int direction, unsigned int expectedTotal, unsigned int done,
                                  void* userData);

int TARN_HTTP_Connect(TARN_Param* out, TARN_Param* in, const TARN_HTTP_Request* http,
                      TARN_HTTP_Progress progress, void* userData);
// `peerCertificate` (optional) receives the server's certificate once the
// handshake has passed, whatever the result (TARN_Param_X509Close,
// external mode: the X509 kind gets the object, others its encoding).
int TARN_HTTPS_Connect(TARN_Param* out, TARN_Param* peerCertificate, TARN_Param* in,
                       const TARN_HTTP_Request* http, TARN_HTTP_Progress progress, void* userData);

// Settings of this library's copy of the layer, read when an exchange
// starts. Defaults: the From address below, 180 s per wait, 10 min per
// exchange, TARN_HTTP_MAX_RESPONSE_DEFAULT bytes per response.
constexpr size_t TARN_HTTP_MAX_RESPONSE_DEFAULT = size_t{64} << 20;
constexpr const char* TARN_HTTP_FROM_DEFAULT = "anonymous@tarn.invalid";

// The "From" address (an RFC 5322 mailbox); an empty text leaves the line
// out. -1 (unchanged) for null or a text with a control byte (CR, LF, ...).
int TARN_HTTP_SetFrom(const char* address);
// Milliseconds one wait may last when the record's timeout is 0, and that
// a whole exchange may last. -1 (unchanged) unless positive.
int TARN_HTTP_SetDefaultWait(long long milliseconds);
int TARN_HTTP_SetExchangeLimit(long long milliseconds);
// Largest response (header and body) an exchange accepts; -1 (unchanged)
// for 0 or more than INT_MAX.
int TARN_HTTP_SetMaxResponseSize(size_t bytes);
// Back to the defaults.
void TARN_HTTP_ResetSettings();

// Response parsing. Lines are read the way BIO_gets gives them (pieces of
// at most 4094 bytes); a piece starts a line only after a piece that ended
// in LF, so a long line is never taken for several.
//
// Header block (without its empty line, plus one zero byte) to `outheader`,
// the rest to `outbody` (either may be null, not both). 0 when the data
// holds the empty line (CR LF at a line start), -2 when it ends before it,
// -1 on an error.
int TARN_HTTP_SplitData(TARN_Param* in, TARN_Param* outheader, TARN_Param* outbody);
// The status code of the first line: the token after its first blank. -1
// for no blank, a failed read or a number outside 0-999 (RFC 9110 section
// 15: a status code is three digits, so a longer number names no status;
// the transports then fail as for a reply without status); 0 for a token
// that does not start with a number.
int TARN_HTTP_GetCode(TARN_Param* inheader);
// The value of the first line named `itemname` (case-insensitive), trimmed
// and unquoted, into `itemvalue` (cleared first): 0, also with an empty
// value when absent; -1 for a null argument, a size of 0 or less, a value
// that does not fit (the buffer stays cleared) or a failed read.
int TARN_HTTP_GetHeaderItem(TARN_Param* inheader, const char* itemname, char* itemvalue,
                            int itemvaluesize);
// 1 when `text` is an HTTP date of RFC 2616 section 3.3.1 (RFC 1123,
// RFC 850 or asctime form, names case-sensitive, GMT only; hours like
// minutes up to 59, days 1-31 in every month), else 0.
int HTTPDate_Is(const char* text);
