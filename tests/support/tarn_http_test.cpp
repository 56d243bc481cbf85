// Response parsing: splitting header and body, the status code, header
// items, header-line splitting and HTTP dates.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "http_test_util.h"
#include "support/httpint.h"
#include "support/tarn_http.h"

namespace {

using namespace std::string_literals;

// A header line "X-Pad: ppp..." of exactly `length` bytes before its CRLF.
std::string PadLine(size_t length)
{
    return "X-Pad: " + std::string(length - 7, 'p');
}

struct SplitRow
{
    const char* name;
    std::string input;
    int expected;
    std::string header;  // with its zero byte
    std::string body;
};

TEST(HttpSplitData, CutsAtTheFirstEmptyLineThatStartsALine)
{
    const std::string line4094 = PadLine(4094);
    const std::string line4095 = PadLine(4095);
    const SplitRow rows[] = {
        {"header without empty line", "HTTP/1.1 200 OK\r\nA: b\r\n", -2, "", ""},
        {"empty line, no body", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", 0,
         "HTTP/1.1 200 OK\r\nA: b\r\n\0"s, ""},
        {"body kept byte for byte", "HTTP/1.0 200 OK\r\n\r\nab\0\r\n\r\ncd"s, 0,
         "HTTP/1.0 200 OK\r\n\0"s, "ab\0\r\n\r\ncd"s},
        {"LF-only lines never end the header", "HTTP/1.1 200 OK\nA: b\n\nbody\n\n", -2, "", ""},
        {"empty data", "", -2, "", ""},
        {"empty line first", "\r\nbody", 0, "\0"s, "body"},
        {"CR CR LF is no empty line", "HTTP/1.1 200 OK\r\n\r\r\n\r\nx", 0,
         "HTTP/1.1 200 OK\r\n\r\r\n\0"s, "x"},
        // A line of exactly 4094 bytes fills one BIO_gets piece; its CRLF
        // comes as a piece of its own and must not end the header.
        {"line of 4094 bytes", "HTTP/1.1 200 OK\r\n" + line4094 + "\r\nContent-Length: 2\r\n\r\nok",
         0, "HTTP/1.1 200 OK\r\n" + line4094 + "\r\nContent-Length: 2\r\n\0"s, "ok"},
        {"line of 4095 bytes", "HTTP/1.1 200 OK\r\n" + line4095 + "\r\n\r\nok", 0,
         "HTTP/1.1 200 OK\r\n" + line4095 + "\r\n\0"s, "ok"},
        {"body larger than a block", "HTTP/1.1 200 OK\r\n\r\n" + std::string(10000, 'z'), 0,
         "HTTP/1.1 200 OK\r\n\0"s, std::string(10000, 'z')},
    };
    for (const SplitRow& row : rows) {
        SCOPED_TRACE(row.name);
        TARN_Param in = MemIn(row.input);
        MemOut header, body;
        EXPECT_EQ(row.expected, TARN_HTTP_SplitData(&in, header.get(), body.get()));
        if (row.expected == 0) {
            EXPECT_EQ(row.header, header.Text());
            EXPECT_EQ(row.body, body.Text());
        }
        // Either output alone gives the same verdict and the same part.
        MemOut headerOnly, bodyOnly;
        TARN_Param again = MemIn(row.input);
        EXPECT_EQ(row.expected, TARN_HTTP_SplitData(&again, headerOnly.get(), nullptr));
        again = MemIn(row.input);
        EXPECT_EQ(row.expected, TARN_HTTP_SplitData(&again, nullptr, bodyOnly.get()));
        if (row.expected == 0) {
            EXPECT_EQ(row.header, headerOnly.Text());
            EXPECT_EQ(row.body, bodyOnly.Text());
        }
    }
}

TEST(HttpSplitData, RefusesMissingParametersAndReadsFiles)
{
    std::string input = "HTTP/1.1 200 OK\r\n\r\nbody";
    TARN_Param in = MemIn(input);
    MemOut header;
    EXPECT_EQ(-1, TARN_HTTP_SplitData(nullptr, header.get(), nullptr));
    EXPECT_EQ(-1, TARN_HTTP_SplitData(&in, nullptr, nullptr));
    TARN_Param missing{const_cast<char*>("/nonexistent/reply"), 0, TARN_PARAM_FILE};
    EXPECT_EQ(-1, TARN_HTTP_SplitData(&missing, header.get(), nullptr));

    char path[] = "/tmp/tarn_split_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path, std::ios::binary) << "HTTP/1.1 200 OK\r\nA: \0b\r\n\r\nbo\0dy"s;
    TARN_Param file{path, 0, TARN_PARAM_FILE};
    MemOut fileHeader, fileBody;
    EXPECT_EQ(0, TARN_HTTP_SplitData(&file, fileHeader.get(), fileBody.get()));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nA: \0b\r\n\0"s, fileHeader.Text()) << "NUL bytes kept";
    EXPECT_EQ("bo\0dy"s, fileBody.Text());
    unlink(path);
}

TEST(HttpGetCode, ReadsTheTokenAfterTheFirstBlank)
{
    const struct
    {
        std::string header;
        int expected;
    } rows[] = {
        {"HTTP/1.0 404 Not Found\r\n", 404},
        {"HTTP/1.1 200 OK\r\nX: 500 y\r\n", 200},
        {"HTTP/1.1 204\r\n", 204},
        {"HTTP/1.1 abc OK\r\n", 0},
        {"HTTP/1.1  200 OK\r\n", 0},
        {"garbage\r\n", -1},
        {"", -1},
        {"HTTP/1.1 99999999999999999999 Big\r\n", -1},
        {"HTTP/1.1 1000 Big\r\n", -1},
        {"HTTP/1.1 -5 Neg\r\n", -1},
        {"HTTP/1.1 999 Last\r\n", 999},
        {"HTTP/1.1 302 " + std::string(5000, 'r') + "\r\n", 302},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.header.substr(0, 40));
        TARN_Param in = MemIn(row.header);
        EXPECT_EQ(row.expected, TARN_HTTP_GetCode(&in));
    }
    EXPECT_EQ(-1, TARN_HTTP_GetCode(nullptr));
}

TEST(HttpGetHeaderItem, FindsTheFirstLineByNameWithoutRegardToCase)
{
    const std::string header = "HTTP/1.1 200 OK\r\n"
                               "Content-Length: 1234\r\n"
                               "Content-Type:   \"text/plain\"  \t\r\n"
                               "X-Empty:\r\n"
                               "X-Twice: first\r\n"
                               "X-Twice: second\r\n"
                               "X-Long: " +
                               std::string(1024, 'v') + "\r\n" +
                               // The second piece of this line starts with a
                               // header name, but it is no line of its own.
                               PadLine(4094) + "Content-Encoding: decoy\r\n" +
                               "X-Huge: " + std::string(5000, 'h') + "\r\n" + "\0"s;
    const struct
    {
        const char* name;
        int size;
        int expected;
        std::string value;
    } rows[] = {
        {"content-length", 64, 0, "1234"},
        {"CONTENT-TYPE", 64, 0, "text/plain"},
        {"X-Empty", 64, 0, ""},
        {"X-Twice", 64, 0, "first"},
        {"X-Absent", 64, 0, ""},
        {"X-Long", 1025, 0, std::string(1024, 'v')},
        {"X-Long", 1024, -1, ""},
        {"Content-Encoding", 64, 0, ""},
        {"X-Huge", 6000, 0, std::string(5000, 'h')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + "/" + std::to_string(row.size));
        TARN_Param in = MemIn(header);
        std::vector<char> value(static_cast<size_t>(row.size), 'Z');
        EXPECT_EQ(row.expected, TARN_HTTP_GetHeaderItem(&in, row.name, value.data(), row.size));
        EXPECT_EQ(row.value, std::string(value.data())) << "cleared, then the value";
    }
    TARN_Param in = MemIn(header);
    char value[8] = "ZZZZZZZ";
    EXPECT_EQ(-1, TARN_HTTP_GetHeaderItem(&in, "X-Empty", value, 0)) << "no room";
    EXPECT_EQ('Z', value[0]) << "a size of 0 touches nothing";
    EXPECT_EQ(-1, TARN_HTTP_GetHeaderItem(&in, nullptr, value, 8));
    EXPECT_EQ(-1, TARN_HTTP_GetHeaderItem(&in, "X", nullptr, 8));
    EXPECT_EQ(-1, TARN_HTTP_GetHeaderItem(nullptr, "X", value, 8));
}

TEST(HttpSplitHeaderLine, TrimsNameAndValueAndDropsOneQuotePair)
{
    const struct
    {
        std::string line;
        int expected;
        const char* name;
        const char* value;
    } rows[] = {
        {"Name: value\r\n", 1, "Name", "value"},
        {" \tName \t:\t value \t\r\n", 1, "Name", "value"},
        {"Name:\r\n", 1, "Name", ""},
        {"Name: \"quoted\" \r\n", 1, "Name", "quoted"},
        {"Name: \"\r\n", 1, "Name", "\""},
        {"Name: \"\"\r\n", 1, "Name", ""},
        {"Name: a:b\r\n", 1, "Name", "a:b"},
        {": value\r\n", 0, "", ""},
        {"  : value\r\n", 0, "", ""},
        {"no separator\r\n", 0, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        std::string name = "old", value = "old";
        EXPECT_EQ(row.expected, SplitHeaderLine(name, value, row.line, ':'));
        EXPECT_EQ(row.name, name);
        EXPECT_EQ(row.value, value);
    }
}

TEST(HttpDate, AcceptsTheThreeFormsOfRfc2616)
{
    const struct
    {
        const char* text;
        int expected;
    } rows[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 1},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 1},
        {"Sun Nov  6 08:49:37 1994", 1},
        {"Sun Nov 16 08:49:37 1994", 1},
        {"Sun, 6 Nov 1994 08:49:37 GMT", 0},
        {"sun, 06 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 06 nov 1994 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 08:49:37 UTC", 0},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", 0},
        {"Sun, 06 Nov 1994 08:49:37 GMT\r\nX: y", 0},
        {"Sun Nov 6 08:49:37 1994", 0},
        {"Sun, 06 Nov 94 08:49:37 GMT", 0},
        {"Sun, 06 Nov 1994 25:00:00 GMT", 1},  // hours are checked like minutes
        {"Sun, 06 Nov 1994 59:59:59 GMT", 1},
        {"Sun, 06 Nov 1994 60:00:00 GMT", 0},
        {"Sun, 06 Nov 1994 08:60:00 GMT", 0},
        {"Sun, 06 Nov 1994 08:00:60 GMT", 0},
        {"Sun, 31 Feb 1994 08:49:37 GMT", 1},  // any month has 31 days
        {"Sun, 00 Nov 1994 08:49:37 GMT", 0},
        {"Sun, 32 Nov 1994 08:49:37 GMT", 0},
        {"Sunday, 32-Nov-94 08:49:37 GMT", 0},
        {"Sun Nov  0 08:49:37 1994", 0},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", 0},
        {"Sunnyday, 06-Nov-94 08:49:37 GMT", 0},
        {"", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.expected, HTTPDate_Is(row.text));
    }
    EXPECT_EQ(0, HTTPDate_Is(nullptr));
}

TEST(HttpDate, ClassifiesTokens)
{
    const struct
    {
        const char* text;
        int expected;
        const char* token;
    } rows[] = {
        {"", 0, ""},
        {" x", 10, " "},
        {",", 11, ","},
        {":", 12, ":"},
        {"-", 13, "-"},
        {"7 ", 21, "7"},
        {"07:", 22, "07"},
        {"1994 ", 23, "1994"},
        {"123", 20, "123"},
        {"Mon,", 3, "Mon"},
        {"Monday,", 4, "Monday"},
        {"Dec ", 5, "Dec"},
        {"GMT", 30, "GMT"},
        {"gmt", 2, "gmt"},
        {"7a", 2, "7a"},
        {"abcdefghijklmnop", 1, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        char token[16];
        EXPECT_EQ(row.expected, HTTPDate_NextToken(row.text, token, sizeof token));
        EXPECT_STREQ(row.token, token);
    }
}

}  // namespace

namespace {

// Replies captured once from the peers (front, tinyproxy, nginx), read as
// files the way a caller with a file output would.
TEST(HttpRealReplies, SplitAndReadAsTheServersWroteThem)
{
    const struct
    {
        const char* file;
        int code;
        const char* item;
        const char* value;
        const char* bodyStart;
    } rows[] = {
        {"front-healthz.http", 200, "content-length", "3", "ok\n"},
        {"tinyproxy-407.http", 407, "Proxy-Authenticate", "Basic realm=\"Tinyproxy\"",
         "<?xml version=\"1.0\""},
        {"nginx-503.http", 503, "Content-Type", "application/octet-stream", "unavailable\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        std::string path = std::string(TARN_HTTP_TEST_DATA) + "/" + row.file;
        TARN_Param file{const_cast<char*>(path.c_str()), 0, TARN_PARAM_FILE};
        MemOut header, body;
        ASSERT_EQ(0, TARN_HTTP_SplitData(&file, header.get(), body.get()));
        EXPECT_EQ(0u, body.Text().find(row.bodyStart));
        EXPECT_EQ(row.code, TARN_HTTP_GetCode(header.get()));
        char value[64];
        EXPECT_EQ(0, TARN_HTTP_GetHeaderItem(header.get(), row.item, value, sizeof value));
        EXPECT_STREQ(row.value, value);
    }
}

}  // namespace
