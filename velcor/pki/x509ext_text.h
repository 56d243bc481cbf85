#pragma once
// Text from certificates on its way into printed output. Internal to
// libvelcor.
//
// Extension values are attacker-chosen bytes. Printed raw, a zero byte
// cuts the text for C callers and a line break fakes further lines of a
// printout or log, so only printable ASCII passes; every other byte shows
// as '.'. (OpenSSL's ASN1_STRING_print lets CR and LF through.)
#include <cstddef>

#include <openssl/bio.h>

namespace VelcorLib {

inline char SafeChar(unsigned char c)
{
    return c >= 0x20 && c <= 0x7e ? static_cast<char>(c) : '.';
}

// Writes `length` bytes to `out`, each non-printable byte as '.'; false
// when the BIO refuses them.
inline bool PrintSafeBytes(BIO* out, const unsigned char* bytes, size_t length)
{
    char chunk[128];
    size_t used = 0;
    for (size_t i = 0; i < length; ++i) {
        chunk[used++] = SafeChar(bytes[i]);
        if (used == sizeof chunk || i + 1 == length) {
            if (BIO_write(out, chunk, static_cast<int>(used)) != static_cast<int>(used))
                return false;
            used = 0;
        }
    }
    return true;
}

inline bool PrintSafeText(BIO* out, const char* text)
{
    size_t length = 0;
    while (text && text[length])
        ++length;
    return PrintSafeBytes(out, reinterpret_cast<const unsigned char*>(text), length);
}

}  // namespace VelcorLib
