#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

#include <openssl/asn1.h>

#include "support/ossl_ptr.h"
#include "support/tarn_util.h"

namespace {

TEST(Asn1Time, Texts)
{
    struct Row
    {
        const char* text;
        int64_t expected;
    };
    const Row rows[] = {
        {"491231235959Z", 2524607999},  // UTCTime below 50: 2049
        {"500101000000Z", -1},          // 1950: before 1970
        {"691231235959Z", -1},
        {"700101000000Z", 0},
        {"19700101000000Z", 0},
        {"20170525123456Z", 1495715696},
        {"20170525123456.5Z", 1495715696},
        {"20170525123456.123456Z", 1495715696},
        {"20170525123456+0100", -1},
        // The fraction goes, the zone stays: an offset is refused as without
        // a fraction, never read as UTC.
        {"20170525123456.5+0100", -1},
        {"170525123456.5Z", 1495715696},  // UTCTime with a fraction
        // The fraction sits between the seconds and the zone, with a digit
        // at least (the first row came from fuzzing).
        {"21000228235958.Z", -1},
        {"20170525123456Z.5", -1},
        {"2017052512.3456Z", -1},
        {"20170231120000Z", -1},  // Feb 31
        {"20171301000000Z", -1},  // month 13
        {"20170132000000Z", -1},  // day 32
        {"20170525123460Z", -1},  // second 60
        {"20170525246000Z", -1},
        {"2017052512345aZ", -1},
        {"20170525123456z", -1},  // zone letter must be Z
        {"20170525123456", -1},
        {"2017052512345Z", -1},  // 14 characters
        {"", -1},
        {"20000229000000Z", 951782400},  // leap day
        {"21000229000000Z", -1},         // no leap day in 2100
        {"99991231235959Z", 253402300799},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.expected, TARN_ASN1Time2Time(row.text));
    }
    EXPECT_EQ(-1, TARN_ASN1Time2Time(nullptr));
    EXPECT_EQ(-1, TARN_ASN1Time2Time(std::string(100000, '1').c_str()));
    // X.680 sets no limit to the fraction's digits; the zone still decides.
    const std::string fraction = "20170525123456." + std::string(100, '5');
    EXPECT_EQ(1495715696, TARN_ASN1Time2Time((fraction + "Z").c_str()));
    EXPECT_EQ(-1, TARN_ASN1Time2Time((fraction + "+0100").c_str()));
    EXPECT_EQ(-1, TARN_ASN1Time2Time((fraction + "ZZ").c_str()));
}

TEST(Asn1Time, RoundTripThroughOpenSsl)
{
    std::mt19937_64 random(20170525);
    std::uniform_int_distribution<int64_t> range(0, 253402300799);
    for (int i = 0; i < 500; ++i) {
        int64_t value = range(random);
        Asn1TimePtr time(ASN1_TIME_set(nullptr, static_cast<time_t>(value)));
        ASSERT_TRUE(time);
        OsslPtr<ASN1_GENERALIZEDTIME, ASN1_GENERALIZEDTIME_free> general(
            ASN1_TIME_to_generalizedtime(time.get(), nullptr));
        ASSERT_TRUE(general);
        const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(general.get()));
        ASSERT_EQ(value, TARN_ASN1Time2Time(text)) << text;
        // The UTCTime form where OpenSSL chooses it (1950-2049).
        if (ASN1_STRING_type(time.get()) == V_ASN1_UTCTIME) {
            const char* utc = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time.get()));
            ASSERT_EQ(value, TARN_ASN1Time2Time(utc)) << utc;
        }
    }
}

TEST(Timeval, Subtract)
{
    struct Row
    {
        TarnTimeval x, y, expected;
        int earlier;
    };
    const Row rows[] = {
        {{5, 500000}, {2, 200000}, {3, 300000}, 0},
        {{5, 100000}, {2, 200000}, {2, 900000}, 0},
        {{2, 0}, {5, 1}, {-4, 999999}, 1},
        {{1, 0}, {1, 0}, {0, 0}, 0},
    };
    for (const Row& row : rows) {
        TarnTimeval result{};
        EXPECT_EQ(row.earlier, TimevalSubtract(&result, &row.x, &row.y));
        EXPECT_EQ(row.expected.seconds, result.seconds);
        EXPECT_EQ(row.expected.microseconds, result.microseconds);
        EXPECT_EQ(row.earlier, TimevalSubtract(nullptr, &row.x, &row.y));
    }
}

TEST(Hex2Bin, Rows)
{
    struct Row
    {
        const char* text;
        std::string expected;  // "<null>" for a null result
    };
    const Row rows[] = {
        {"0A:1b", "\x0a\x1b"}, {"00ff", std::string("\x00\xff", 2)},
        {"ABC", "<null>"},     {"xyz", "<null>"},
        {"", "<null>"},        {" 0 1 ", "\x01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        size_t count = 99;
        unsigned char* bytes = TARN_Hex2Bin(row.text, &count);
        if (row.expected == "<null>") {
            EXPECT_EQ(nullptr, bytes);
            continue;
        }
        ASSERT_NE(nullptr, bytes);
        EXPECT_EQ(row.expected, std::string(reinterpret_cast<char*>(bytes), count));
        EXPECT_EQ(0, bytes[count]);
        free(bytes);
    }
    EXPECT_EQ(nullptr, TARN_Hex2Bin(nullptr, nullptr));
}

std::string Encode(const std::string& data, size_t lineLength, const char* separator)
{
    char* text = TARN_Base64Encode(reinterpret_cast<const unsigned char*>(data.data()),
                                   static_cast<int64_t>(data.size()), lineLength, separator);
    if (!text)
        return "<null>";
    std::string s = text;
    free(text);
    return s;
}

TEST(Base64, EncodeRows)
{
    struct Row
    {
        const char* name;
        std::string data;
        size_t lineLength;
        const char* separator;
        std::string expected;
    };
    const Row rows[] = {
        {"three bytes", "abc", 0, nullptr, "YWJj"},
        {"one byte", "a", 0, nullptr, "YQ=="},
        {"two bytes", "ab", 0, nullptr, "YWI="},
        {"separator after every group", "abcdefg", 0, "|", "YWJj|ZGVm|Zw=="},
        {"lines rounded up to groups", std::string(60, 'a'), 70, "\n", ""},
        {"line length without separator", "abc", 76, nullptr, "<null>"},
        {"empty input", "", 0, nullptr, "<null>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name) == "lines rounded up to groups") {
            // 60 bytes = 80 characters: one line of 72 (70 rounded up to a
            // group), then 8.
            std::string text = Encode(row.data, 70, "\n");
            ASSERT_EQ(81u, text.size());
            EXPECT_EQ('\n', text[72]);
            continue;
        }
        EXPECT_EQ(row.expected, Encode(row.data, row.lineLength, row.separator));
    }
    EXPECT_EQ(nullptr, TARN_Base64Encode(nullptr, 3, 0, nullptr));
    const unsigned char one = 'a';
    EXPECT_EQ(nullptr, TARN_Base64Encode(&one, -1, 0, nullptr));
    // Output past INT_MAX is refused before anything is allocated or read
    // (only the length is looked at, so one byte stands for all of them):
    // 2^40 bytes, and 2,147,483,640 characters that fit until a separator
    // follows every group.
    EXPECT_EQ(nullptr, TARN_Base64Encode(&one, int64_t{1} << 40, 0, nullptr));
    EXPECT_EQ(nullptr, TARN_Base64Encode(&one, 3 * (INT_MAX / 4 - 1), 0, "|"));
}

// GNU coreutils' base64 -w 76 is the reference for the line breaking.
TEST(Base64, EncodeMatchesGnuBase64)
{
    std::mt19937 random(76);
    std::string data;
    char path[] = "/tmp/tarn_base64_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (size_t length = 1; length <= 300; ++length) {
        data.push_back(static_cast<char>(random()));
        FILE* f = fopen(path, "wb");
        ASSERT_TRUE(f);
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        std::string command = std::string("base64 -w 76 ") + path;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string expected;
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            expected.append(buffer, n);
        ASSERT_EQ(0, pclose(pipe));
        expected.pop_back();  // base64's final newline
        ASSERT_EQ(expected, Encode(data, 76, "\n")) << "length " << length;
    }
    unlink(path);
}

TEST(Base64, DecodeRows)
{
    struct Row
    {
        const char* text;
        std::string expected;  // "<null>" for a null result
    };
    const Row rows[] = {
        {"YQ==", "a"},
        {"YQ", "<null>"},
        {"YW\r\nJj", "abc"},
        {"====", ""},
        {"YWJj", "abc"},
        {"YWJjZA", "<null>"},
        {"YWJjZA==trailing ignored", "abcd"},
        {" Y W J j ", "abc"},
        {"", "<null>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        size_t length = 99;
        unsigned char* bytes = TARN_Base64Decode(row.text, &length);
        if (row.expected == "<null>") {
            EXPECT_EQ(nullptr, bytes);
            continue;
        }
        ASSERT_NE(nullptr, bytes);
        EXPECT_EQ(row.expected, std::string(reinterpret_cast<char*>(bytes), length));
        EXPECT_EQ(0, bytes[length]);
        free(bytes);
    }
    EXPECT_EQ(nullptr, TARN_Base64Decode(nullptr, nullptr));
}

TEST(Base64, RoundTrip)
{
    std::mt19937 random(4648);
    for (size_t length : {1u, 2u, 3u, 57u, 1000u, 65537u}) {
        std::string data(length, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        std::string text = Encode(data, 76, "\r\n");
        size_t decodedLength = 0;
        unsigned char* bytes = TARN_Base64Decode(text.c_str(), &decodedLength);
        ASSERT_NE(nullptr, bytes);
        EXPECT_EQ(data, std::string(reinterpret_cast<char*>(bytes), decodedLength));
        free(bytes);
    }
}

}  // namespace
