#pragma once
// Internals of the raw-socket HTTP/HTTPS client, shared by the plain and the
// TLS exchange (and reached by the tests): the line reader and helpers of
// the response functions; the layer's settings, URL splitting, the request
// text, name resolution and the bounded socket steps, and the error entries
// a failure leaves on the OpenSSL queue.
#include <netinet/in.h>
#include <openssl/bio.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "support/http_response_tracker.h"
#include "support/tarn_http.h"
#include "support/text_buffer.h"

// --- lines of a BIO -------------------------------------------------------

// Reads a BIO in blocks and hands it out as pieces of at most 4094 bytes
// that end at an LF where a line ends (the pieces BIO_gets would give,
// NUL bytes included), knowing whether each piece starts a line.
class BioLineReader
{
public:
    static constexpr size_t kPieceMax = 4094;
    explicit BioLineReader(BIO* bio) : m_bio(bio) {}
    // Length of the next piece (> 0), 0 at the end of the data, -1 on a
    // read error.
    int NextPiece(const char** piece, bool* lineStart);
    // The next whole line, LF included when there is one: 1, 0 at the end,
    // -1 on a read error.
    int NextLine(std::string& line);
    // The bytes read from the BIO but not handed out yet.
    std::string_view TakeRest();

private:
    int Fill();

    BIO* m_bio;  // borrowed
    char m_buffer[4096];
    size_t m_begin = 0;
    size_t m_end = 0;
    bool m_lineStart = true;
    bool m_atEnd = false;
};

// --- response parsing internals -----------------------------------------------

// The status code of a status line, read as TARN_HTTP_GetCode reads it.
int HttpStatusOfLine(std::string_view line);
// Offset just past the empty line (CR LF at a line start) that ends a
// header block, or npos.
size_t FindHeaderEnd(std::string_view data);

// Name and value of "name<separator>value": the name without surrounding
// blanks and tabs, the value without them and without trailing CR/LF, and
// without a pair of enclosing double quotes. 1, or 0 (both empty) when there
// is no separator or the name is empty.
int SplitHeaderLine(std::string& name, std::string& value, std::string_view line, int separator);
// The class of the next token of an HTTP date (0 end, 1 too long, 2 word,
// 3 day, 4 long day, 5 month, 10 blank, 11 comma, 12 colon, 13 hyphen, 20-23
// digits: other count, one, two, four; 30 GMT); `token` gets its text.
int HTTPDate_NextToken(const char* text, char* token, int room);
int HTTPDate_IsRFC1123(const char* text);
int HTTPDate_IsRFC850(const char* text);
int HTTPDate_IsAsctime(const char* text);
int HTTPDate_IsAsctime2Digit(const char* text);
int HTTPDate_IsAsctime1Digit(const char* text);

// --- the exchange --------------------------------------------------------------

constexpr const char kHttpUserAgent[] = "TARN_HTTP_Client/13.03";
constexpr const char kHttpsUserAgent[] = "TARN_HTTPS_Client/13.03 OpenSSL/1.0";

// A snapshot of the layer's settings, taken when an exchange starts.
struct HttpSettings
{
    std::string from;
    long long defaultWaitMs;
    long long exchangeLimitMs;
    size_t maxResponseBytes;
};
HttpSettings HttpSettingsSnapshot();

// The tracker of one exchange's response. The record's maxBody, when set,
// bounds the body and takes the place of the layer's maximum response
// size, so a body of exactly that many bytes passes (the header keeps its
// own 64 KiB bound); otherwise the layer's maximum bounds header and body.
ResponseTracker TrackerFor(const TARN_HTTP_Request& record, const HttpSettings& settings);

// --- time bounds ---------------------------------------------------------

// The two bounds of one exchange: each wait, and the whole exchange (the
// layer's limit, or `exchangeSeconds` when that is set and shorter).
class ExchangeClock
{
public:
    ExchangeClock(int timeoutSeconds, int exchangeSeconds, const HttpSettings& settings);
    // Milliseconds the next wait may last; -1 when the exchange is over.
    long long NextWaitMs() const;

private:
    long long m_waitMs;
    long long m_endMs;
};

// Waits for `events` on `fd` within the clock's bounds: 1 ready (with
// `revents`), -3 when a bound expired, -1 on failure (queued).
int WaitSocket(int fd, short events, const ExchangeClock& clock, short* revents);

// --- URL and request text --------------------------------------------------

// The host (`part` 1), port text (2) or path (3, with query, without
// fragment) of "[scheme://]authority[path]": the authority ends at the
// first "/", "?" or "#", and a port is taken only from inside it. A path
// that starts with "?" gets its "/". A new text (free()), or null for an
// empty piece.
char* SplitURL(const char* url, int part);
// "a.b.c.d", four decimal numbers 0-255, the first above 0, leading zeros
// allowed and read as decimal. ParseDottedQuad also gives the address.
int IsDottedQuad(const char* host);
int ParseDottedQuad(const char* host, in_addr* address);
// 1 when the text holds no byte at or below 0x20 and no 0x7F.
bool IsPlainToken(const char* text);
// 1 when extraHeaders are lines joined by CRLF: no bare CR or LF, no empty
// line, no other control byte than tab.
bool AreHeaderLines(const char* text);

// Appends the request line and header lines (each ending in CRLF, without
// the empty line) to `buffer`, after making room for them and `bodyLength`
// more bytes at once, so the text that carries credentials is never moved
// by a later growth. 1, or 0 (nothing appended) for a null argument, an
// unknown method or version, a field that could inject lines, or an
// If-Modified-Since that is not an HTTP date.
int SetHTTPRequestHeader(int https, const TARN_HTTP_Request* http, int bodyLength,
                         const char* userAgent, const char* from, TextBuffer* buffer);

// A request record with host, port and path resolved from its url.
struct PreparedRequest
{
    PreparedRequest() = default;
    PreparedRequest(const PreparedRequest&) = delete;  // record points into the texts
    PreparedRequest& operator=(const PreparedRequest&) = delete;
    TARN_HTTP_Request record{};
    std::string host;
    std::string path;
};
// 0, or -1 for no host, a port that is not 1-65535, or an IPv6 literal.
int PrepareRequest(const TARN_HTTP_Request* http, int https, PreparedRequest& prepared);

// The whole request (header, empty line, body from `in` when given) in one
// buffer that is cleansed when freed. 0 or -1.
class RequestBuffer
{
public:
    RequestBuffer();
    ~RequestBuffer();
    RequestBuffer(const RequestBuffer&) = delete;
    RequestBuffer& operator=(const RequestBuffer&) = delete;
    TextBuffer* Get() { return m_pBuffer; }
    const char* Data() const { return m_pBuffer->data; }
    size_t Size() const { return m_pBuffer->length; }

private:
    TextBuffer* m_pBuffer;  // owned
};
int BuildRequest(int https, const TARN_HTTP_Request& record, TARN_Param* in, const char* userAgent,
                 const char* from, RequestBuffer& request);

// "Proxy-Authorization: Basic ..." is sent only when the user is not empty
// and the password is set: an empty user means the proxy has no
// credentials (callers fill empty texts for them).
bool HasProxyCredentials(const TARN_HTTP_Request& record);
// Appends "Proxy-Authorization: Basic <base64 of user:password>\r\n";
// the intermediate texts are cleansed. 0 or -1.
int AppendProxyAuthorization(const TARN_HTTP_Request& record, TextBuffer* buffer);

// --- sockets -----------------------------------------------------------------

// The IPv4 address of the proxy (proxyHost/proxyPort) or of the server
// (host/port): 1, or 0 (queued) when it cannot be resolved.
int GetIPAddress(const TARN_HTTP_Request* http, sockaddr_in* address);
// A connected non-blocking socket in `socket`: 0, -1 or -3 (connect bounded
// by the clock).
int SetSocketConnection(const sockaddr_in* address, int* socket, const ExchangeClock& clock);
// Closes the socket (once; -1 afterwards). A close error after the exchange
// says nothing on Linux, so the result is always 1.
int SocketFinish(int* socket);
// errno, and a malloc'ed copy of its text in `text` (may be null).
unsigned int GetSocketErrorText(char** text);
// Asks the proxy on the connected `socket` for a tunnel to host:port
// (CONNECT with Host, HTTP/1.0 or with version 2 HTTP/1.1; credentials as
// for a plain proxy) and reads its answer to the end of its header however
// it is split (at most 8 KiB; what follows is dropped): 0 when the proxy
// answered 200, -1 otherwise, -3 when a wait expired.
int SetHTTPSProxyConnection(const TARN_HTTP_Request* http, int socket, const ExchangeClock& clock);
// Sends all of `data`, waiting within the clock: 0, -1 or -3.
int SendAll(int fd, const char* data, size_t length, const ExchangeClock& clock);

// Queues an ERR_LIB_SYS entry with `error` (errno) and a short text.
void RaiseSocketError(int error, const char* what);
// Queues an ERR_LIB_SYS entry for a failure of the exchange itself, with
// the errno value that names it best (EINVAL, EBADMSG, EMSGSIZE, EPROTO).
void RaiseHttpError(int error, const char* what);
