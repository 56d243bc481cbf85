#pragma once
// What every example host needs around the libraries: UTF-8 from the
// command line to the libraries' UTF-16 and back for the terminal, and a
// time as UTC text.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace example {

// UTF-8 (as the command line gives it) to UTF-16; an invalid or cut
// sequence's first byte becomes U+FFFD.
inline std::u16string ToUtf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0xFFFD;
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 1) {
            cp = c;
        } else if (n > 1 && i + n <= text.size()) {
            cp = c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        } else {
            n = 1;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += n;
    }
    return out;
}

// The libraries' UTF-16 to UTF-8 for a terminal; an unpaired surrogate
// becomes U+FFFD, null an empty text.
inline std::string ToUtf8(const char16_t* text)
{
    std::string out;
    for (const char16_t* p = text; p && *p; ++p) {
        uint32_t cp = *p;
        if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
            ++p;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Text from outside (a file name, a certificate's name, a library's text or
// log line) as a terminal may show it: a name must not move the cursor,
// recolour the screen, start a line of its own or turn the text after it
// around. Escaped are the C0 controls and DEL ("\n", "\r", "\t", else
// "\xNN"), bytes that are not UTF-8 ("\xNN", one per byte), the C1
// controls and the bidirectional embeddings, overrides and isolates
// (U+202A-U+202E, U+2066-U+2069) as "\uNNNN". Everything else, backslashes
// included, stays, so the library's own "\XX" escapes of names read as
// they did and text escaped once comes through unchanged.
inline std::string Printable(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c == '\t')
                out += "\\t";
            else
                out += std::string("\\x") + kHex[c >> 4] + kHex[c & 0xF];
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // RFC 3629: the shortest form only, no surrogates, up to U+10FFFF.
        const size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                         : c >= 0xE0 && c <= 0xEF ? 3
                         : c >= 0xF0 && c <= 0xF4 ? 4
                                                  : 0;
        uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        bool valid = n != 0 && i + n <= text.size();
        for (size_t k = 1; valid && k < n; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (valid)
            valid = !(n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) &&
                    !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF));
        if (!valid) {
            out += std::string("\\x") + kHex[c >> 4] + kHex[c & 0xF];
            ++i;
            continue;
        }
        if (cp <= 0x9F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))
            out += std::string("\\u") + kHex[cp >> 12] + kHex[(cp >> 8) & 0xF] +
                   kHex[(cp >> 4) & 0xF] + kHex[cp & 0xF];
        else
            out.append(text, i, n);
        i += n;
    }
    return out;
}

// The libraries' UTF-16 text, printable (see above).
inline std::string Printable(const char16_t* text)
{
    return Printable(ToUtf8(text));
}

// Printable text of several lines: each line escaped on its own, the line
// breaks ("\n" or "\r\n") kept and each followed by `indent`.
inline std::string PrintableLines(const std::string& text, const std::string& indent)
{
    std::string out;
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find('\n', at);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        const size_t cut = end > at && text[end - 1] == '\r' ? end - 1 : end;
        out += Printable(text.substr(at, cut - at));
        if (last)
            break;
        out += '\n' + indent;
        at = end + 1;
    }
    return out;
}

// Each "-----BEGIN CERTIFICATE-----" ... "-----END CERTIFICATE-----" block
// of a PEM text (a bundle holds several), markers included, in order; text
// around and between them is skipped, a block without its end is dropped.
inline std::vector<std::string> PemCertificates(const std::string& text)
{
    static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
    static const std::string kEnd = "-----END CERTIFICATE-----";
    std::vector<std::string> blocks;
    for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
        const size_t end = text.find(kEnd, at);
        if (end == std::string::npos)
            break;
        blocks.push_back(text.substr(at, end + kEnd.size() - at));
        at = end + kEnd.size();
    }
    return blocks;
}

// Seconds since 1970 as "YYYY-MM-DD hh:mm:ss UTC".
inline std::string UtcText(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[64] = "";
    if (gmtime_r(&t, &parts))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

}  // namespace example
