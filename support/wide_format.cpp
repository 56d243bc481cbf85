#include "support/wide_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "support/text.h"

namespace {

// Longest numeric field rendered through snprintf; a wider field cannot fit
// a log line anyway and fails the format.
constexpr size_t kNumberRoom = 1100;

struct Sink
{
    char16_t* out;
    size_t room;  // units available including the terminator
    size_t used = 0;
    bool overflow = false;

    void Put(char16_t unit)
    {
        if (used + 1 >= room) {
            overflow = true;
            return;
        }
        out[used++] = unit;
    }
    void Repeat(char16_t unit, size_t count)
    {
        for (size_t i = 0; i < count && !overflow; ++i)
            Put(unit);
    }
};

struct Spec
{
    char flags[8] = {};
    size_t flagCount = 0;
    bool leftAlign = false;
    bool hasWidth = false;
    int width = 0;
    bool hasPrecision = false;
    int precision = 0;
    char length[3] = {};  // "", "hh", "h", "l", "ll", "z", "j", "t", "L"
};

bool IsFlag(char16_t c)
{
    return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0';
}

// Reads digits or '*' at p; false on an overflowing number.
bool ReadNumber(const char16_t*& p, va_list& args, int& value, bool& negativeStar)
{
    negativeStar = false;
    if (*p == u'*') {
        ++p;
        value = va_arg(args, int);
        if (value < 0)
            negativeStar = true;
        return true;
    }
    long long v = 0;
    while (*p >= u'0' && *p <= u'9') {
        v = v * 10 + (*p - u'0');
        if (v > 100000)
            return false;
        ++p;
    }
    value = static_cast<int>(v);
    return true;
}

void PadBefore(Sink& sink, const Spec& spec, size_t contentUnits)
{
    if (!spec.leftAlign && spec.hasWidth && static_cast<size_t>(spec.width) > contentUnits)
        sink.Repeat(u' ', static_cast<size_t>(spec.width) - contentUnits);
}

void PadAfter(Sink& sink, const Spec& spec, size_t contentUnits)
{
    if (spec.leftAlign && spec.hasWidth && static_cast<size_t>(spec.width) > contentUnits)
        sink.Repeat(u' ', static_cast<size_t>(spec.width) - contentUnits);
}

void PutWideString(Sink& sink, const Spec& spec, const char16_t* text)
{
    if (!text)
        text = u"(null)";
    size_t n = 0;
    size_t limit = spec.hasPrecision ? static_cast<size_t>(spec.precision) : SIZE_MAX;
    while (n < limit && text[n] != 0)
        ++n;
    // Never cut between the two halves of a surrogate pair.
    if (n > 0 && n == limit && text[n] != 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n;
    PadBefore(sink, spec, n);
    for (size_t i = 0; i < n && !sink.overflow; ++i)
        sink.Put(text[i]);
    PadAfter(sink, spec, n);
}

void PutNarrowString(Sink& sink, const Spec& spec, const char* text)
{
    if (!text)
        text = "(null)";
    size_t bytes =
        spec.hasPrecision ? strnlen(text, static_cast<size_t>(spec.precision)) : strlen(text);
    size_t units = 0;
    Utf8ToUtf16Lenient(text, bytes, [&](char16_t) { ++units; });
    PadBefore(sink, spec, units);
    Utf8ToUtf16Lenient(text, bytes, [&](char16_t u) { sink.Put(u); });
    PadAfter(sink, spec, units);
}

bool PutCodePoint(Sink& sink, const Spec& spec, int value)
{
    char16_t units[2];
    size_t n = 1;
    auto cp = static_cast<uint32_t>(value);
    if (cp > 0x10FFFF)
        return false;
    if (cp >= 0x10000) {
        cp -= 0x10000;
        units[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
        units[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        n = 2;
    } else {
        units[0] = static_cast<char16_t>(cp);
    }
    PadBefore(sink, spec, n);
    for (size_t i = 0; i < n; ++i)
        sink.Put(units[i]);
    PadAfter(sink, spec, n);
    return true;
}

// Renders one numeric conversion through snprintf in the C conventions.
// The numeric formats never depend on LC_NUMERIC here: the libraries never
// call setlocale, and a host that does only changes the decimal point,
// which stays ASCII.
bool PutNumber(Sink& sink, const Spec& spec, char16_t conversion, va_list& args)
{
    char fmt[32];
    size_t f = 0;
    fmt[f++] = '%';
    for (size_t i = 0; i < spec.flagCount; ++i)
        fmt[f++] = spec.flags[i];
    fmt[f++] = '*';
    fmt[f++] = '.';
    fmt[f++] = '*';
    for (size_t i = 0; spec.length[i]; ++i)
        fmt[f++] = spec.length[i];
    fmt[f++] = static_cast<char>(conversion);
    fmt[f] = 0;

    int width = spec.hasWidth ? spec.width : 0;  // '-' travels in the flags
    int precision = spec.hasPrecision ? spec.precision : -1;

    char buffer[kNumberRoom];
    int n = -1;
    const char* len = spec.length;
    switch (conversion) {
    case u'd':
    case u'i':
        if (!strcmp(len, "ll"))
            n = snprintf(buffer, sizeof buffer, fmt, width, precision, va_arg(args, long long));
        else if (!strcmp(len, "l"))
            n = snprintf(buffer, sizeof buffer, fmt, width, precision, va_arg(args, long));
        else if (!strcmp(len, "z") || !strcmp(len, "t"))
            n = snprintf(buffer, sizeof buffer, fmt, width, precision, va_arg(args, ptrdiff_t));
        else if (!strcmp(len, "j"))
            n = snprintf(buffer, sizeof buffer, fmt, width, precision, va_arg(args, intmax_t));
        else
            n = snprintf(buffer, sizeof buffer, fmt, width, precision, va_arg(args, int));
        break;
    case u'u':
    case u'x':
    case u'X':
    case u'o':
        if (!strcmp(len, "ll"))
            n = snprintf(buffer, sizeof buffer, fmt, width, precision,
                         va_arg(args, unsigned long long));
        else if (!strcmp(len, "l"))
            n = snprintf(buffer, sizeof buffer, fmt, width, precision, va_arg(args, unsigned long));
        else if (!strcmp(len, "z") || !strcmp(len, "t"))
            n = snprintf(buffer, sizeof buffer, fmt, width, precision, va_arg(args, size_t));
        else if (!strcmp(len, "j"))
            n = snprintf(buffer, sizeof buffer, fmt, width, precision, va_arg(args, uintmax_t));
        else
            n = snprintf(buffer, sizeof buffer, fmt, width, precision, va_arg(args, unsigned));
        break;
    default:  // f F e E g G
        if (!strcmp(len, "L"))
            n = snprintf(buffer, sizeof buffer, fmt, width, precision, va_arg(args, long double));
        else if (len[0] == 0 || !strcmp(len, "l"))
            n = snprintf(buffer, sizeof buffer, fmt, width, precision, va_arg(args, double));
        else
            return false;
        break;
    }
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer)
        return false;
    for (int i = 0; i < n; ++i)
        sink.Put(static_cast<char16_t>(static_cast<unsigned char>(buffer[i])));
    return true;
}

void SetLength(Spec& spec, const char16_t*& p)
{
    size_t n = 0;
    if ((p[0] == u'h' && p[1] == u'h') || (p[0] == u'l' && p[1] == u'l'))
        n = 2;
    else if (*p == u'h' || *p == u'l' || *p == u'z' || *p == u'j' || *p == u't' || *p == u'L')
        n = 1;
    for (size_t i = 0; i < n; ++i)
        spec.length[i] = static_cast<char>(p[i]);
    spec.length[n] = 0;
    p += n;
}

}  // namespace

int FormatWideV(char16_t* out, size_t room, const char16_t* format, va_list args)
{
    if (!out || room == 0)
        return -1;
    out[0] = 0;
    if (!format)
        return -1;

    va_list ap;
    va_copy(ap, args);
    Sink sink{out, room};
    bool ok = true;
    for (const char16_t* p = format; *p && ok && !sink.overflow;) {
        if (*p != u'%') {
            sink.Put(*p++);
            continue;
        }
        ++p;
        if (*p == u'%') {
            sink.Put(u'%');
            ++p;
            continue;
        }
        Spec spec;
        while (IsFlag(*p)) {
            if (spec.flagCount < sizeof spec.flags - 1)
                spec.flags[spec.flagCount++] = static_cast<char>(*p);
            if (*p == u'-')
                spec.leftAlign = true;
            ++p;
        }
        bool negative = false;
        if ((*p >= u'0' && *p <= u'9') || *p == u'*') {
            spec.hasWidth = true;
            ok = ReadNumber(p, ap, spec.width, negative);
            if (negative) {  // a negative '*' width means '-' and its magnitude
                spec.leftAlign = true;
                spec.width = -spec.width;
                if (spec.flagCount < sizeof spec.flags - 1)
                    spec.flags[spec.flagCount++] = '-';
            }
        }
        if (ok && *p == u'.') {
            ++p;
            spec.hasPrecision = true;
            ok = ReadNumber(p, ap, spec.precision, negative);
            if (negative)  // a negative '*' precision is taken as omitted
                spec.hasPrecision = false;
        }
        if (!ok)
            break;
        SetLength(spec, p);
        char16_t conversion = *p;
        if (conversion == 0) {
            ok = false;
            break;
        }
        ++p;
        switch (conversion) {
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o':
            ok = strcmp(spec.length, "L") != 0 && PutNumber(sink, spec, conversion, ap);
            break;
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
            ok = PutNumber(sink, spec, conversion, ap);
            break;
        case u's':
            if (!strcmp(spec.length, "l"))
                PutWideString(sink, spec, va_arg(ap, const char16_t*));
            else if (!strcmp(spec.length, "h"))
                PutNarrowString(sink, spec, va_arg(ap, const char*));
            else
                ok = false;  // plain %s is ambiguous between conventions
            break;
        case u'c':
            ok = spec.length[0] == 0 || !strcmp(spec.length, "l");
            if (ok)
                ok = PutCodePoint(sink, spec, va_arg(ap, int));
            break;
        default:
            ok = false;
            break;
        }
    }
    va_end(ap);
    if (!ok || sink.overflow) {
        out[0] = 0;
        return -1;
    }
    out[sink.used] = 0;
    return static_cast<int>(sink.used);
}

int FormatWide(char16_t* out, size_t room, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = FormatWideV(out, room, format, args);
    va_end(args);
    return n;
}
