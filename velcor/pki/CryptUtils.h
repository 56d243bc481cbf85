#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <velcor/velcor_export.h>

#include <cstdint>

namespace VelcorLib {

// Static helpers for hosts and the rest of the library: Base64 text
// (RFC 4648, standard alphabet, "=" padding) and the current time. No
// state; every member is reentrant.
//
// Throws CryptException 102 (null or empty input to encode, null text to
// decode), 110 (the encoder fails), 111 (text that is not strict Base64).
// A call that throws leaves `out` as it was.
class VELCOR_API CryptUtils
{
public:
    // Line layout of encoded text: lines of 76 characters joined by CR LF
    // (1) or LF (any other value but 0), none after the last line; 0 writes
    // one line. Stored as 32 bits.
    enum cptLineBreakType : int32_t
    {
        cptLineBreakNone = 0,
        cptLineBreakCrLf = 1,
        cptLineBreakLf = 2,
    };

    CryptUtils();
    CryptUtils(const CryptUtils& other);
    CryptUtils& operator=(const CryptUtils& other);
    virtual ~CryptUtils();

    // Appends the Base64 text of the bytes to `out` (what it held stays in
    // front) and returns the number of characters appended. Null data: 102
    // "in = NULL"; length 0: 102 "len = 0".
    static uint64_t Base64Encode(const unsigned char* data, uint64_t length,
                                 tarnstd::TarnString& out, cptLineBreakType lineBreak);
    static uint64_t Base64Encode(const tarnstd::TarnArray<unsigned char>& data,
                                 tarnstd::TarnString& out, cptLineBreakType lineBreak);
    // Appends the decoded bytes to `out` and returns their number. Null
    // text: 102 "in = NULL"; an empty text returns 0. CR, LF, blanks and
    // tabs between the characters are skipped; any other character outside
    // the alphabet, data after the padding, and a last group that is
    // neither complete nor padded ("YQ") give 111.
    static uint64_t Base64Decode(const char* text, tarnstd::TarnArray<unsigned char>& out);
    static uint64_t Base64Decode(const tarnstd::TarnString& text,
                                 tarnstd::TarnArray<unsigned char>& out);

    // Seconds since 1970-01-01 00:00:00 UTC.
    static int64_t GetCurrentTimeUTC();
};

}  // namespace VelcorLib
