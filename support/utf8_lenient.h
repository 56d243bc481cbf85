#pragma once
// The lenient UTF-8 reading every text from outside goes through: the
// support layer's log and error texts, and the JNI bridge's answers from
// the outside signing library. Standalone (no state, no other header of
// ours), so that the bridge, which carries no support layer, shares it.
#include <cstddef>
#include <cstdint>

// Decodes `bytes` bytes of UTF-8 into UTF-16 units handed to `put`; every
// byte that does not start a well-formed sequence (overlong forms,
// surrogates and values above U+10FFFF included) becomes U+FFFD. For texts
// from outside that must never be lost whole, such as the OpenSSL error
// dump, whose data strings may carry a file name or certificate bytes.
template <class Put>
void Utf8ToUtf16Lenient(const char* text, size_t bytes, Put&& put)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < bytes) {
        unsigned c = s[i];
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else {
            size_t need = c >= 0xF5 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
            uint32_t value = need == 3 ? (c & 0x07u) : need == 2 ? (c & 0x0Fu) : (c & 0x1Fu);
            bool good = need > 0;
            for (size_t k = 1; good && k <= need; ++k) {
                if (i + k >= bytes || (s[i + k] & 0xC0) != 0x80)
                    good = false;
                else
                    value = (value << 6) | (s[i + k] & 0x3Fu);
            }
            if (good) {
                bool overlong = (need == 2 && value < 0x800) || (need == 3 && value < 0x10000);
                bool surrogate = value >= 0xD800 && value <= 0xDFFF;
                if (!overlong && !surrogate && value <= 0x10FFFF) {
                    cp = value;
                    len = need + 1;
                }
            }
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (cp >> 10)));
            put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            put(static_cast<char16_t>(cp));
        }
        i += len;
    }
}
