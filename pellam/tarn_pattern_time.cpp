#include "pellam/tarn_pattern_time.h"

#include <cstring>
#include <ctime>
#include <string>

#include "support/tarn_util.h"

namespace {

// Where `mark` first stands in the pattern, or npos.
size_t Mark(const std::string& pattern, const char* mark)
{
    return pattern.find(mark);
}

bool AllDigits(const std::string& field)
{
    for (char c : field)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// `count` characters of text under the mark, or `fallback` where the
// pattern lacks it. False for a field that is not made of digits.
bool Field(const std::string& text, size_t at, size_t count, const char* fallback, std::string& out)
{
    std::string field = at == std::string::npos ? std::string(fallback) : text.substr(at, count);
    if (!AllDigits(field))
        return false;
    out += field;
    return true;
}

// The month number of a three-letter English month name, any case; 0 for
// none.
int MonthNumber(const std::string& name)
{
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string lower;
    for (char c : name)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (int i = 0; i < 12; ++i)
        if (lower == kMonths[i])
            return i + 1;
    return 0;
}

}  // namespace

int64_t TARN_PatternTime2TimeAt(const char* text, const char* pattern, int64_t now)
{
    if (!text || !pattern)
        return -1;
    const std::string t(text);
    const std::string p(pattern);
    if (t.size() != p.size())
        return -1;

    const size_t yyyy = Mark(p, "YYYY");
    const size_t yy = Mark(p, "YY");
    const size_t mmc = Mark(p, "MMC");
    const bool hasYear = yyyy != std::string::npos || yy != std::string::npos;

    std::string rest;  // month to seconds
    if (mmc != std::string::npos) {
        const int month = MonthNumber(t.substr(mmc, 3));
        if (month == 0)
            return -1;
        rest += static_cast<char>('0' + month / 10);
        rest += static_cast<char>('0' + month % 10);
    } else if (!Field(t, Mark(p, "MM"), 2, "01", rest)) {
        return -1;
    }
    if (!Field(t, Mark(p, "DD"), 2, "01", rest) || !Field(t, Mark(p, "HH"), 2, "00", rest) ||
        !Field(t, Mark(p, "MI"), 2, "00", rest) || !Field(t, Mark(p, "SS"), 2, "00", rest))
        return -1;
    rest += 'Z';

    if (hasYear) {
        // Four digits make a GeneralizedTime, two a UTCTime (RFC 5280
        // section 4.1.2.5.1: 00-49 are 20YY, 50-99 are 19YY).
        std::string year;
        if (!Field(t, yyyy != std::string::npos ? yyyy : yy, yyyy != std::string::npos ? 4 : 2, "",
                   year))
            return -1;
        return TARN_ASN1Time2Time((year + rest).c_str());
    }

    const time_t clock = static_cast<time_t>(now);
    struct tm split;
    if (!gmtime_r(&clock, &split))
        return -1;
    const int thisYear = split.tm_year + 1900;
    const int64_t inThisYear = TARN_ASN1Time2Time((std::to_string(thisYear) + rest).c_str());
    if (inThisYear <= now)
        return inThisYear;
    return TARN_ASN1Time2Time((std::to_string(thisYear - 1) + rest).c_str());
}

int64_t TARN_PatternTime2Time(const char* text, const char* pattern)
{
    return TARN_PatternTime2TimeAt(text, pattern, static_cast<int64_t>(time(nullptr)));
}
