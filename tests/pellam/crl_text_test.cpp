// libpellam's text helpers (internal; the test links the library's
// objects): Base64 of PEM bodies against coreutils and the openssl tool,
// the fourteen-digit log time against date(1), and the pattern time parser
// of the issue time against a fixed clock.
#include <pellam/CrlException.h>

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "common/error_number.h"
#include "common/printers.h"
#include "common/tools.h"
#include "pellam/crl_text.h"
#include "pellam/tarn_pattern_time.h"

namespace {

using PellamLib::CrlBase64Decode;
using PellamLib::CrlBase64Encode;
using PellamLib::CrlException;
using tarntest::ErrorNumberOf;
using tarntest::RunTool;
using tarntest::WriteTempFile;

std::string Bytes(const tarnstd::TarnArray<unsigned char>& a)
{
    return std::string(reinterpret_cast<const char*>(a.GetData()), a.GetSize());
}

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

std::string Encode(const std::string& bytes, unsigned int mode)
{
    tarnstd::TarnString text;
    CrlBase64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), text, mode);
    return text.c_str();
}

// The three layouts PEM bodies come in decode to the same bytes: the openssl
// tool's 64 columns, the same with CR LF, and our own 76 columns; framed by
// BEGIN and END lines or not.
TEST(CrlBase64, BodiesInEveryLayoutDecodeToTheSameBytes)
{
    const std::string bytes = RandomBytes(1000, 5);
    const std::string input = WriteTempFile("pellam-b64-in", bytes);
    const std::string cols64 = RunTool("openssl base64 -e -in '" + input + "'");
    std::string crlf;
    for (char c : cols64)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string cols76 = Encode(bytes, 2);
    ASSERT_EQ(bytes, RunTool("openssl base64 -d -in '" +
                             WriteTempFile("pellam-b64-76", cols76 + "\n") + "'"));
    const std::string framed =
        "-----BEGIN X509 CRL-----\n" + cols64 + "-----END X509 CRL-----\ntrailing text\n";

    for (const std::string& text : {cols64, crlf, cols76, framed, "  \n" + cols76 + "\n\t "}) {
        tarnstd::TarnArray<unsigned char> out;
        out.Append(reinterpret_cast<const unsigned char*>("keep"), 4);
        EXPECT_EQ(bytes.size(), CrlBase64Decode(text.c_str(), out));
        EXPECT_EQ("keep" + bytes, Bytes(out));
    }
}

TEST(CrlBase64, DecodingAcceptsBase64Only)
{
    const int bad = CrlException::kErrBase64Decoding;
    const struct
    {
        const char* name;
        const char* text;
        std::optional<int> error;
        const char* bytes;
    } rows[] = {
        {"empty", "", std::nullopt, ""},
        {"white space only", " \r\n\t", std::nullopt, ""},
        {"one pad", "YWI=", std::nullopt, "ab"},
        {"two pads", "YQ==", std::nullopt, "a"},
        {"pads then blanks", "YQ==\n \r\n", std::nullopt, "a"},
        {"markers with nothing between", "-----BEGIN X-----\n-----END X-----\n", std::nullopt, ""},
        {"asterisk", "YW*J", bad, ""},
        {"padding in the middle", "YQ==YWJj", bad, ""},
        {"pad too early", "Y===", bad, ""},
        {"three pads", "YQ===", bad, ""},
        {"unpadded last group", "YWJjZA", bad, ""},
        {"one character left", "YWJjZ", bad, ""},
        {"pad alone", "=", bad, ""},
        {"URL-safe alphabet", "-_-_", bad, ""},
        {"zero byte", "YW\x01Jj", bad, ""},
        {"BEGIN without END", "-----BEGIN X-----\nYWJj\n", bad, ""},
        {"BEGIN without line end", "-----BEGIN X-----", bad, ""},
        {"END without BEGIN", "YWJj\n-----END X-----\n", bad, ""},
        {"text before BEGIN", "x\n-----BEGIN X-----\nYWJj\n-----END X-----\n", bad, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tarnstd::TarnArray<unsigned char> out;
        out.Append(reinterpret_cast<const unsigned char*>("k"), 1);
        EXPECT_EQ(row.error, ErrorNumberOf<CrlException>([&] {
                      EXPECT_EQ(std::string(row.bytes).size(), CrlBase64Decode(row.text, out));
                  }));
        EXPECT_EQ(std::string("k") + (row.error ? "" : row.bytes), Bytes(out));
    }
    tarnstd::TarnArray<unsigned char> out;
    EXPECT_EQ(CrlException::kErrBadParameter,
              ErrorNumberOf<CrlException>([&] { CrlBase64Decode(nullptr, out); }));
}

TEST(CrlBase64, EncodingFollowsTheLineMode)
{
    const std::string b57(57, 'x'), b58(58, 'x');
    const std::string line57 = Encode(b57, 2);
    EXPECT_EQ(76u, line57.size());
    EXPECT_EQ(std::string::npos, line57.find_first_of("\r\n"));
    EXPECT_EQ(line57 + "\neA==", Encode(b58, 2));
    EXPECT_EQ(line57 + "\r\neA==", Encode(b58, 1));
    EXPECT_EQ(line57 + "eA==", Encode(b58, 0));
    EXPECT_EQ(Encode(b58, 2), Encode(b58, 0xFFFFFFFFu));  // any other value is LF

    const std::string bytes = RandomBytes(1000, 7);
    std::string expected = RunTool("base64 -w 76 '" + WriteTempFile("pellam-b64-enc", bytes) + "'");
    ASSERT_FALSE(expected.empty());
    expected.pop_back();  // coreutils ends with a line break
    EXPECT_EQ(expected, Encode(bytes, 2));

    tarnstd::TarnString text("before:");
    EXPECT_EQ(4u, CrlBase64Encode(reinterpret_cast<const unsigned char*>("abc"), 3, text, 0));
    EXPECT_STREQ("before:YWJj", text.c_str());
    for (const auto& [data, length, message] :
         {std::tuple<const unsigned char*, size_t, const char*>{nullptr, 3, "in = NULL"},
          {reinterpret_cast<const unsigned char*>("abc"), 0, "len = 0"}}) {
        try {
            CrlBase64Encode(data, length, text, 0);
            ADD_FAILURE() << message;
        } catch (const CrlException& e) {
            EXPECT_EQ(CrlException::kErrBadParameter, e.GetErrorNumber());
            EXPECT_EQ(message, tarntest::ToUtf8(e.GetErrorMessage().c_str()));
        }
    }
    EXPECT_STREQ("before:YWJj", text.c_str());
}

TEST(FormatTimeDigits, MatchesDateInUtc)
{
    const int64_t t = 1515663480;
    std::string expected = RunTool("date -u -d @1515663480 +%Y%m%d%H%M%S");
    expected.pop_back();
    EXPECT_EQ("20180111093800", expected);
    EXPECT_EQ(expected, tarntest::ToUtf8(PellamLib::FormatTimeDigits(&t, false)));
    EXPECT_EQ(u"", PellamLib::FormatTimeDigits(nullptr, false));
}

TEST(PatternTime, ReadsTheFieldsWhereThePatternHasThem)
{
    // 2018-06-15 12:00:00 UTC: the fixed clock of the rows without a year.
    const int64_t now = 1529064000;
    const char* const iso = "YYYY-MM-DDTHH:MI:SSZ";
    const struct
    {
        const char* text;
        const char* pattern;
        int64_t expected;
    } rows[] = {
        {"2018-01-11T09:38:00Z", iso, 1515663480},
        {"2018/01/11 09:38:00Z", iso, 1515663480},  // other separators are not read
        {"2018-01-11T09:38:00", iso, -1},           // one character short
        {"2018-01-11T09:38:00ZZ", iso, -1},
        {"2018-13-11T09:38:00Z", iso, -1},  // month 13
        {"2018-02-30T09:38:00Z", iso, -1},
        {"2018-01-11T24:00:00Z", iso, -1},
        {"2018-01-1xT09:38:00Z", iso, -1},
        {"2018-01-11T09:3.:00Z", iso, -1},  // not a fraction of a second
        {"1970-01-01T00:00:00Z", iso, 0},
        {"11 jan 2018", "DD MMC YYYY", 1515628800},
        {"11 JAN 2018", "DD MMC YYYY", 1515628800},
        {"11 Dec 2018", "DD MMC YYYY", 1544486400},
        {"11 Jax 2018", "DD MMC YYYY", -1},
        {"491231", "YYMMDD", 2524521600},  // 2049-12-31
        {"700101", "YYMMDD", 0},           // 1970-01-01
        // 1950-01-01: 50-99 are 19YY, and a time before 1970 has no value.
        {"500101", "YYMMDD", -1},
        {"20180111", "YYYYMMDD", 1515628800},
        {"2018", "YYYY", 1514764800},
        {"06-01", "MM-DD", 1527811200},  // earlier this year: this year
        {"06-15", "MM-DD", 1529020800},  // today
        {"12-31", "MM-DD", 1514678400},  // later in the year: the year before
        {"13-01", "MM-DD", -1},
        {"12:00", "HH:MI", 1514808000},  // month and day default to 01-01
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " / " + row.pattern);
        EXPECT_EQ(row.expected, TARN_PatternTime2TimeAt(row.text, row.pattern, now));
    }
    EXPECT_EQ(-1, TARN_PatternTime2TimeAt(nullptr, iso, now));
    EXPECT_EQ(-1, TARN_PatternTime2TimeAt("x", nullptr, now));
    EXPECT_EQ(1515663480, TARN_PatternTime2Time("2018-01-11T09:38:00Z", iso));
}

}  // namespace
