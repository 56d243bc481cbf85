// The client Base64 class (clientkit/Base64Utils.ipp) over every library
// that has it: RFC 4648 vectors, the line layouts against coreutils'
// base64, appending, and strict decoding of outside text.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "common/printers.h"
#include "kits.h"

namespace {

// Runs the call and turns a thrown E into its error number; a call that returns gives nullopt, so
// a table can hold "no error" and a number in one field. An exception of another type is not
// caught and fails the test. The detail is written only on a throw, so after a call that succeeds
// it still holds the text of an earlier one.
template <class E, class F>
std::optional<int> NumberOf(F&& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const E& e) {
        // A null message is stored as "", so a comparison of the detail cannot tell the two apart.
        if (detail)
            *detail = e.GetErrorMessage() ? tarntest::ToUtf8(e.GetErrorMessage()) : "";
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

// The pointer leads into the string's own storage and is good only as long as the string. In
// U("abc") the temporary lives until the full expression ends, which covers the encode call it is
// passed to.
const unsigned char* U(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

template <class Kit>
class ClientBase64 : public ::testing::Test
{
protected:
    using Utils = typename Kit::Utils;
    using L = typename Kit::LineBreak;
    using S = typename Kit::String;
    using Bytes = typename Kit::Bytes;
    using E = typename Kit::Exception;

    // Takes the line break mode as a number and casts it, so that a test can also pass a value
    // such as 7.
    static std::string Encode(const std::string& data, long mode)
    {
        S text;
        // The returned count equals the whole length only because the text starts empty; with text
        // already present it counts just the characters added.
        const size_t n = Utils::Base64Encode(U(data), data.size(), text, static_cast<L>(mode));
        EXPECT_EQ(n, text.length());
        return text.c_str();
    }
    static std::string Of(const Bytes& b)
    {
        return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
    }
};
using Kits = ::testing::Types<kit::Mirvan, kit::Dostel>;
TYPED_TEST_SUITE(ClientBase64, Kits, kit::Names);

// RFC 4648 §10, both ways.
TYPED_TEST(ClientBase64, Rfc4648Vectors)
{
    using Bytes = typename TestFixture::Bytes;
    // One, two and three bytes give two pads, one pad and none; the longer rows repeat this after
    // a full group of three.
    const std::pair<std::string, std::string> vectors[] = {
        {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [data, text] : vectors) {
        SCOPED_TRACE(data);
        EXPECT_EQ(text, TestFixture::Encode(data, 0));
        Bytes decoded;
        EXPECT_EQ(data.size(), TestFixture::Utils::Base64Decode(text.c_str(), decoded));
        EXPECT_EQ(data, TestFixture::Of(decoded));
    }
}

TYPED_TEST(ClientBase64, EncodingAppendsInTheLineLayout)
{
    using S = typename TestFixture::S;
    using Utils = typename TestFixture::Utils;
    using L = typename TestFixture::L;
    using E = typename TestFixture::E;
    // The seven characters of "before:" have to stay in front, and the count returned below is 4,
    // not 11.
    S text("before:");
    EXPECT_EQ(4u, Utils::Base64Encode(U("abc"), 3, text, static_cast<L>(0)));
    EXPECT_STREQ("before:YWJj", text.c_str());

    // 57 bytes are 19 groups of three, and 19 x 4 = 76 characters fill one line exactly. The 58th
    // byte opens a second line of four characters, "eA==".
    const std::string b57(57, 'x'), b58(58, 'x');
    const std::string line57 = TestFixture::Encode(b57, 0);
    EXPECT_EQ(76u, line57.size());
    EXPECT_EQ(std::string::npos, line57.find_first_of("\r\n"));
    const std::string crlf = TestFixture::Encode(b58, 1);
    EXPECT_EQ(76u + 2 + 4, crlf.size());
    EXPECT_EQ("\r\n", crlf.substr(76, 2));
    EXPECT_EQ(line57, crlf.substr(0, 76));
    // Mode 2 puts one character between the lines, so the total is 81 where mode 1 gives 82.
    EXPECT_EQ(76u + 1 + 4, TestFixture::Encode(b58, 2).size());
    EXPECT_EQ(TestFixture::Encode(b58, 2), TestFixture::Encode(b58, 7));  // any other value is "\n"
    EXPECT_EQ(line57, TestFixture::Encode(b57, 1));  // nothing after the last line

    // 1000 random bytes against coreutils, which ends its output with "\n".
    std::mt19937 random(1000);
    // The fixed seed gives the same bytes on every run. 1000 bytes become 1336 characters: 17 full
    // lines and a last one of 44, so the layout is tested over many breaks.
    std::string bytes(1000, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    std::string expected = kit::RunTool(
        "base64 -w 76 '" +
        kit::WriteTempFile(std::string("base64-input-") + TypeParam::kName, bytes) + "'");
    // Has to stop the test: pop_back on an empty string is undefined.
    ASSERT_FALSE(expected.empty());
    expected.pop_back();
    EXPECT_EQ(expected, TestFixture::Encode(bytes, 2));

    // Refused arguments leave the text alone.
    std::string detail;
    EXPECT_EQ(
        TypeParam::kBadParameter,
        NumberOf<E>([&] { Utils::Base64Encode(nullptr, 3, text, static_cast<L>(0)); }, &detail));
    EXPECT_EQ("in = NULL", detail);
    // Zero length is refused even with a valid pointer, whereas decoding accepts an empty text.
    EXPECT_EQ(
        TypeParam::kBadParameter,
        NumberOf<E>([&] { Utils::Base64Encode(U("abc"), 0, text, static_cast<L>(0)); }, &detail));
    EXPECT_EQ("len = 0", detail);
    EXPECT_EQ(TypeParam::kBadParameter, NumberOf<E>([&] {
                  Utils::Base64Encode(typename TestFixture::Bytes(), text, static_cast<L>(0));
              }));
    EXPECT_STREQ("before:YWJj", text.c_str());
}

// Text from outside: every row that is not Base64 is refused with the
// decoding number, and a refused text leaves the array as it was.
TYPED_TEST(ClientBase64, DecodingAcceptsBase64Only)
{
    using Bytes = typename TestFixture::Bytes;
    using Utils = typename TestFixture::Utils;
    using E = typename TestFixture::E;
    // Without an error, bytes holds only what the text decodes to, not the bytes the array held
    // before.
    struct Row
    {
        const char* name;
        const char* text;
        std::optional<int> error;
        std::string bytes;
    };
    const int bad = TypeParam::kBase64Decode;
    // White space is skipped before the groups are judged, so "YW\r\nJj" reads as "YWJj". What
    // remains must be whole groups of four, with pads at the very end only. In "\xa9Jj" the hex
    // escape ends because J is no hex digit; a letter from A to F there would become part of it.
    const Row rows[] = {
        {"padded", "YQ==", {}, "a"},
        {"line break inside", "YW\r\nJj", {}, "abc"},
        {"blanks and tabs", " YW Jj\t\n", {}, "abc"},
        {"empty", "", {}, ""},
        {"only white space", "\r\n", {}, ""},
        {"missing padding", "YQ", bad, ""},
        {"incomplete padding", "YQ=", bad, ""},
        {"single character group", "Y===", bad, ""},
        {"foreign character", "YW*Jj", bad, ""},
        {"all foreign", "!!!!", bad, ""},
        {"data after padding", "YQ==YWJj", bad, ""},
        {"three pads", "YQ===", bad, ""},
        {"PEM framing", "-----BEGIN X-----\nYWJj\n-----END X-----", bad, ""},
        {"URL-safe alphabet", "-_-_", bad, ""},
        {"non-ASCII bytes", "YW\xc3\xa9Jj", bad, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Two known bytes go in first: a decode that succeeds must append after them, one that
        // fails must leave just them.
        const unsigned char before[] = {7, 7};
        Bytes data(before, 2);
        size_t n = 0;
        EXPECT_EQ(row.error, NumberOf<E>([&] { n = Utils::Base64Decode(row.text, data); }));
        if (!row.error) {
            EXPECT_EQ(row.bytes.size(), n);
            EXPECT_EQ(std::string("\7\7") + row.bytes, TestFixture::Of(data));
        } else {
            EXPECT_EQ("\7\7", TestFixture::Of(data));
        }
    }

    std::string detail;
    Bytes data;
    EXPECT_EQ(TypeParam::kBadParameter,
              NumberOf<E>([&] { Utils::Base64Decode(static_cast<const char*>(nullptr), data); },
                          &detail));
    EXPECT_EQ("in = NULL", detail);
    // A string assigned from a null pointer counts as a null argument and is refused, unlike the
    // empty text in the table.
    typename TestFixture::S absent;
    absent = static_cast<const char*>(nullptr);
    EXPECT_EQ(TypeParam::kBadParameter, NumberOf<E>([&] { Utils::Base64Decode(absent, data); }));
    // The array still takes a valid text after the two refused calls.
    EXPECT_EQ(3u, Utils::Base64Decode(typename TestFixture::S("YWJj"), data));
}

}  // namespace
