#pragma once
// Rules of the client libraries' raw-socket transport (clientkit/
// TarnHttpClient.ipp) that stand apart from the exchange: the url scheme,
// the proxy address, the Basic credentials, and remote text made fit for a
// log line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <openssl/crypto.h>

#include "clientkit/http_rules.h"
#include "support/secret_buffer.h"
#include "support/tarn_util.h"
#include "support/text.h"

namespace clientkit {

// The Authorization line is formatted into a buffer of this size, zero
// byte included: "Authorization: Basic " (21) and the Base64 of at most
// 750 bytes (1000) fit; one byte more needs four more characters.
constexpr size_t kTarnHeaderBytes = 1024;
// Every wait of an exchange is bounded; this is the bound when the client
// was given none.
constexpr long kTarnDefaultTimeoutSeconds = 180;
// The largest Timeout taken, as for the libcurl transport (libcurl's bound,
// INT_MAX milliseconds): the record carries seconds as an int.
constexpr long kTarnMaxTimeoutSeconds = 2147483;
enum class UrlScheme
{
    kNoSeparator,  // no "://"
    kUnsupported,  // another scheme, or none before "://"
    kHttp,
    kHttps,
};

// The scheme of a url: the text before its first "://", upper-cased by
// ASCII rules only. A locale's towupper would not do: in any UTF-8 locale
// it folds U+017F (long s) to "S", so "http\u017F" would pass for HTTPS.
// `upper` (may be null) receives the upper-cased prefix.
inline UrlScheme SchemeOf(const char16_t* url, std::u16string* upper)
{
    const std::u16string text = url ? url : u"";
    const size_t separator = text.find(u"://");
    if (separator == std::u16string::npos)
        return UrlScheme::kNoSeparator;
    std::u16string prefix = text.substr(0, separator);
    for (char16_t& c : prefix)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    if (upper)
        *upper = prefix;
    if (prefix == u"HTTPS")
        return UrlScheme::kHttps;
    if (prefix == u"HTTP")
        return UrlScheme::kHttp;
    return UrlScheme::kUnsupported;
}

// A url or proxy address for a log line: without the user name and password
// of its authority, also when the text has no "://" ("user:pw@host:3128").
inline std::u16string AddressForLog(const char16_t* address)
{
    std::u16string text = address ? address : u"";
    if (text.find(u"://") != std::u16string::npos)
        return UrlForLog(address);
    const size_t at = text.substr(0, text.find_first_of(u"/?#")).rfind(u'@');
    if (at != std::u16string::npos)
        text.erase(0, at + 1);
    return text;
}

enum class ProxyFault
{
    kNone,
    kForm,  // not scheme://host[:port][/]
    kPort,  // a port that is not a decimal 1-65535
};

// Splits "scheme://host[:port][/]" (UTF-8, scheme already checked) into
// host and port, 443 for https and 80 for http when no port is given. A
// path, query, fragment or userinfo, an empty host, a blank or control
// byte, and a port that is empty, signed, not decimal or outside 1-65535
// (atoi would read "70000" as 4464 in 16 bits and "abc" as 0) are faults.
inline ProxyFault SplitProxyAddress(const std::string& address, bool https, std::string& host,
                                    uint16_t& port)
{
    const size_t separator = address.find("://");
    if (separator == std::string::npos)
        return ProxyFault::kForm;
    std::string rest = address.substr(separator + 3);
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    for (unsigned char c : rest)
        if (c <= 0x20 || c == 0x7F || c == '/' || c == '?' || c == '#' || c == '@')
            return ProxyFault::kForm;
    const size_t colon = rest.find(':');
    if (colon == 0 || rest.empty())
        return ProxyFault::kForm;
    if (colon == std::string::npos) {
        host = rest;
        port = https ? 443 : 80;
        return ProxyFault::kNone;
    }
    const std::string digits = rest.substr(colon + 1);
    if (digits.empty())
        return ProxyFault::kPort;
    unsigned long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return ProxyFault::kPort;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535)
            return ProxyFault::kPort;
    }
    if (value == 0)
        return ProxyFault::kPort;
    host = rest.substr(0, colon);
    port = static_cast<uint16_t>(value);
    return ProxyFault::kNone;
}

// Base64 (one line) of UTF-8 user ":" UTF-8 password (RFC 7617), built in
// cleansed buffers only. False for text that is not well-formed UTF-16 or
// an encoder failure; `base64` is then empty.
inline bool BasicCredentials(const char16_t* user, const char16_t* password, SecretBuffer& base64)
{
    base64 = SecretBuffer(0);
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
    const size_t length = strlen(encoded);
    SecretBuffer text(length);
    text.Assign(encoded, length);
    OPENSSL_cleanse(encoded, length);
    free(encoded);
    base64 = std::move(text);
    return true;
}

}  // namespace clientkit
