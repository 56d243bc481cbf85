#include "fenrow_text.h"

#include "support/utf8_lenient.h"

#include <cstdint>

namespace fenrow {

bool Utf16ToUtf8Strict(const char16_t* text, size_t units, std::string& out)
{
    std::string result;
    result.reserve(units * 3);
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = text[i];
        if (cp == 0)
            return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= units || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (cp < 0x80) {
            result += static_cast<char>(cp);
        } else if (cp < 0x800) {
            result += static_cast<char>(0xC0 | (cp >> 6));
            result += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            result += static_cast<char>(0xE0 | (cp >> 12));
            result += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            result += static_cast<char>(0xF0 | (cp >> 18));
            result += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    out.swap(result);
    return true;
}

std::u16string Utf8ToUtf16Lenient(const char* text, size_t bytes)
{
    std::u16string out;
    out.reserve(bytes);
    ::Utf8ToUtf16Lenient(text, bytes, [&out](char16_t unit) { out += unit; });
    return out;
}

} // namespace fenrow
