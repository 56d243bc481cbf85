#include "pellam/crl_text.h"

#include <pellam/CrlException.h>

#include <cstring>
#include <string_view>

#include "clientkit/base64_rules.h"
#include "support/tarn_util.h"
#include "support/text.h"

namespace PellamLib {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

[[noreturn]] void ThrowDecoding()
{
    CrlException::Throw(CrlException::kErrBase64Decoding, nullptr);
}

// The part of `text` to decode: all of it, or what lies between a
// "-----BEGIN" line and the next line that begins "-----END".
std::string_view BodyOf(std::string_view all)
{
    size_t start = 0;
    while (start < all.size() && IsBlank(all[start]))
        ++start;
    if (all.compare(start, 10, "-----BEGIN") != 0)
        return all;
    size_t line = all.find('\n', start);
    if (line == std::string_view::npos)
        ThrowDecoding();
    const size_t body = line + 1;
    for (line = body; line < all.size();) {
        if (all.compare(line, 8, "-----END") == 0)
            return all.substr(body, line - body);
        const size_t next = all.find('\n', line);
        if (next == std::string_view::npos)
            break;
        line = next + 1;
    }
    ThrowDecoding();
}

// Decodes `body` into `to`, which has room for three bytes per four
// characters; returns the number written.
size_t DecodeInto(std::string_view body, unsigned char* to)
{
    unsigned char* const start = to;
    int group[4];
    int filled = 0;
    int pads = 0;
    for (const char c : body) {
        if (IsBlank(c))
            continue;
        if (c == '=') {
            // Padding fills the third and fourth place of a group only.
            if (filled + pads < 2)
                ThrowDecoding();
            if (++pads + filled > 4)
                ThrowDecoding();
            continue;
        }
        const int value = TARN_Base64Value(c);
        if (value < 0 || pads != 0)
            ThrowDecoding();
        group[filled++] = value;
        if (filled == 4) {
            *to++ = static_cast<unsigned char>(group[0] << 2 | group[1] >> 4);
            *to++ = static_cast<unsigned char>((group[1] & 0x0F) << 4 | group[2] >> 2);
            *to++ = static_cast<unsigned char>((group[2] & 0x03) << 6 | group[3]);
            filled = 0;
        }
    }
    if (pads != 0) {
        if (filled + pads != 4)
            ThrowDecoding();
        *to++ = static_cast<unsigned char>(group[0] << 2 | group[1] >> 4);
        if (filled == 3)
            *to++ = static_cast<unsigned char>((group[1] & 0x0F) << 4 | group[2] >> 2);
    } else if (filled != 0) {
        ThrowDecoding();
    }
    return static_cast<size_t>(to - start);
}

}  // namespace

// RFC 4648 section 4, strictly: four characters make three bytes, "=" may
// only close the last group ("xx==" or "xxx="), and nothing but white
// space may follow it. The bytes are written straight behind what `out`
// holds (a CRL's body can be tens of MiB: no second buffer), and its size
// is set back when the text turns out not to decode.
size_t CrlBase64Decode(const char* text, size_t length, tarnstd::TarnArray<unsigned char>& out)
{
    if (!text)
        CrlException::Throw(CrlException::kErrBadParameter, u"in = NULL");
    const std::string_view body = BodyOf(std::string_view(text, length));
    if (body.empty())
        return 0;
    const size_t kept = out.GetSize();
    out.SetSize(kept + body.size() / 4 * 3 + 3);
    size_t written = 0;
    try {
        written = DecodeInto(body, out.GetData() + kept);
    } catch (...) {
        out.SetSize(kept);
        throw;
    }
    out.SetSize(kept + written);
    return written;
}

size_t CrlBase64Decode(const char* text, tarnstd::TarnArray<unsigned char>& out)
{
    return CrlBase64Decode(text, text ? std::strlen(text) : 0, out);
}

size_t CrlBase64Encode(const unsigned char* data, size_t length, tarnstd::TarnString& out,
                       unsigned int lineMode)
{
    if (!data)
        CrlException::Throw(CrlException::kErrBadParameter, u"in = NULL");
    if (length == 0)
        CrlException::Throw(CrlException::kErrBadParameter, u"len = 0");
    std::string text;
    if (!clientkit::EncodeBase64(data, length, static_cast<long>(lineMode), text))
        CrlException::Throw(CrlException::kErrBase64Encoding, nullptr);
    out.append(text.c_str(), text.size());
    return text.size();
}

std::u16string FormatTimeDigits(const int64_t* time, bool local)
{
    return FormatTime("%Y%m%d%H%M%S", time, local);
}

}  // namespace PellamLib
