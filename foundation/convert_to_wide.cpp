#include "convert_to_wide.h"

#include "iconv_name.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <new>

// iconv writes "UTF-16LE" bytes straight into char16_t units.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "UTF-16LE output assumes a little-endian host");

namespace tarnstd {

namespace {

struct IconvCloser
{
    void operator()(void* cd) const noexcept { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

}  // namespace

TarnStringW ConvertToWide(const char* text, size_t n, const char* charset)
{
    if (text == nullptr || text[0] == '\0' || charset == nullptr)
        return TarnStringW(u"");
    const iconv_t raw = iconv_open(tarn::IconvName("wchar_t"), tarn::IconvName(charset));
    if (raw == reinterpret_cast<iconv_t>(-1))
        return TarnStringW(u"");
    IconvPtr cd(raw);

    if (n == 0)
        n = std::strlen(text);
    // UTF-8 and ASCII never need more units than bytes, so n units plus the
    // terminator hold any valid input; a longer result is a failure.
    if (n >= SIZE_MAX / sizeof(char16_t))
        throw std::bad_alloc();
    std::unique_ptr<char16_t[]> out(new char16_t[n + 1]);

    char* in = const_cast<char*>(text);  // iconv's signature; it never writes the input
    size_t inLeft = n;
    char* outPos = reinterpret_cast<char*>(out.get());
    size_t outLeft = n * sizeof(char16_t);
    iconv(raw, nullptr, nullptr, nullptr, nullptr);  // initial shift state
    if (iconv(raw, &in, &inLeft, &outPos, &outLeft) == static_cast<size_t>(-1) ||
        iconv(raw, nullptr, nullptr, &outPos, &outLeft) == static_cast<size_t>(-1))
        return TarnStringW(u"");  // EILSEQ, EINVAL (truncated input) or E2BIG

    const size_t units = (n * sizeof(char16_t) - outLeft) / sizeof(char16_t);
    out[units] = u'\0';
    return TarnStringW(out.get());
}

TarnStringW ConvertToWide(const TarnString& text, const char* charset)
{
    if (text.empty())
        return TarnStringW(u"");
    return ConvertToWide(text.c_str(), text.length(), charset);
}

}  // namespace tarnstd
