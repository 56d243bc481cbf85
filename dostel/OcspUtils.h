#pragma once

#include <dostel/OcspArray.h>
#include <dostel/StlString.h>
#include <dostel/dostel_export.h>

#include <cstddef>
#include <cstdint>

namespace DostelLib {

// Base64 (RFC 4648, "=" padding) between libdostel's byte arrays and
// narrow strings, for hosts that carry DER as text. Both directions append
// to their output and leave it unchanged on failure.
//
// Decoding is strict: the alphabet, "=" padding at the end and white space
// (blank, tab, CR, LF) only; anything else, data after padding, more than
// two "=" or an incomplete last group throws OcspException 125.
class DOSTEL_API OcspUtils
{
public:
    // Line layout of encoded text: 0 one line; 1 "\r\n" after every 76
    // characters; any other value "\n" after every 76 characters. No
    // separator follows the last line.
    enum tspLineBreakType : int32_t
    {
        tspLineBreakNone = 0,
        tspLineBreakCrLf = 1,
        tspLineBreakLf = 2,
    };

    OcspUtils();
    OcspUtils(const OcspUtils& other);
    OcspUtils& operator=(const OcspUtils& other);
    virtual ~OcspUtils();

    // Appends the text to `text` and returns the number of characters
    // appended. Null data: 102 "in = NULL"; a length of 0: 102 "len = 0";
    // failure: 124.
    static size_t Base64Encode(const unsigned char* data, size_t length, StlString& text,
                               tspLineBreakType lineBreak);
    static size_t Base64Encode(const OcspArray<unsigned char>& data, StlString& text,
                               tspLineBreakType lineBreak);
    // Appends the decoded bytes to `data` and returns their number. Null
    // text (an absent string too): 102 "in = NULL"; an empty text returns 0.
    static size_t Base64Decode(const char* text, OcspArray<unsigned char>& data);
    static size_t Base64Decode(const StlString& text, OcspArray<unsigned char>& data);
};

}  // namespace DostelLib
