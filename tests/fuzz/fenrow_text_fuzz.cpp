// The JNI bridge's two text converters. The input is read both ways: as
// UTF-16 units (little-endian byte pairs) for the strict converter that
// feeds the signing library, and as bytes for the lenient one that reads its
// answers and other X clients' window titles.
//
// Oracle, against a reference reading written here:
// - the strict side refuses exactly the texts with an unpaired surrogate or
//   a U+0000, and what it accepts reads back to the same units;
// - the lenient output is well-formed UTF-16 without U+0000 unless the input
//   held a zero byte, and for well-formed UTF-8 it is the exact decoding:
//   the strict side turns it back into the input bytes.
#include <string>

#include "fenrow_text.h"
#include "fuzz_common.h"

namespace {

bool HasUnpairedSurrogateOrZero(const std::u16string& units)
{
    for (size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u == 0)
            return true;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return true;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

// Well-formed UTF-8 by the table of Unicode's conformance chapter (the byte
// ranges of each lead byte), independent of the converter under test.
bool IsWellFormedUtf8(const uint8_t* s, size_t n)
{
    size_t i = 0;
    while (i < n) {
        const uint8_t c = s[i];
        size_t need = 0;
        uint8_t lo = 0x80, hi = 0xBF;
        if (c < 0x80)
            need = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            need = 1;
        else if (c == 0xE0)
            need = 2, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC)
            need = 2;
        else if (c == 0xED)
            need = 2, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF)
            need = 2;
        else if (c == 0xF0)
            need = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            need = 3;
        else if (c == 0xF4)
            need = 3, hi = 0x8F;
        else
            return false;
        if (i + need >= n)
            return false;
        for (size_t k = 1; k <= need; ++k) {
            const uint8_t b = s[i + k];
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
                return false;
        }
        i += need + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Strict: the input as UTF-16 units.
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2)
        units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    std::string utf8 = "untouched";
    const bool accepted = fenrow::Utf16ToUtf8Strict(units.data(), units.size(), utf8);
    FUZZ_CHECK(accepted == !HasUnpairedSurrogateOrZero(units));
    if (accepted)
        FUZZ_CHECK(fenrow::Utf8ToUtf16Lenient(utf8.data(), utf8.size()) == units);
    else
        FUZZ_CHECK(utf8 == "untouched");

    // Lenient: the input as bytes.
    const std::u16string read = fenrow::Utf8ToUtf16Lenient(reinterpret_cast<const char*>(data), size);
    bool zeroByte = false;
    for (size_t i = 0; i < size; ++i)
        zeroByte = zeroByte || data[i] == 0;
    std::string back;
    const bool wellFormed = fenrow::Utf16ToUtf8Strict(read.data(), read.size(), back);
    FUZZ_CHECK(wellFormed || zeroByte);
    if (IsWellFormedUtf8(data, size) && !zeroByte)
        FUZZ_CHECK(wellFormed && back == fuzzkit::Text(data, size));
    return 0;
}
