#include "pellam/crl_text.h"

#include <pellam/CrlException.h>

#include <cstring>
#include <string_view>
#include <vector>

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
void BodyOf(const char* text, const char*& begin, const char*& end)
{
    const std::string_view all(text);
    begin = all.data();
    end = all.data() + all.size();
    size_t start = 0;
    while (start < all.size() && IsBlank(all[start]))
        ++start;
    if (all.compare(start, 10, "-----BEGIN") != 0)
        return;
    size_t line = all.find('\n', start);
    if (line == std::string_view::npos)
        ThrowDecoding();
    const size_t body = line + 1;
    for (line = body; line < all.size();) {
        if (all.compare(line, 8, "-----END") == 0) {
            begin = all.data() + body;
            end = all.data() + line;
            return;
        }
        const size_t next = all.find('\n', line);
        if (next == std::string_view::npos)
            break;
        line = next + 1;
    }
    ThrowDecoding();
}

}  // namespace

// RFC 4648 section 4, strictly: four characters make three bytes, "=" may
// only close the last group ("xx==" or "xxx="), and nothing but white
// space may follow it. The bytes are collected first and appended at the
// end, so a failure leaves `out` as it was.
size_t CrlBase64Decode(const char* text, tarnstd::TarnArray<unsigned char>& out)
{
    if (!text)
        CrlException::Throw(CrlException::kErrBadParameter, u"in = NULL");
    const char* begin = nullptr;
    const char* end = nullptr;
    BodyOf(text, begin, end);

    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<size_t>(end - begin) / 4 * 3 + 3);
    int group[4];
    int filled = 0;
    int pads = 0;
    for (const char* p = begin; p != end; ++p) {
        const char c = *p;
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
            bytes.push_back(static_cast<unsigned char>(group[0] << 2 | group[1] >> 4));
            bytes.push_back(static_cast<unsigned char>((group[1] & 0x0F) << 4 | group[2] >> 2));
            bytes.push_back(static_cast<unsigned char>((group[2] & 0x03) << 6 | group[3]));
            filled = 0;
        }
    }
    if (pads != 0) {
        if (filled + pads != 4)
            ThrowDecoding();
        bytes.push_back(static_cast<unsigned char>(group[0] << 2 | group[1] >> 4));
        if (filled == 3)
            bytes.push_back(static_cast<unsigned char>((group[1] & 0x0F) << 4 | group[2] >> 2));
    } else if (filled != 0) {
        ThrowDecoding();
    }
    if (!bytes.empty())
        out.Append(bytes.data(), bytes.size());
    return bytes.size();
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
