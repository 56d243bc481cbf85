#include "common/printers.h"

#include <cstdint>
#include <cstdio>

namespace tarntest {

namespace {

void PutUtf8(std::string& out, std::uint32_t cp)
{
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

bool IsHigh(char16_t u)
{
    return u >= 0xD800 && u < 0xDC00;
}

bool IsLow(char16_t u)
{
    return u >= 0xDC00 && u < 0xE000;
}

std::string Utf8Of(const char16_t* p, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (IsHigh(u) && i + 1 < n && IsLow(p[i + 1])) {
            PutUtf8(out, 0x10000 + ((std::uint32_t(u) - 0xD800) << 10) + (p[i + 1] - 0xDC00u));
            ++i;
        } else if (IsHigh(u) || IsLow(u)) {
            PutUtf8(out, 0xFFFD);
        } else {
            PutUtf8(out, u);
        }
    }
    return out;
}

void PrintQuoted(const std::string& utf8, std::ostream* os)
{
    *os << '"';
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            *os << '\\' << c;
        } else if (b < 0x20 || b == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", b);
            *os << esc;
        } else {
            *os << c;
        }
    }
    *os << '"';
}

}  // namespace

std::string ToUtf8(const char16_t* text)
{
    return text ? Utf8Of(text, std::char_traits<char16_t>::length(text)) : std::string();
}

std::string ToUtf8(const std::u16string& text)
{
    return Utf8Of(text.data(), text.size());
}

std::u16string ToUtf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = b;
        size_t extra = 0;
        if (b >= 0xF0) {
            cp = b & 0x07u;
            extra = 3;
        } else if (b >= 0xE0) {
            cp = b & 0x0Fu;
            extra = 2;
        } else if (b >= 0xC0) {
            cp = b & 0x1Fu;
            extra = 1;
        }
        for (size_t k = 1; k <= extra && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        i += extra + 1;
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

}  // namespace tarntest

namespace tarnstd {

void PrintTo(const TarnString& s, std::ostream* os)
{
    tarntest::PrintQuoted(s.c_str() ? std::string(s.c_str()) : std::string(), os);
}

void PrintTo(const TarnStringW& s, std::ostream* os)
{
    if (!s.c_str()) {
        *os << "(absent)";
        return;
    }
    *os << 'u';
    tarntest::PrintQuoted(tarntest::ToUtf8(s.c_str()), os);
}

}  // namespace tarnstd
