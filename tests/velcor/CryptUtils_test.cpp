// velcor's Base64 helpers: line layouts at the 76-character boundary,
// random data against coreutils' base64, appending, and the strict decoder
// (foreign characters, unpadded and over-padded groups) leaving its output
// untouched on failure.
#include <velcor/CryptException.h>
#include <velcor/CryptUtils.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "common/printers.h"
#include "common/tools.h"

namespace {

using Bytes = tarnstd::TarnArray<unsigned char>;
using VelcorLib::CryptException;
using VelcorLib::CryptUtils;

std::optional<std::pair<int, std::string>> FailureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CryptException& e) {
        return std::make_pair(e.GetErrorNumber(), tarntest::ToUtf8(e.GetErrorMessage().c_str()));
    }
    return std::nullopt;
}

Bytes BytesOf(const std::string& s)
{
    return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string Str(const Bytes& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

std::string Encoded(const std::string& data, CryptUtils::cptLineBreakType type)
{
    tarnstd::TarnString text;
    const uint64_t n = CryptUtils::Base64Encode(BytesOf(data), text, type);
    EXPECT_EQ(text.length(), n);
    return text.c_str();
}

TEST(CryptUtils, LineLayouts)
{
    const std::string line57(57, 'x');  // exactly one line of 76 characters
    const std::string line76 = Encoded(line57, CryptUtils::cptLineBreakNone);
    ASSERT_EQ(76u, line76.size());
    const std::string tail = Encoded("x", CryptUtils::cptLineBreakNone);  // "eA=="
    const struct
    {
        const char* name;
        size_t bytes;
        int type;
        std::string expected;
    } rows[] = {
        {"57 bytes, CR LF", 57, 1, line76},
        {"58 bytes, CR LF", 58, 1, line76 + "\r\n" + tail},
        {"58 bytes, LF", 58, 2, line76 + "\n" + tail},
        {"58 bytes, any other value is LF", 58, 7, line76 + "\n" + tail},
        {"58 bytes, one line", 58, 0, line76 + tail},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, Encoded(std::string(row.bytes, 'x'),
                                        static_cast<CryptUtils::cptLineBreakType>(row.type)));
    }
}

TEST(CryptUtils, RandomDataAgreesWithCoreutils)
{
    std::mt19937 random(20261217);
    std::string data(1000, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    const std::string path = tarntest::WriteTempFile("velcor-base64-input", data);
    std::string expected = tarntest::RunTool("base64 -w 76 '" + path + "'");
    ASSERT_EQ('\n', expected.back());  // the tool ends with a newline; we do not
    expected.pop_back();
    EXPECT_EQ(expected, Encoded(data, CryptUtils::cptLineBreakLf));

    Bytes decoded;
    EXPECT_EQ(1000u, CryptUtils::Base64Decode(tarnstd::TarnString(expected.c_str()), decoded));
    EXPECT_EQ(data, Str(decoded));
}

TEST(CryptUtils, EncodeAppends)
{
    tarnstd::TarnString text("prefix:");
    EXPECT_EQ(4u, CryptUtils::Base64Encode(BytesOf("abc"), text, CryptUtils::cptLineBreakCrLf));
    EXPECT_STREQ("prefix:YWJj", text.c_str());
    const unsigned char byte = 0;
    EXPECT_EQ(std::make_optional(std::make_pair(102, std::string("in = NULL"))), FailureOf([&] {
                  CryptUtils::Base64Encode(nullptr, 3, text, CryptUtils::cptLineBreakNone);
              }));
    EXPECT_EQ(std::make_optional(std::make_pair(102, std::string("len = 0"))), FailureOf([&] {
                  CryptUtils::Base64Encode(&byte, 0, text, CryptUtils::cptLineBreakNone);
              }));
    EXPECT_STREQ("prefix:YWJj", text.c_str());
}

TEST(CryptUtils, StrictDecoding)
{
    const std::string long76 = Encoded(std::string(57, 'q'), CryptUtils::cptLineBreakNone);
    const struct
    {
        const char* name;
        std::string text;
        std::optional<std::string> bytes;  // nullopt: 111
    } rows[] = {
        {"whole groups", "YWJj", "abc"},
        {"padded", "YQ==", "a"},
        {"one pad", "YWI=", "ab"},
        {"CR LF between lines", long76 + "\r\n" + long76, std::string(114, 'q')},
        {"blanks and tabs", " YW\tJj \n", "abc"},
        {"only line breaks", "\r\n", ""},
        {"unpadded group of two", "YQ", std::nullopt},
        {"unpadded group of three", "YWI", std::nullopt},
        {"group of one", "YWJjZ", std::nullopt},
        {"a foreign character", "YW*Jj", std::nullopt},
        {"a control character", "YW\x01Jj", std::nullopt},
        {"URL-safe alphabet", "-_-_", std::nullopt},
        {"too much padding", "YQ===", std::nullopt},
        {"data after the padding", "YQ==YWJj", std::nullopt},
        {"short padding", "YQ=", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes out = BytesOf("kept");
        uint64_t count = 0;
        const auto failure =
            FailureOf([&] { count = CryptUtils::Base64Decode(row.text.c_str(), out); });
        if (row.bytes) {
            EXPECT_EQ(std::nullopt, failure);
            EXPECT_EQ(row.bytes->size(), count);
            EXPECT_EQ("kept" + *row.bytes, Str(out));
        } else {
            EXPECT_EQ(std::make_optional(std::make_pair(111, std::string())), failure);
            EXPECT_EQ("kept", Str(out));
        }
    }
    Bytes out = BytesOf("kept");
    EXPECT_EQ(0u, CryptUtils::Base64Decode("", out));
    EXPECT_EQ("kept", Str(out));
    EXPECT_EQ(std::make_optional(std::make_pair(102, std::string("in = NULL"))),
              FailureOf([&] { CryptUtils::Base64Decode(static_cast<const char*>(nullptr), out); }));
}

}  // namespace
