#pragma once
// Helpers of the client libraries' HTTP transports (clientkit/HttpClient.ipp,
// HttpTransport.ipp, CurlHttpClient.ipp): URLs fit for a log, credentials in
// cleansed buffers, and the libcurl handles and sinks that release
// themselves on every path.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "clientkit/reply_body.h"
#include "support/logger.h"
#include "support/secret_buffer.h"
#include "support/tarn_util.h"
#include "support/text.h"

namespace clientkit {

// The longest body a transport accepts for one exchange is each library's
// kMaxReplyBytes; this is the 32-bit count the pointer Post takes.
constexpr size_t kMaxPostBytes = UINT32_MAX;

// `url` without the user name and password of its authority
// (RFC 3986 section 3.2.1: "scheme://user:password@host/..."), for log lines.
// A text without "://" is returned whole; a null url gives the empty text.
inline std::u16string UrlForLog(const char16_t* url)
{
    std::u16string text = url ? url : u"";
    const size_t scheme = text.find(u"://");
    if (scheme == std::u16string::npos)
        return text;
    const size_t start = scheme + 3;
    size_t end = text.find_first_of(u"/?#", start);
    if (end == std::u16string::npos)
        end = text.size();
    // The last "@" ends the userinfo: a password may hold an unescaped "@".
    const size_t at = text.rfind(u'@', end == 0 ? 0 : end - 1);
    if (at != std::u16string::npos && at >= start && at < end)
        text.erase(start, at + 1 - start);
    return text;
}

// Longest line the logger writes (1024 units with the terminator).
constexpr size_t kLogLineUnits = 1023;

// Remote text for a log line: `bytes` bytes read as UTF-8 (invalid bytes
// become U+FFFD), with the C0 and C1 controls and DEL escaped ("\n", "\r",
// "\t", "\xNN"), so a server cannot start log lines of its own or drive a
// terminal. At most `maxUnits` units: a longer text is cut before a whole
// character or escape and ends in "... (<bytes> bytes)". Only as many bytes
// are read as can show, so a large body costs no more than a small one.
inline std::u16string EscapeForLog(const unsigned char* data, size_t bytes, size_t maxUnits)
{
    // Every shown unit takes at most three bytes of UTF-8.
    const size_t readable = maxUnits > (SIZE_MAX - 4) / 3 ? bytes : 3 * maxUnits + 4;
    const size_t taken = bytes < readable ? bytes : readable;
    std::u16string units;
    Utf8ToUtf16Lenient(reinterpret_cast<const char*>(data), data ? taken : 0,
                       [&](char16_t c) { units.push_back(c); });

    static const char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string out;
    std::u16string piece;
    const std::u16string marker =
        u"... (" + StringToWide(std::to_string(bytes), "UTF-8") + u" bytes)";
    size_t lastFit = 0;  // length of `out` when the marker would still fit after it
    bool cut = taken < bytes;
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        piece.clear();
        if (c == u'\n') {
            piece = u"\\n";
        } else if (c == u'\r') {
            piece = u"\\r";
        } else if (c == u'\t') {
            piece = u"\\t";
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            piece = u"\\x";
            piece += kHex[c >> 4];
            piece += kHex[c & 0xF];
        } else {
            piece += c;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size())
                piece += units[++i];
        }
        if (out.size() + piece.size() > maxUnits) {
            cut = true;
            break;
        }
        out += piece;
        if (out.size() + marker.size() <= maxUnits)
            lastFit = out.size();
    }
    if (!cut)
        return out;
    if (marker.size() > maxUnits)
        return std::u16string();
    out.resize(lastFit);
    return out + marker;
}

// The Error line of a refused reply's body: "HTTP body: " and the body as
// EscapeForLog gives it, sized to the logger's longest line (a longer one
// would be written as "Message too long." alone). The body is read with its
// known length: it may hold zero bytes and has no terminator.
inline std::u16string BodyLine(const unsigned char* data, size_t bytes)
{
    static const char16_t kPrefix[] = u"HTTP body: ";
    const size_t prefixUnits = sizeof kPrefix / sizeof kPrefix[0] - 1;
    return kPrefix + EscapeForLog(data, bytes, kLogLineUnits - prefixUnits);
}

// Overwrites the text of a password string before its storage is released
// or replaced (StlStringW and TarnStringW free without cleansing).
template <class StringW>
void CleanseText(StringW& text)
{
    const char16_t* units = text.c_str();
    if (units)
        OPENSSL_cleanse(const_cast<char16_t*>(units), text.length() * sizeof(char16_t));
}

// Appends `text` as UTF-8 to `out` (which has room: 3 bytes per unit).
// False for a text that is not well-formed UTF-16 (a lone surrogate).
inline bool AppendUtf8(const char16_t* text, SecretBuffer& out)
{
    size_t n = out.size();
    char* p = out.data();
    for (size_t i = 0; text && text[i]; ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            const uint32_t low = text[i + 1];
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (n + 4 > out.capacity())
            return false;
        if (c < 0x80) {
            p[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            p[n++] = static_cast<char>(0xC0 | (c >> 6));
            p[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            p[n++] = static_cast<char>(0xE0 | (c >> 12));
            p[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            p[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            p[n++] = static_cast<char>(0xF0 | (c >> 18));
            p[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            p[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            p[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.SetSize(n);
    return true;
}

inline size_t UnitCount(const char16_t* text)
{
    size_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

// "Authorization: Basic " + Base64(UTF-8 user ":" UTF-8 password) (RFC 7617),
// built and kept in cleansed buffers only. False for text that is not
// well-formed UTF-16 or an encoder failure; `line` is then empty.
inline bool BasicAuthorizationLine(const char16_t* user, const char16_t* password,
                                   SecretBuffer& line)
{
    SecretBuffer pair(3 * (UnitCount(user) + UnitCount(password)) + 8);
    if (!AppendUtf8(user, pair))
        return false;
    pair.data()[pair.size()] = ':';
    pair.SetSize(pair.size() + 1);
    if (!AppendUtf8(password, pair))
        return false;
    char* encoded = TARN_Base64Encode(reinterpret_cast<const unsigned char*>(pair.c_str()),
                                      static_cast<int64_t>(pair.size()), 0, nullptr);
    if (!encoded)
        return false;
    static const char kPrefix[] = "Authorization: Basic ";
    const size_t encodedLength = strlen(encoded);
    SecretBuffer text(sizeof kPrefix + encodedLength);
    memcpy(text.data(), kPrefix, sizeof kPrefix - 1);
    memcpy(text.data() + sizeof kPrefix - 1, encoded, encodedLength);
    text.SetSize(sizeof kPrefix - 1 + encodedLength);
    OPENSSL_cleanse(encoded, encodedLength);
    free(encoded);
    line = std::move(text);
    return true;
}

// Sets one libcurl option; true when libcurl took it. The value must have
// the type the option documents (long, curl_off_t, a pointer).
template <class T>
bool SetCurlOption(CURL* curl, CURLoption option, T value)
{
    return curl_easy_setopt(curl, option, value) == CURLE_OK;
}

// A header line libcurl may send as it stands: not empty, and no CR or LF
// that would end the line early and start another header.
inline bool IsSafeHeaderLine(const std::string& line)
{
    return !line.empty() && line.find_first_of("\r\n") == std::string::npos;
}

// A stack that lends certificates to OpenSSL without owning them.
struct X509StackViewFree
{
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_free(s); }
};
using X509StackViewPtr = std::unique_ptr<STACK_OF(X509), X509StackViewFree>;

struct CurlEasyFree
{
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyFree>;

// A request's header list. libcurl copies each line into its own node; the
// nodes are cleansed before they are freed, since one may carry
// credentials.
class CurlHeaderList
{
public:
    CurlHeaderList() = default;
    ~CurlHeaderList()
    {
        for (curl_slist* node = m_pHead; node; node = node->next)
            if (node->data)
                OPENSSL_cleanse(node->data, strlen(node->data));
        curl_slist_free_all(m_pHead);
    }
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    // False when libcurl could not append; the list stays as it was.
    bool Append(const char* line)
    {
        curl_slist* head = curl_slist_append(m_pHead, line);
        if (!head)
            return false;
        m_pHead = head;
        return true;
    }
    curl_slist* Head() const { return m_pHead; }
    // For a member that appends itself (mirvan's AddHttpHeader).
    void Adopt(curl_slist* head) { m_pHead = head; }

private:
    curl_slist* m_pHead = nullptr;
};

// Where the write callback puts one reply body, under the library's bound.
// The callback never lets an exception through libcurl's C frames: a
// failure makes libcurl stop (CURLE_WRITE_ERROR) and is told here.
struct CurlSink
{
    std::vector<unsigned char> body;
    size_t limit = 0;          // the library's kMaxReplyBytes
    bool tooLarge = false;     // the reply passed the limit
    bool outOfMemory = false;  // the body could not grow

    size_t Take(const char* data, size_t size, size_t count) noexcept
    {
        if (count != 0 && size > SIZE_MAX / count) {
            tooLarge = true;
            return 0;
        }
        const size_t n = size * count;
        try {
            if (!AppendWithin(body, data, n, limit)) {
                tooLarge = true;
                return 0;  // anything other than n stops the transfer
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
            return 0;
        }
        return n;
    }
};

// A time-out of 0 would let a silent server hold the caller for ever: every
// network wait is bounded, by 180 s when nobody chose a bound.
constexpr long kCurlUnsetTimeoutSeconds = 180;
// libcurl refuses time-outs above INT_MAX milliseconds.
constexpr long long kCurlMaxTimeoutSeconds = INT_MAX / 1000;

// A caller's time-out (signed or unsigned seconds) that libcurl can take.
template <class Seconds>
bool CurlTimeoutInRange(Seconds seconds)
{
    return static_cast<long long>(seconds) >= 0 &&
           static_cast<unsigned long long>(seconds) <= kCurlMaxTimeoutSeconds;
}

// What one libcurl exchange needs besides its URL, headers and body.
struct CurlExchange
{
    char* errorBuffer = nullptr;  // CURL_ERROR_SIZE bytes, alive until the transfer ends
    long connectTimeout = 0;      // seconds, CurlTimeoutInRange; 0: the whole-transfer bound only
    long timeout = 0;             // seconds, CurlTimeoutInRange; 0: kCurlUnsetTimeoutSeconds
    curl_write_callback write = nullptr;
    void* writeData = nullptr;
    curl_off_t maxBytes = 0;  // the reply's bound, also enforced by `write`
    // Builds each connection's trust store: libcurl's own CA options are
    // switched off below.
    curl_ssl_ctx_callback sslContext = nullptr;
    void* sslContextData = nullptr;
    // Redirects followed (at most maxRedirects) or handed back as replies.
    bool followRedirects = false;
    long maxRedirects = 0;
    bool httpsUrl = false;  // the URL is https: a redirect must stay on https
};

// Sets the options every libcurl exchange of the libraries has, whoever
// asks: bounded waits and body, no proxy, no signals, http and https only,
// verified TLS on a store of our own. False when libcurl refused one.
//
// libcurl 7.88 facts this relies on: CURLOPT_PROXY "" switches off the
// proxy variables of the environment; CURLOPT_MAXFILESIZE stops only
// replies that announce their size, so the write function bounds the rest;
// the SSL_CTX of each connection is new, and the SSL-context callback runs
// on it after libcurl's own set-up and before the handshake.
inline bool SetCurlExchangeOptions(CURL* curl, const CurlExchange& exchange)
{
    const long timeout = exchange.timeout == 0 ? kCurlUnsetTimeoutSeconds : exchange.timeout;
    const bool set = SetCurlOption(curl, CURLOPT_ERRORBUFFER, exchange.errorBuffer) &&
                     SetCurlOption(curl, CURLOPT_CONNECTTIMEOUT, exchange.connectTimeout) &&
                     SetCurlOption(curl, CURLOPT_TIMEOUT, timeout) &&
                     SetCurlOption(curl, CURLOPT_WRITEFUNCTION, exchange.write) &&
                     SetCurlOption(curl, CURLOPT_WRITEDATA, exchange.writeData) &&
                     SetCurlOption(curl, CURLOPT_MAXFILESIZE_LARGE, exchange.maxBytes) &&
                     // Chain and host name always; an IP literal is matched against the
                     // certificate's iPAddress entries only.
                     SetCurlOption(curl, CURLOPT_SSL_VERIFYPEER, 1L) &&
                     SetCurlOption(curl, CURLOPT_SSL_VERIFYHOST, 2L) &&
                     // The trust store is built in the SSL-context callback (the system
                     // store read without the SSL_CERT_* variables, then the caller's
                     // CAs), the same for every HTTPS path of the libraries; libcurl's
                     // cache would share one connection's store with later ones.
                     SetCurlOption(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr)) &&
                     SetCurlOption(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr)) &&
                     SetCurlOption(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L) &&
                     SetCurlOption(curl, CURLOPT_SSL_CTX_FUNCTION, exchange.sslContext) &&
                     SetCurlOption(curl, CURLOPT_SSL_CTX_DATA, exchange.sslContextData) &&
                     // No proxy, whatever ALL_PROXY, http_proxy or https_proxy say.
                     SetCurlOption(curl, CURLOPT_PROXY, "") &&
                     // No SIGALRM for name resolution in a host's process.
                     SetCurlOption(curl, CURLOPT_NOSIGNAL, 1L) &&
                     // file://, ftp:// (whose 226 would pass as a 2xx), scp://, ldap://
                     // ... never reach the network or the disk, also not as a
                     // redirect's target.
                     SetCurlOption(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (exchange.followRedirects)
        // An https request never follows a redirect to plain http.
        return set && SetCurlOption(curl, CURLOPT_FOLLOWLOCATION, 1L) &&
               SetCurlOption(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                             exchange.httpsUrl ? "https" : "http,https") &&
               SetCurlOption(curl, CURLOPT_MAXREDIRS, exchange.maxRedirects);
    return set && SetCurlOption(curl, CURLOPT_FOLLOWLOCATION, 0L) &&
           SetCurlOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
}

// True for a URL whose scheme is https, in any case.
inline bool IsHttpsUrl(const std::string& url)
{
    return ToUpperCopy(url.substr(0, 6)) == "HTTPS:";
}

// An Error line when the logger has that level on.
inline void LogErrorLine(Logger* logger, const char16_t* text)
{
    if (logger && logger->IsErrorEnabled())
        logger->Error(text);
}

// The failure path of the transports: the Error line (when enabled), the
// OpenSSL error queue cleared (libcurl's OpenSSL backend leaves its
// reasons there), the library's exception.
template <class Traits>
[[noreturn]] void FailHttp(Logger* logger, const char16_t* line, int code,
                           const char16_t* detail = nullptr)
{
    LogErrorLine(logger, line);
    ERR_clear_error();
    Traits::Throw(code, detail);
}

}  // namespace clientkit
