// ASN.1 time texts as certificates, CRLs, OCSP replies and tokens carry
// them (UTCTime, GeneralizedTime, with or without a fraction). The input is
// the text.
//
// Oracle: an accepted text is digits, an optional fraction of the seconds
// and "Z", and its value renders back to the same digits.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "fuzz_common.h"
#include "support/tarn_util.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The digits before the fraction or zone when `text` is YYMMDDHHMMSS or
// YYYYMMDDHHMMSS, an optional "." with at least one digit, then "Z".
bool Shape(const std::string& text, std::string* digits)
{
    size_t i = 0;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    if (i != 12 && i != 14)
        return false;
    *digits = text.substr(0, i);
    if (i < text.size() && text[i] == '.') {
        size_t start = ++i;
        while (i < text.size() && IsDigit(text[i]))
            ++i;
        if (i == start)
            return false;
    }
    return i + 1 == text.size() && text[i] == 'Z';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = fuzzkit::Text(data, size);
    const int64_t value = TARN_ASN1Time2Time(text.c_str());
    FUZZ_CHECK(value >= -1);
    if (value < 0 || text.size() != strlen(text.c_str()))
        return 0;

    std::string digits;
    FUZZ_CHECK(Shape(text, &digits));
    const time_t t = static_cast<time_t>(value);
    struct tm fields;
    FUZZ_CHECK(gmtime_r(&t, &fields) != nullptr);
    char rendered[32];
    snprintf(rendered, sizeof rendered, "%04d%02d%02d%02d%02d%02d", fields.tm_year + 1900,
             fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
    // UTCTime: YY 50-99 is 19YY, 00-49 is 20YY (RFC 5280 section 4.1.2.5.1).
    const std::string expected = digits.size() == 14               ? digits
                                 : digits.compare(0, 2, "50") >= 0 ? "19" + digits
                                                                   : "20" + digits;
    FUZZ_CHECK(expected == rendered);
    return 0;
}
