#pragma once
// Base64 of the client libraries over the support layer's codec
// (TARN_Base64Encode / TARN_Base64Decode), with the line layouts the
// classes offer and a strict check of text from outside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/tarn_util.h"

namespace clientkit {

// Line layout modes: 0 one line; 1 "\r\n" after every 76 characters; any
// other value "\n" after every 76 characters (none after the last line).
// False when the support layer refuses (null data, empty or oversized
// input).
inline bool EncodeBase64(const unsigned char* data, size_t length, long mode, std::string& text)
{
    if (length > static_cast<uint64_t>(INT64_MAX))
        return false;
    const size_t lineLength = mode == 0 ? 0 : 76;
    const char* separator = mode == 0 ? nullptr : mode == 1 ? "\r\n" : "\n";
    std::unique_ptr<char, decltype(&std::free)> encoded(
        TARN_Base64Encode(data, static_cast<int64_t>(length), lineLength, separator), &std::free);
    if (!encoded)
        return false;
    text = encoded.get();
    return true;
}

// RFC 4648 §3.3: "Implementations MUST reject the encoded data if it
// contains characters outside the base alphabet when interpreting
// base-encoded data", unless the format says otherwise. Line breaks and
// blanks between the characters are the layouts the encoders write and PEM
// bodies carry, so they are skipped; everything else outside the alphabet,
// data after the padding, more than two "=" and a last group of one
// character are refused (the codec itself skips foreign characters, so
// "YW*Jj" would read as "abc").
inline bool IsStrictBase64(const char* text)
{
    size_t values = 0;
    size_t pads = 0;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            if (++pads > 2)
                return false;
            continue;
        }
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!alphabet || pads != 0)
            return false;
        ++values;
    }
    if (values % 4 == 1)
        return false;
    return pads == 0 || (values + pads) % 4 == 0;
}

// The decoded bytes of a strict Base64 text; false for a text that is not.
inline bool DecodeBase64(const char* text, std::string& bytes)
{
    if (!IsStrictBase64(text))
        return false;
    size_t count = 0;
    std::unique_ptr<unsigned char, decltype(&std::free)> decoded(TARN_Base64Decode(text, &count),
                                                                 &std::free);
    if (!decoded)
        return false;
    bytes.assign(reinterpret_cast<const char*>(decoded.get()), count);
    return true;
}

}  // namespace clientkit
