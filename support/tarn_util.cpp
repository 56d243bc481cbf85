#include "support/tarn_util.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/text_buffer.h"

namespace {

void* Allocate(size_t size)
{
    void* p = calloc(size ? size : 1, 1);
    if (!p)
        abort();  // the layer's allocation policy
    return p;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

int64_t TARN_ASN1Time2Time(const char* text)
{
    if (!text)
        return -1;
    // X.680 §46: the fraction of a second (".digits", at least one digit and
    // no upper limit) follows the seconds directly, and the zone follows the
    // time. A dot elsewhere, or one without digits, is another form. Every
    // loop stops at the terminator, so the cost is that of reading the text
    // once (the time digits stop at 15, one past the longest form).
    size_t timeDigits = 0;
    while (timeDigits < 15 && text[timeDigits] >= '0' && text[timeDigits] <= '9')
        ++timeDigits;
    if (timeDigits != 12 && timeDigits != 14)
        return -1;
    size_t zone = timeDigits;
    if (text[zone] == '.') {
        const size_t fraction = ++zone;
        while (text[zone] >= '0' && text[zone] <= '9')
            ++zone;
        if (zone == fraction)
            return -1;
    }
    if (text[zone] == 0 || text[zone + 1] != 0)  // exactly one zone character
        return -1;

    char full[16];
    if (timeDigits == 12) {
        bool twentieth = (text[0] - '0') * 10 + (text[1] - '0') >= 50;
        full[0] = twentieth ? '1' : '2';
        full[1] = twentieth ? '9' : '0';
        memcpy(full + 2, text, 12);
    } else {
        memcpy(full, text, 14);
    }
    full[14] = text[zone];
    full[15] = 0;
    if (full[14] != 'Z')
        return -1;

    auto field = [&](int at, int digits) {
        int v = 0;
        for (int i = 0; i < digits; ++i)
            v = v * 10 + (full[at + i] - '0');
        return v;
    };
    struct tm fields = {};
    fields.tm_year = field(0, 4) - 1900;
    fields.tm_mon = field(4, 2) - 1;
    fields.tm_mday = field(6, 2);
    fields.tm_hour = field(8, 2);
    fields.tm_min = field(10, 2);
    fields.tm_sec = field(12, 2);
    const struct tm asRead = fields;  // timegm normalises its argument
    time_t t = timegm(&fields);
    if (t < 0)
        return -1;  // before 1970 (or not representable)
    // timegm normalises month 13, day 32, Feb 31 or second 60 into another
    // date; reading the value back and comparing the fields rejects them.
    struct tm back;
    if (!gmtime_r(&t, &back))
        return -1;
    if (back.tm_year != asRead.tm_year || back.tm_mon != asRead.tm_mon ||
        back.tm_mday != asRead.tm_mday || back.tm_hour != asRead.tm_hour ||
        back.tm_min != asRead.tm_min || back.tm_sec != asRead.tm_sec)
        return -1;
    return static_cast<int64_t>(t);
}

int TimevalSubtract(TarnTimeval* result, const TarnTimeval* x, const TarnTimeval* y)
{
    long long xs = x->seconds, xu = x->microseconds;
    long long ys = y->seconds, yu = y->microseconds;
    long long total = (xs * 1000000 + xu) - (ys * 1000000 + yu);
    if (result) {
        long long seconds = total / 1000000;
        long long micro = total % 1000000;
        if (micro < 0) {
            micro += 1000000;
            seconds -= 1;
        }
        result->seconds = static_cast<int>(seconds);
        result->microseconds = static_cast<int>(micro);
    }
    return total < 0 ? 1 : 0;
}

unsigned char* TARN_Hex2Bin(const char* text, size_t* byteCount)
{
    if (!text || !*text)
        return nullptr;
    size_t digits = 0;
    for (const char* p = text; *p; ++p)
        if (HexValue(*p) >= 0)
            ++digits;
    if (digits == 0 || digits % 2 != 0)
        return nullptr;
    auto* bytes = static_cast<unsigned char*>(Allocate(digits / 2 + 1));
    size_t index = 0;
    int high = -1;
    for (const char* p = text; *p; ++p) {
        int v = HexValue(*p);
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            bytes[index++] = static_cast<unsigned char>((high << 4) | v);
            high = -1;
        }
    }
    if (byteCount)
        *byteCount = digits / 2;
    return bytes;
}

char* TARN_Base64Encode(const unsigned char* data, int64_t length, size_t lineLength,
                        const char* separator)
{
    if (!data || length <= 0 || (lineLength != 0 && !separator))
        return nullptr;
    // Refuse before allocating anything whose size would pass INT_MAX.
    uint64_t groups = (static_cast<uint64_t>(length) + 2) / 3;
    if (groups > kTextBufferMax / 4)
        return nullptr;
    uint64_t size = groups * 4;
    size_t sepLength = separator ? strlen(separator) : 0;
    if (sepLength) {
        uint64_t groupsPerLine = lineLength ? (lineLength + 3) / 4 : 1;
        size += (groups - 1) / groupsPerLine * sepLength;
    }
    if (size >= kTextBufferMax)
        return nullptr;

    auto* out = static_cast<char*>(Allocate(static_cast<size_t>(size) + 1));
    size_t o = 0;
    size_t lineChars = 0;
    auto n = static_cast<uint64_t>(length);
    for (uint64_t i = 0; i < n; i += 3) {
        uint32_t b0 = data[i];
        uint32_t b1 = i + 1 < n ? data[i + 1] : 0;
        uint32_t b2 = i + 2 < n ? data[i + 2] : 0;
        uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
        out[o++] = kBase64[(triple >> 18) & 0x3F];
        out[o++] = kBase64[(triple >> 12) & 0x3F];
        out[o++] = i + 1 < n ? kBase64[(triple >> 6) & 0x3F] : '=';
        out[o++] = i + 2 < n ? kBase64[triple & 0x3F] : '=';
        lineChars += 4;
        bool more = i + 3 < n;
        if (more && sepLength && lineChars >= lineLength) {
            memcpy(out + o, separator, sepLength);
            o += sepLength;
            lineChars = 0;
        }
    }
    out[o] = 0;
    return out;
}

int TARN_Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

unsigned char* TARN_Base64Decode(const char* text, size_t* length)
{
    if (!text || !*text)
        return nullptr;
    size_t textLength = strlen(text);
    auto* bytes = static_cast<unsigned char*>(Allocate(textLength / 4 * 3 + 4));
    size_t count = 0;
    uint32_t bits = 0;
    int values = 0;
    bool sawPad = false;
    for (const char* p = text; *p; ++p) {
        if (*p == '=') {
            sawPad = true;
            break;
        }
        int v = TARN_Base64Value(*p);
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        ++values;
        if (values == 2)
            bytes[count++] = static_cast<unsigned char>(bits >> 4);
        else if (values == 3)
            bytes[count++] = static_cast<unsigned char>(bits >> 2);
        else if (values == 4) {
            bytes[count++] = static_cast<unsigned char>(bits);
            bits = 0;
            values = 0;
        }
    }
    if (!sawPad && values != 0) {
        free(bytes);
        return nullptr;
    }
    bytes[count] = 0;
    if (length)
        *length = count;
    return bytes;
}
