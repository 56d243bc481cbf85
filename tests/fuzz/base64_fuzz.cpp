// Base64 and hex text from outside: the support layer's lenient decoder
// and hex reader, libmirvan's strict TspUtils, and the encoder over any
// bytes. The input is the text; for the encoder, its first byte picks the
// line layout and the rest are the bytes.
//
// Oracle: whatever decodes encodes and decodes again to the same bytes;
// TspUtils appends on success and leaves its output alone on failure.
#include <mirvan/TspException.h>
#include <mirvan/TspUtils.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_common.h"
#include "support/tarn_util.h"

using MirvanLib::StlString;
using MirvanLib::TspArray;
using MirvanLib::TspException;
using MirvanLib::TspUtils;

namespace {

std::string Decoded(const char* text)
{
    size_t length = 0;
    unsigned char* bytes = TARN_Base64Decode(text, &length);
    if (!bytes)
        return "<null>";
    std::string result(reinterpret_cast<char*>(bytes), length);
    free(bytes);
    return result;
}

void SupportCodec(const std::string& text)
{
    size_t count = 0;
    free(TARN_Hex2Bin(text.c_str(), &count));

    const std::string bytes = Decoded(text.c_str());
    if (bytes == "<null>" || bytes.empty())
        return;
    char* again = TARN_Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int64_t>(bytes.size()), 64, "\r\n");
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(Decoded(again) == bytes);
    free(again);
}

void Strict(const std::string& text)
{
    TspArray<unsigned char> out;
    const unsigned char mark = 0xA5;
    out.Append(&mark, 1);
    size_t decoded = 0;
    try {
        decoded = TspUtils::Base64Decode(text.c_str(), out);
    } catch (const TspException&) {
        FUZZ_CHECK(out.GetSize() == 1);
        return;
    }
    FUZZ_CHECK(out.GetSize() == 1 + decoded);
    if (decoded == 0)
        return;
    StlString encoded;
    try {
        TspUtils::Base64Encode(out.GetData() + 1, decoded, encoded, TspUtils::tspLineBreakCrLf);
        TspArray<unsigned char> back;
        FUZZ_CHECK(TspUtils::Base64Decode(encoded, back) == decoded);
        FUZZ_CHECK(memcmp(back.GetData(), out.GetData() + 1, decoded) == 0);
    } catch (const TspException&) {
        FUZZ_CHECK(!"re-encoding decoded bytes failed");
    }
}

void Encode(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    static const char* const kSeparators[] = {nullptr, "\n", "\r\n", "--"};
    const size_t lineLength = data[0] % 81;
    const char* separator = kSeparators[(data[0] >> 6) & 3];
    char* text = TARN_Base64Encode(data + 1, static_cast<int64_t>(size - 1), lineLength, separator);
    FUZZ_CHECK(text || (lineLength != 0 && !separator));
    if (text)
        FUZZ_CHECK(Decoded(text) == std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = fuzzkit::Text(data, size);
    SupportCodec(text);
    Strict(text);
    Encode(data, size);
    return 0;
}
