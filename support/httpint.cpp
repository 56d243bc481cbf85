#include "support/httpint.h"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "platform/sockets/socket_layer.h"
#include "support/secret_buffer.h"
#include "support/tarn_util.h"

namespace {

constexpr long long kDefaultWaitMs = 180 * 1000;
// Long enough for the largest CRL over a slow line; a server that trickles
// a byte per wait is ended by it.
constexpr long long kDefaultExchangeLimitMs = 10 * 60 * 1000;

// This library's copy of the layer's settings.
struct HttpLayerState
{
    std::mutex lock;
    std::string from = TARN_HTTP_FROM_DEFAULT;
    long long defaultWaitMs = kDefaultWaitMs;
    long long exchangeLimitMs = kDefaultExchangeLimitMs;
    size_t maxResponseBytes = TARN_HTTP_MAX_RESPONSE_DEFAULT;
};

HttpLayerState& LayerState()
{
    static HttpLayerState state;
    return state;
}

// A header field value (RFC 9110 section 5.5): visible characters, blanks
// and tabs; CR, LF and the other control bytes could end the line early.
bool IsFieldValue(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if ((*p < 0x20 && *p != '\t') || *p == 0x7F)
            return false;
    }
    return true;
}

bool IsSet(const char* text)
{
    return text && *text;
}

const char* MethodName(int method)
{
    static const char* const kNames[] = {"GET",     "GET",   "HEAD", "POST",
                                         "OPTIONS", "TRACE", "PUT",  "DELETE"};
    return method >= 0 && method <= TARN_HTTP_DELETE ? kNames[method] : nullptr;
}

const char* VersionText(int version)
{
    switch (version) {
    case 0:
    case TARN_HTTP_VERSION_1_0:
        return "HTTP/1.0";
    case TARN_HTTP_VERSION_1_1:
        return "HTTP/1.1";
    default:
        return nullptr;
    }
}

size_t Length(const char* text)
{
    return text ? strlen(text) : 0;
}

// Room for the whole request text before the body: every field at most
// twice (host), the Base64 of the credentials, and the fixed words.
size_t HeaderBound(const TARN_HTTP_Request& r, const char* userAgent, const char* from)
{
    size_t credentials = Length(r.proxyUser) + Length(r.proxyPassword) + 1;
    return 512 + 2 * Length(r.host) + Length(r.path) + Length(userAgent) + Length(from) +
           Length(r.ifModifiedSince) + (credentials + 2) / 3 * 4 + Length(r.contentType) +
           Length(r.charset) + Length(r.contentEncoding) + Length(r.extraHeaders);
}

bool ParsePort(const char* text, uint16_t* port)
{
    unsigned long value = 0;
    if (!text || !*text)
        return false;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9' || p - text >= 5)
            return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

char* CopyPiece(const char* begin, const char* end)
{
    if (end <= begin)
        return nullptr;
    size_t n = static_cast<size_t>(end - begin);
    char* copy = static_cast<char*>(malloc(n + 1));
    if (!copy)
        abort();  // the layer's allocation policy
    memcpy(copy, begin, n);
    copy[n] = 0;
    return copy;
}

bool AppendText(TextBuffer* buffer, const char* text)
{
    return TextBuffer_Append(buffer, text, -1) == 0;
}

// The request line and header lines; false when the buffer refused them.
bool AppendHeaderLines(int https, const TARN_HTTP_Request& r, int bodyLength, const char* userAgent,
                       const char* from, TextBuffer* buffer)
{
    bool ok = AppendText(buffer, MethodName(r.method)) && AppendText(buffer, " ");
    if (ok && r.proxyHost)
        ok = TextBuffer_Printf(buffer, "%s://%s:%u", https ? "https" : "http", r.host,
                               static_cast<unsigned>(r.port)) >= 0;
    ok = ok && AppendText(buffer, IsSet(r.path) ? r.path : "/") && AppendText(buffer, " ") &&
         AppendText(buffer, VersionText(r.version)) && AppendText(buffer, "\r\n");
    // RFC 9112 section 3.2: every HTTP/1.1 request carries Host, also the
    // absolute form sent to a proxy. HTTP/1.0 has no such rule, but a server
    // with name-based virtual hosts answers a request without Host from its
    // default site, so it goes on every request; there it names the host as
    // RFC 7230 section 5.4 has it, the port left out when it is the scheme's.
    if (ok && (r.version == TARN_HTTP_VERSION_1_1 || r.port != (https ? 443 : 80)))
        ok = TextBuffer_Printf(buffer, "Host: %s:%u\r\n", r.host, static_cast<unsigned>(r.port)) >=
             0;
    else if (ok)
        ok = TextBuffer_Printf(buffer, "Host: %s\r\n", r.host) >= 0;
    if (ok && IsSet(from))
        ok = TextBuffer_Printf(buffer, "From: %s\r\n", from) >= 0;
    ok = ok && TextBuffer_Printf(buffer, "User-Agent: %s\r\n", userAgent) >= 0;
    if (ok && r.ifModifiedSince)
        ok = TextBuffer_Printf(buffer, "If-Modified-Since: %s\r\n", r.ifModifiedSince) >= 0;
    if (ok && r.proxyHost && !https && HasProxyCredentials(r))
        ok = AppendProxyAuthorization(r, buffer) == 0;
    if (ok && bodyLength > 0) {
        ok = TextBuffer_Printf(buffer, "Content-Type: %s",
                               r.contentType ? r.contentType : "application/octet-stream") >= 0;
        if (ok && r.contentType && IsSet(r.charset))
            ok = TextBuffer_Printf(buffer, ";Charset=%s", r.charset) >= 0;
        ok = ok && AppendText(buffer, "\r\n");
    }
    if (ok && IsSet(r.contentEncoding))
        ok = TextBuffer_Printf(buffer, "Content-Encoding: %s\r\n", r.contentEncoding) >= 0;
    if (ok && bodyLength > 0)
        ok = TextBuffer_Printf(buffer, "Content-Length: %d\r\n", bodyLength) >= 0;
    if (ok && IsSet(r.extraHeaders)) {
        size_t n = strlen(r.extraHeaders);
        ok = AppendText(buffer, r.extraHeaders);
        if (ok && (n < 2 || strcmp(r.extraHeaders + n - 2, "\r\n") != 0))
            ok = AppendText(buffer, "\r\n");
    }
    return ok;
}

bool IsRequestSafe(const TARN_HTTP_Request& r)
{
    // The request line: a blank or a line end in these would split it.
    if (!IsSet(r.host) || !IsPlainToken(r.host) || (r.path && !IsPlainToken(r.path)) ||
        (r.url && !IsPlainToken(r.url)))
        return false;
    for (const char* value : {r.contentType, r.charset, r.contentEncoding}) {
        if (value && !IsFieldValue(value))
            return false;
    }
    if (r.ifModifiedSince && !HTTPDate_Is(r.ifModifiedSince))
        return false;
    return !r.extraHeaders || AreHeaderLines(r.extraHeaders);
}

}  // namespace

// --- settings ------------------------------------------------------------------

HttpSettings HttpSettingsSnapshot()
{
    HttpLayerState& s = LayerState();
    std::lock_guard<std::mutex> guard(s.lock);
    return HttpSettings{s.from, s.defaultWaitMs, s.exchangeLimitMs, s.maxResponseBytes};
}

int TARN_HTTP_SetFrom(const char* address)
{
    if (!address || !IsFieldValue(address))
        return -1;
    HttpLayerState& s = LayerState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.from = address;
    return 0;
}

int TARN_HTTP_SetDefaultWait(long long milliseconds)
{
    if (milliseconds <= 0)
        return -1;
    HttpLayerState& s = LayerState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.defaultWaitMs = milliseconds;
    return 0;
}

int TARN_HTTP_SetExchangeLimit(long long milliseconds)
{
    if (milliseconds <= 0)
        return -1;
    HttpLayerState& s = LayerState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.exchangeLimitMs = milliseconds;
    return 0;
}

int TARN_HTTP_SetMaxResponseSize(size_t bytes)
{
    if (bytes == 0 || bytes > static_cast<size_t>(INT_MAX))
        return -1;
    HttpLayerState& s = LayerState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.maxResponseBytes = bytes;
    return 0;
}

void TARN_HTTP_ResetSettings()
{
    HttpLayerState& s = LayerState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.from = TARN_HTTP_FROM_DEFAULT;
    s.defaultWaitMs = kDefaultWaitMs;
    s.exchangeLimitMs = kDefaultExchangeLimitMs;
    s.maxResponseBytes = TARN_HTTP_MAX_RESPONSE_DEFAULT;
}

ResponseTracker TrackerFor(const TARN_HTTP_Request& record, const HttpSettings& settings)
{
    const bool head = record.method == TARN_HTTP_HEAD;
    if (record.maxBody == 0)
        return ResponseTracker(head, settings.maxResponseBytes);
    // Memory outputs count their bytes in an int.
    const size_t most = static_cast<size_t>(INT_MAX) - ResponseTracker::kHeaderMax;
    const size_t body = record.maxBody < most ? record.maxBody : most;
    return ResponseTracker(head, body + ResponseTracker::kHeaderMax, body);
}

// --- time bounds -----------------------------------------------------------------

ExchangeClock::ExchangeClock(int timeoutSeconds, int exchangeSeconds, const HttpSettings& settings)
    : m_waitMs(timeoutSeconds > 0 ? static_cast<long long>(timeoutSeconds) * 1000
                                  : settings.defaultWaitMs),
      m_endMs(SocketNowMs() +
              (exchangeSeconds > 0 &&
                       static_cast<long long>(exchangeSeconds) * 1000 < settings.exchangeLimitMs
                   ? static_cast<long long>(exchangeSeconds) * 1000
                   : settings.exchangeLimitMs))
{}

long long ExchangeClock::NextWaitMs() const
{
    long long left = m_endMs - SocketNowMs();
    if (left <= 0)
        return -1;
    return left < m_waitMs ? left : m_waitMs;
}

int WaitSocket(int fd, short events, const ExchangeClock& clock, short* revents)
{
    long long ms = clock.NextWaitMs();
    if (ms < 0)
        return TARN_HTTP_TIMEOUT;
    int rc = SocketWait(fd, events, ms, revents);
    if (rc == 0)
        return TARN_HTTP_TIMEOUT;
    if (rc < 0) {
        RaiseSocketError(errno, "poll");
        return TARN_HTTP_ERROR;
    }
    return 1;
}

// --- URL and request text -------------------------------------------------------

char* SplitURL(const char* url, int part)
{
    if (!url || part < 1 || part > 3)
        return nullptr;
    // A scheme is only what comes before "://" ahead of any "/", "?" or "#"
    // (a query may hold another URL).
    const char* p = url;
    const char* scheme = strstr(url, "://");
    if (scheme && strcspn(url, "/?#") >= static_cast<size_t>(scheme - url))
        p = scheme + 3;
    const char* authorityEnd = p + strcspn(p, "/?#");
    const char* colon =
        static_cast<const char*>(memchr(p, ':', static_cast<size_t>(authorityEnd - p)));
    if (part == 1)
        return CopyPiece(p, colon ? colon : authorityEnd);
    if (part == 2)
        return colon ? CopyPiece(colon + 1, authorityEnd) : nullptr;
    // RFC 9110 section 4.2.4: the fragment is never sent.
    const char* pathEnd = authorityEnd + strcspn(authorityEnd, "#");
    if (pathEnd == authorityEnd)
        return nullptr;
    if (*authorityEnd != '?')
        return CopyPiece(authorityEnd, pathEnd);
    // "http://h?q" asks for "/?q" (RFC 9112 section 3.2.1).
    char* path = CopyPiece(authorityEnd - 1, pathEnd);
    path[0] = '/';
    return path;
}

int ParseDottedQuad(const char* host, in_addr* address)
{
    if (!host)
        return 0;
    uint32_t value = 0;
    const char* p = host;
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *p++ != '.')
            return 0;
        unsigned part = 0;
        const char* digits = p;
        while (*p >= '0' && *p <= '9') {
            part = part * 10 + static_cast<unsigned>(*p++ - '0');
            if (part > 255)
                return 0;
        }
        if (p == digits || (i == 0 && part == 0))
            return 0;
        value = value << 8 | part;
    }
    if (*p)
        return 0;
    if (address)
        address->s_addr = htonl(value);
    return 1;
}

int IsDottedQuad(const char* host)
{
    return ParseDottedQuad(host, nullptr);
}

bool IsPlainToken(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p <= 0x20 || *p == 0x7F)
            return false;
    }
    return true;
}

bool AreHeaderLines(const char* text)
{
    const char* p = text;
    bool lineStart = true;
    for (; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\r') {
            if (p[1] != '\n' || lineStart)
                return false;  // a bare CR, or an empty line
            ++p;
            lineStart = true;
            continue;
        }
        if (c == '\n' || (c < 0x20 && c != '\t') || c == 0x7F)
            return false;
        lineStart = false;
    }
    return true;
}

bool HasProxyCredentials(const TARN_HTTP_Request& record)
{
    return IsSet(record.proxyUser) && record.proxyPassword;
}

int AppendProxyAuthorization(const TARN_HTTP_Request& record, TextBuffer* buffer)
{
    size_t user = strlen(record.proxyUser);
    size_t password = strlen(record.proxyPassword);
    SecretBuffer pair(user + 1 + password);
    memcpy(pair.data(), record.proxyUser, user);
    pair.data()[user] = ':';
    memcpy(pair.data() + user + 1, record.proxyPassword, password);
    pair.SetSize(user + 1 + password);
    char* encoded = TARN_Base64Encode(reinterpret_cast<const unsigned char*>(pair.c_str()),
                                      static_cast<int64_t>(pair.size()), 0, nullptr);
    if (!encoded)
        return -1;
    size_t n = strlen(encoded);
    int rc = AppendText(buffer, "Proxy-Authorization: Basic ") &&
                     TextBuffer_Append(buffer, encoded, static_cast<long long>(n)) == 0 &&
                     AppendText(buffer, "\r\n")
                 ? 0
                 : -1;
    OPENSSL_cleanse(encoded, n);
    free(encoded);
    return rc;
}

int SetHTTPRequestHeader(int https, const TARN_HTTP_Request* http, int bodyLength,
                         const char* userAgent, const char* from, TextBuffer* buffer)
{
    if (!http || !userAgent || !from || !buffer || bodyLength < 0 || !MethodName(http->method) ||
        !VersionText(http->version) || !IsRequestSafe(*http))
        return 0;
    size_t bound = HeaderBound(*http, userAgent, from);
    if (bound > kTextBufferMax ||
        TextBuffer_Grow(buffer, bound + 2 + static_cast<size_t>(bodyLength)) != 0)
        return 0;
    size_t before = buffer->length;
    if (AppendHeaderLines(https, *http, bodyLength, userAgent, from, buffer))
        return 1;
    OPENSSL_cleanse(buffer->data + before, buffer->length - before);
    buffer->length = before;
    return 0;
}

int PrepareRequest(const TARN_HTTP_Request* http, int https, PreparedRequest& prepared)
{
    prepared.record = *http;
    TARN_HTTP_Request& r = prepared.record;
    if (!r.host && r.url) {
        char* host = SplitURL(r.url, 1);
        char* port = SplitURL(r.url, 2);
        char* path = SplitURL(r.url, 3);
        prepared.host = host ? host : "";
        prepared.path = path ? path : "";
        bool portOk = port ? ParsePort(port, &r.port) : true;
        if (!port)
            r.port = https ? 443 : 80;
        free(host);
        free(port);
        free(path);
        if (!portOk) {
            RaiseHttpError(EINVAL, "URL port is not 1-65535");
            return -1;
        }
        r.host = prepared.host.c_str();
        r.path = prepared.path.empty() ? nullptr : prepared.path.c_str();
    }
    // The client speaks IPv4 only; a bracketed IPv6 literal is refused
    // rather than resolved as a name.
    if (!IsSet(r.host) || r.host[0] == '[' || r.port == 0 || (r.proxyHost && r.proxyPort == 0)) {
        RaiseHttpError(EINVAL, "no host, no port, or an IPv6 address");
        return -1;
    }
    return 0;
}

RequestBuffer::RequestBuffer() : m_pBuffer(TextBuffer_New()) {}

RequestBuffer::~RequestBuffer()
{
    // The text may hold proxy credentials or an Authorization line.
    OPENSSL_cleanse(m_pBuffer->data, m_pBuffer->capacity);
    TextBuffer_Free(m_pBuffer);
}

int BuildRequest(int https, const TARN_HTTP_Request& record, TARN_Param* in, const char* userAgent,
                 const char* from, RequestBuffer& request)
{
    TextBuffer* body = TextBuffer_New();
    bool ok = true;
    if (in) {
        BIO* bio = TARN_Param_BioOpen(in, TARN_PARAM_READ);
        // A caller's BIO is read only when it is a memory or file BIO.
        ok = bio && ((in->flags & TARN_PARAM_KIND_MASK) != TARN_PARAM_BIO ||
                     BIO_method_type(bio) == BIO_TYPE_MEM || BIO_method_type(bio) == BIO_TYPE_FILE);
        char block[16384];
        while (ok) {
            int n = BIO_read(bio, block, sizeof block);
            if (n > 0) {
                ok = TextBuffer_Append(body, block, n) == 0;
                continue;
            }
            ok = n == 0 || BIO_should_retry(bio) || BIO_eof(bio);
            break;
        }
        if (bio && TARN_Param_BioClose(in, TARN_PARAM_READ, bio) != 0)
            ok = false;
    }
    // The body length is the count read, whatever the kind of input, so a
    // body from a stream or a file BIO is sent with its Content-Length too.
    ok = ok && SetHTTPRequestHeader(https, &record, static_cast<int>(body->length), userAgent, from,
                                    request.Get()) == 1;
    ok = ok && AppendText(request.Get(), "\r\n") &&
         TextBuffer_Append(request.Get(), body->data, static_cast<long long>(body->length)) == 0;
    TextBuffer_Free(body);
    if (!ok) {
        RaiseHttpError(EINVAL, "request refused: unreadable body or unsafe field");
        return -1;
    }
    return 0;
}

// --- sockets -------------------------------------------------------------------------

int GetIPAddress(const TARN_HTTP_Request* http, sockaddr_in* address)
{
    if (!http || !address)
        return 0;
    const char* name = http->proxyHost ? http->proxyHost : http->host;
    uint16_t port = http->proxyHost ? http->proxyPort : http->port;
    if (!IsSet(name) || port == 0)
        return 0;
    in_addr found{};
    if (!ParseDottedQuad(name, &found)) {
        int rc = SocketResolveIPv4(name, &found);
        if (rc != 0) {
            ERR_raise_data(ERR_LIB_SYS, EHOSTUNREACH, "cannot resolve %s: %s", name,
                           SocketResolveErrorText(rc).c_str());
            return 0;
        }
    }
    if (found.s_addr == INADDR_NONE)
        return 0;
    memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    address->sin_port = htons(port);
    address->sin_addr = found;
    return 1;
}

int SetSocketConnection(const sockaddr_in* address, int* socket, const ExchangeClock& clock)
{
    *socket = SocketOpen();
    if (*socket < 0) {
        RaiseSocketError(errno, "socket");
        return TARN_HTTP_ERROR;
    }
    int rc = SocketConnectStart(*socket, *address);
    if (rc == 0)
        return TARN_HTTP_OK;
    if (rc > 0) {
        rc = WaitSocket(*socket, POLLOUT, clock, nullptr);
        if (rc != 1)
            return rc;
        if (SocketConnectResult(*socket) == 0)
            return TARN_HTTP_OK;
    }
    RaiseSocketError(errno, "connect");
    return TARN_HTTP_ERROR;
}

int SocketFinish(int* socket)
{
    if (socket && *socket >= 0) {
        SocketClose(*socket);
        *socket = -1;
    }
    return 1;
}

unsigned int GetSocketErrorText(char** text)
{
    int error = errno;
    if (text) {
        std::string message = SocketErrorText(error);
        *text = CopyPiece(message.data(), message.data() + message.size());
    }
    return static_cast<unsigned int>(error);
}

int SendAll(int fd, const char* data, size_t length, const ExchangeClock& clock)
{
    size_t sent = 0;
    while (sent < length) {
        long n = SocketSend(fd, data + sent, length - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n != kSocketWouldBlock) {
            RaiseSocketError(errno, "send");
            return TARN_HTTP_ERROR;
        }
        int rc = WaitSocket(fd, POLLOUT, clock, nullptr);
        if (rc != 1)
            return rc;
    }
    return TARN_HTTP_OK;
}

void RaiseSocketError(int error, const char* what)
{
    ERR_raise_data(ERR_LIB_SYS, error, "%s: %s", what, SocketErrorText(error).c_str());
}

void RaiseHttpError(int error, const char* what)
{
    ERR_raise_data(ERR_LIB_SYS, error, "%s", what);
}
