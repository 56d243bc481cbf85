#include "support/text.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iconv.h>
#include <locale.h>

#include "iconv_name.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "char16_t text is converted as UTF-16LE");

namespace {

// Input texts from outside (a name value, a log line) are bounded by their
// callers; this only stops a runaway growth loop on a misbehaving converter.
constexpr size_t kMaxConvertedBytes = size_t{1} << 31;

class Converter
{
public:
    Converter(const char* to, const char* from)
        : m_cd(to && from ? iconv_open(tarn::IconvName(to), tarn::IconvName(from))
                          : reinterpret_cast<iconv_t>(-1))
    {}
    ~Converter()
    {
        if (ok())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

}  // namespace

bool ConvertCodePage(const char* from, const char* to, const char* in, size_t inBytes,
                     std::string& out)
{
    out.clear();
    Converter cd(to, from);
    if (!cd.ok() || !in)
        return false;
    std::string room(inBytes * 2 + 16, '\0');
    char* src = const_cast<char*>(in);  // iconv's prototype; the input is not written
    size_t srcLeft = inBytes;
    size_t used = 0;
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);  // initial shift state
    // With srcLeft 0 the call writes the final shift sequence of a stateful
    // target; the loop runs once more for it after the input is consumed.
    for (bool flushed = false; !flushed;) {
        flushed = srcLeft == 0;
        char* dst = &room[used];
        size_t dstLeft = room.size() - used;
        size_t rc = flushed ? iconv(cd.get(), nullptr, nullptr, &dst, &dstLeft)
                            : iconv(cd.get(), &src, &srcLeft, &dst, &dstLeft);
        used = room.size() - dstLeft;
        if (rc != static_cast<size_t>(-1))
            continue;
        // EILSEQ: invalid or unconvertible (glibc says both); EINVAL: a
        // sequence cut at the end of the input.
        if (errno != E2BIG || room.size() >= kMaxConvertedBytes)
            return false;
        room.resize(room.size() * 2);
        flushed = false;
    }
    room.resize(used);
    out.swap(room);
    return true;
}

std::u16string Utf8ToWideLenient(const char* text, size_t bytes)
{
    std::u16string out;
    if (text)
        Utf8ToUtf16Lenient(text, bytes, [&](char16_t u) { out.push_back(u); });
    return out;
}

void EraseThrough(std::string& text, const char* delimiter)
{
    if (!delimiter)
        return;
    size_t at = text.find(delimiter);
    if (at != std::string::npos)
        text.erase(0, at + strlen(delimiter));
}

void EraseFrom(std::string& text, const char* delimiter)
{
    if (!delimiter)
        return;
    size_t at = text.rfind(delimiter);
    if (at != std::string::npos)
        text.erase(at);
}

std::string ToUpperCopy(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::u16string NarrowToWide(const char* text, size_t length, const char* codePage)
{
    if (!text || !*text)
        return {};
    if (length == 0)
        length = strlen(text);
    std::string bytes;
    if (!ConvertCodePage(codePage, "wchar_t", text, length, bytes))
        return {};
    std::u16string wide(bytes.size() / 2, u'\0');
    memcpy(&wide[0], bytes.data(), wide.size() * 2);
    size_t end = wide.find(u'\0');
    if (end != std::u16string::npos)
        wide.resize(end);
    return wide;
}

std::u16string NarrowToWide(const char* text, const char* codePage)
{
    return NarrowToWide(text, 0, codePage);
}

std::u16string StringToWide(const std::string& text, const char* codePage)
{
    if (text.empty())
        return {};
    return NarrowToWide(text.c_str(), text.size(), codePage);
}

std::string WideToNarrow(const char16_t* text, const char* codePage)
{
    if (!text || !*text)
        return {};
    size_t units = std::char_traits<char16_t>::length(text);
    std::string narrow;
    if (!ConvertCodePage("wchar_t", codePage, reinterpret_cast<const char*>(text), units * 2,
                         narrow))
        return {};
    size_t end = narrow.find('\0');
    if (end != std::string::npos)
        narrow.resize(end);
    return narrow;
}

std::string WideToString(const char16_t* text, bool ascii)
{
    return WideToNarrow(text, ascii ? "ASCII" : "char");
}

std::u16string FormatTime(const char* format, const int64_t* time, bool local)
{
    if (!format || !time)
        return {};
    time_t t = static_cast<time_t>(*time);
    struct tm fields;
    if (!(local ? localtime_r(&t, &fields) : gmtime_r(&t, &fields)))
        return {};
    // The "C" locale object is static in glibc (newlocale returns it without
    // allocating), so month names never follow the host's locale.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!cLocale)
        return {};
    char buffer[1000] = {};
    size_t n = strftime_l(buffer, 999, format, &fields, cLocale);
    if (n == 0)
        return {};
    return NarrowToWide(buffer, n, "char");
}

std::string BytesToHex(const unsigned char* data, size_t count, int group, const char* separator)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    if (!data)
        return hex;
    size_t step = group < 1 ? 1 : static_cast<size_t>(group);
    hex.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        if (separator && i > 0 && i % step == 0)
            hex += separator;
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 0x0F];
    }
    return hex;
}
