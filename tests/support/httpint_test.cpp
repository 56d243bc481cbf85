// The request side of the raw-socket client without a network: URL
// splitting, addresses, the request text and its refusals, the settings.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include <openssl/err.h>

#include "support/httpint.h"
#include "support/tarn_http.h"
#include "support/text_buffer.h"

namespace {

std::string Piece(const char* url, int part)
{
    char* text = SplitURL(url, part);
    std::string result = text ? text : "<null>";
    free(text);
    return result;
}

TEST(HttpSplitUrl, TakesThePortOnlyFromTheAuthority)
{
    const struct
    {
        const char* url;
        const char* host;
        const char* port;
        const char* path;
    } rows[] = {
        {"http://ca.example/crl/int.crl?x=1", "ca.example", "<null>", "/crl/int.crl?x=1"},
        {"HTTPS://ca.example:8080", "ca.example", "8080", "<null>"},
        {"http://h/crl?x=a:b", "h", "<null>", "/crl?x=a:b"},
        {"http://h?x=a:b", "h", "<null>", "/?x=a:b"},
        {"http://h:81#frag:x", "h", "81", "<null>"},
        {"http://h/p#frag", "h", "<null>", "/p"},
        {"h:81/x", "h", "81", "/x"},
        {"h/p?u=http://x:1/y", "h", "<null>", "/p?u=http://x:1/y"},
        {"http://h:/x", "h", "<null>", "/x"},
        {"http://", "<null>", "<null>", "<null>"},
        {"", "<null>", "<null>", "<null>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(row.host, Piece(row.url, 1));
        EXPECT_EQ(row.port, Piece(row.url, 2));
        EXPECT_EQ(row.path, Piece(row.url, 3));
    }
    EXPECT_EQ(nullptr, SplitURL(nullptr, 1));
    EXPECT_EQ(nullptr, SplitURL("http://h/", 4));
}

TEST(HttpPrepareRequest, FillsHostPortAndPathFromTheUrl)
{
    const struct
    {
        const char* url;
        int https;
        int expected;
        const char* host;
        unsigned port;
        const char* path;  // null: none (the request says "/")
    } rows[] = {
        {"http://h/crl?x=1", 0, 0, "h", 80, "/crl?x=1"},
        {"https://h/crl", 1, 0, "h", 443, "/crl"},
        {"http://h:8080", 0, 0, "h", 8080, nullptr},
        {"http://h:65535/", 0, 0, "h", 65535, "/"},
        {"http://h:0/", 0, -1, nullptr, 0, nullptr},
        {"http://h:99999/", 0, -1, nullptr, 0, nullptr},
        {"http://h:65536/", 0, -1, nullptr, 0, nullptr},
        {"http://h:8o/", 0, -1, nullptr, 0, nullptr},
        {"http://h:+80/", 0, -1, nullptr, 0, nullptr},
        {"http://[::1]:80/", 0, -1, nullptr, 0, nullptr},
        {"http:///x", 0, -1, nullptr, 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        TARN_HTTP_Request http{};
        http.url = row.url;
        PreparedRequest prepared;
        EXPECT_EQ(row.expected, PrepareRequest(&http, row.https, prepared));
        if (row.expected != 0)
            continue;
        EXPECT_STREQ(row.host, prepared.record.host);
        EXPECT_EQ(row.port, prepared.record.port);
        if (row.path)
            EXPECT_STREQ(row.path, prepared.record.path);
        else
            EXPECT_EQ(nullptr, prepared.record.path);
    }
    ERR_clear_error();

    // With a host the url is not looked at, and port and path stay.
    TARN_HTTP_Request http{};
    http.host = "direct";
    http.port = 8000;
    http.path = "/p";
    http.url = "http://other:1/q";
    PreparedRequest prepared;
    ASSERT_EQ(0, PrepareRequest(&http, 0, prepared));
    EXPECT_STREQ("direct", prepared.record.host);
    EXPECT_EQ(8000u, prepared.record.port);
    EXPECT_STREQ("/p", prepared.record.path);
    http.port = 0;
    EXPECT_EQ(-1, PrepareRequest(&http, 0, prepared)) << "port 0";
    http.port = 80;
    http.proxyHost = "proxy";
    EXPECT_EQ(-1, PrepareRequest(&http, 0, prepared)) << "proxy port 0";
    ERR_clear_error();
}

TEST(HttpDottedQuad, ReadsFourDecimalNumbers)
{
    const struct
    {
        const char* host;
        int expected;
        const char* address;
    } rows[] = {
        {"127.0.0.1", 1, "127.0.0.1"},
        {"010.0.0.1", 1, "10.0.0.1"},  // decimal, as OpenSSL's name check reads it
        {"1.2.3.004", 1, "1.2.3.4"},
        {"255.255.255.255", 1, "255.255.255.255"},
        {"0.1.2.3", 0, nullptr},
        {"256.1.1.1", 0, nullptr},
        {"1.2.3", 0, nullptr},
        {"1.2.3.4.", 0, nullptr},
        {"1.2.3.4.5", 0, nullptr},
        {"1..2.3", 0, nullptr},
        {"1.2.3.4x", 0, nullptr},
        {" 1.2.3.4", 0, nullptr},
        {"0x7f.0.0.1", 0, nullptr},
        {"localhost", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host);
        EXPECT_EQ(row.expected, IsDottedQuad(row.host));
        in_addr address{};
        ASSERT_EQ(row.expected, ParseDottedQuad(row.host, &address));
        if (row.expected) {
            char text[INET_ADDRSTRLEN];
            EXPECT_STREQ(row.address, inet_ntop(AF_INET, &address, text, sizeof text));
        }
    }
}

TEST(HttpGetIPAddress, ChoosesTheProxyOrTheServer)
{
    TARN_HTTP_Request http{};
    http.host = "127.0.0.2";
    http.port = 8080;
    sockaddr_in address{};
    ASSERT_EQ(1, GetIPAddress(&http, &address));
    EXPECT_EQ(htonl(0x7F000002), address.sin_addr.s_addr);
    EXPECT_EQ(htons(8080), address.sin_port);
    http.proxyHost = "localhost";
    http.proxyPort = 3128;
    ASSERT_EQ(1, GetIPAddress(&http, &address));
    EXPECT_EQ(htonl(0x7F000001), address.sin_addr.s_addr);
    EXPECT_EQ(htons(3128), address.sin_port);
    http.proxyHost = "255.255.255.255";
    EXPECT_EQ(0, GetIPAddress(&http, &address));
    http.proxyHost = "name.invalid";
    EXPECT_EQ(0, GetIPAddress(&http, &address));
    EXPECT_EQ(ERR_LIB_SYS, ERR_GET_LIB(ERR_peek_last_error())) << "the reason is queued";
    ERR_clear_error();
}

// The request text as SetHTTPRequestHeader writes it for one record.
struct HeaderRow
{
    const char* name;
    TARN_HTTP_Request http;
    int https;
    int bodyLength;
    const char* expected;  // null: refused
};

TARN_HTTP_Request Base()
{
    TARN_HTTP_Request http{};
    http.host = "h.example";
    http.port = 8080;
    http.path = "/p?q=1";
    return http;
}

TARN_HTTP_Request With(void (*edit)(TARN_HTTP_Request&))
{
    TARN_HTTP_Request http = Base();
    edit(http);
    return http;
}

TEST(HttpRequestHeader, WritesTheLinesOfTheRecord)
{
    const char* ua = "UA/1";
    const HeaderRow rows[] = {
        {"GET 1.0 direct", Base(), 0, 0,
         "GET /p?q=1 HTTP/1.0\r\nHost: h.example:8080\r\nFrom: me@x\r\nUser-Agent: UA/1\r\n"},
        // HTTP/1.0 names the host as RFC 7230 section 5.4 has it: the port
        // only when it is not the scheme's.
        {"1.0 on port 80", With([](TARN_HTTP_Request& r) { r.port = 80; }), 0, 0,
         "GET /p?q=1 HTTP/1.0\r\nHost: h.example\r\nFrom: me@x\r\nUser-Agent: UA/1\r\n"},
        {"1.0 https on port 443", With([](TARN_HTTP_Request& r) { r.port = 443; }), 1, 0,
         "GET /p?q=1 HTTP/1.0\r\nHost: h.example\r\nFrom: me@x\r\nUser-Agent: UA/1\r\n"},
        {"1.0 https on port 80", With([](TARN_HTTP_Request& r) { r.port = 80; }), 1, 0,
         "GET /p?q=1 HTTP/1.0\r\nHost: h.example:80\r\nFrom: me@x\r\nUser-Agent: UA/1\r\n"},
        {"1.0 http on port 443", With([](TARN_HTTP_Request& r) { r.port = 443; }), 0, 0,
         "GET /p?q=1 HTTP/1.0\r\nHost: h.example:443\r\nFrom: me@x\r\nUser-Agent: UA/1\r\n"},
        {"1.1 keeps the port 80", With([](TARN_HTTP_Request& r) {
             r.port = 80;
             r.version = TARN_HTTP_VERSION_1_1;
         }),
         0, 0, "GET /p?q=1 HTTP/1.1\r\nHost: h.example:80\r\nFrom: me@x\r\nUser-Agent: UA/1\r\n"},
        {"no path", With([](TARN_HTTP_Request& r) { r.path = nullptr; }), 0, 0,
         "GET / HTTP/1.0\r\nHost: h.example:8080\r\nFrom: me@x\r\nUser-Agent: UA/1\r\n"},
        {"HEAD 1.1 direct", With([](TARN_HTTP_Request& r) {
             r.method = TARN_HTTP_HEAD;
             r.version = TARN_HTTP_VERSION_1_1;
         }),
         0, 0,
         "HEAD /p?q=1 HTTP/1.1\r\nHost: h.example:8080\r\nFrom: me@x\r\nUser-Agent: UA/1\r\n"},
        {"POST with body, default type",
         With([](TARN_HTTP_Request& r) { r.method = TARN_HTTP_POST; }), 0, 10,
         "POST /p?q=1 HTTP/1.0\r\nHost: h.example:8080\r\nFrom: me@x\r\nUser-Agent: UA/1\r\n"
         "Content-Type: application/octet-stream\r\nContent-Length: 10\r\n"},
        {"type with charset and encoding", With([](TARN_HTTP_Request& r) {
             r.method = TARN_HTTP_PUT;
             r.contentType = "text/xml; v=1";
             r.charset = "utf-8";
             r.contentEncoding = "binary";
         }),
         0, 3,
         "PUT /p?q=1 HTTP/1.0\r\nHost: h.example:8080\r\nFrom: me@x\r\nUser-Agent: UA/1\r\n"
         "Content-Type: text/xml; v=1;Charset=utf-8\r\nContent-Encoding: binary\r\n"
         "Content-Length: 3\r\n"},
        {"charset without type, encoding without body", With([](TARN_HTTP_Request& r) {
             r.charset = "utf-8";
             r.contentEncoding = "binary";
             r.method = TARN_HTTP_DELETE;
         }),
         0, 0,
         "DELETE /p?q=1 HTTP/1.0\r\nHost: h.example:8080\r\nFrom: me@x\r\nUser-Agent: "
         "UA/1\r\nContent-Encoding: "
         "binary\r\n"},
        {"charset without type, with body", With([](TARN_HTTP_Request& r) { r.charset = "utf-8"; }),
         0, 1,
         "GET /p?q=1 HTTP/1.0\r\nHost: h.example:8080\r\nFrom: me@x\r\nUser-Agent: UA/1\r\n"
         "Content-Type: application/octet-stream\r\nContent-Length: 1\r\n"},
        {"If-Modified-Since",
         With([](TARN_HTTP_Request& r) { r.ifModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT"; }), 0,
         0,
         "GET /p?q=1 HTTP/1.0\r\nHost: h.example:8080\r\nFrom: me@x\r\nUser-Agent: UA/1\r\n"
         "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
        {"extra headers get their CRLF",
         With([](TARN_HTTP_Request& r) { r.extraHeaders = "Authorization: Basic YTpi"; }), 0, 0,
         "GET /p?q=1 HTTP/1.0\r\nHost: h.example:8080\r\nFrom: me@x\r\nUser-Agent: "
         "UA/1\r\nAuthorization: Basic YTpi\r\n"},
        {"extra headers keep theirs",
         With([](TARN_HTTP_Request& r) { r.extraHeaders = "A: 1\r\nB: 2\r\n"; }), 0, 0,
         "GET /p?q=1 HTTP/1.0\r\nHost: h.example:8080\r\nFrom: me@x\r\nUser-Agent: UA/1\r\nA: "
         "1\r\nB: 2\r\n"},
        {"1.0 through a proxy with credentials", With([](TARN_HTTP_Request& r) {
             r.proxyHost = "proxy";
             r.proxyPort = 3128;
             r.proxyUser = "alice";
             r.proxyPassword = "s3cret";
         }),
         0, 0,
         "GET http://h.example:8080/p?q=1 HTTP/1.0\r\nHost: h.example:8080\r\nFrom: "
         "me@x\r\nUser-Agent: UA/1\r\n"
         "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"},
        {"1.1 through a proxy sends Host", With([](TARN_HTTP_Request& r) {
             r.proxyHost = "proxy";
             r.proxyPort = 3128;
             r.version = TARN_HTTP_VERSION_1_1;
         }),
         0, 0,
         "GET http://h.example:8080/p?q=1 HTTP/1.1\r\nHost: h.example:8080\r\nFrom: me@x\r\n"
         "User-Agent: UA/1\r\n"},
        {"empty proxy user sends no credentials", With([](TARN_HTTP_Request& r) {
             r.proxyHost = "proxy";
             r.proxyPort = 3128;
             r.proxyUser = "";
             r.proxyPassword = "";
         }),
         0, 0,
         "GET http://h.example:8080/p?q=1 HTTP/1.0\r\nHost: h.example:8080\r\nFrom: "
         "me@x\r\nUser-Agent: UA/1\r\n"},
        {"user without password sends none", With([](TARN_HTTP_Request& r) {
             r.proxyHost = "proxy";
             r.proxyPort = 3128;
             r.proxyUser = "alice";
         }),
         0, 0,
         "GET http://h.example:8080/p?q=1 HTTP/1.0\r\nHost: h.example:8080\r\nFrom: "
         "me@x\r\nUser-Agent: UA/1\r\n"},
        {"https through a tunnel: absolute https form, no credentials",
         With([](TARN_HTTP_Request& r) {
             r.proxyHost = "proxy";
             r.proxyPort = 3128;
             r.proxyUser = "alice";
             r.proxyPassword = "s3cret";
         }),
         1, 0,
         "GET https://h.example:8080/p?q=1 HTTP/1.0\r\nHost: h.example:8080\r\nFrom: "
         "me@x\r\nUser-Agent: UA/1\r\n"},
        {"version 3", With([](TARN_HTTP_Request& r) { r.version = 3; }), 0, 0, nullptr},
        {"method 8", With([](TARN_HTTP_Request& r) { r.method = 8; }), 0, 0, nullptr},
        {"method -1", With([](TARN_HTTP_Request& r) { r.method = -1; }), 0, 0, nullptr},
        {"bad date",
         With([](TARN_HTTP_Request& r) { r.ifModifiedSince = "Sun, 6 Nov 1994 08:49:37 GMT"; }), 0,
         0, nullptr},
        {"date with a line", With([](TARN_HTTP_Request& r) {
             r.ifModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT\r\nX: y";
         }),
         0, 0, nullptr},
        {"CRLF in host", With([](TARN_HTTP_Request& r) { r.host = "h\r\nX: y"; }), 0, 0, nullptr},
        {"blank in host", With([](TARN_HTTP_Request& r) { r.host = "h x"; }), 0, 0, nullptr},
        {"LF in path", With([](TARN_HTTP_Request& r) { r.path = "/a\nGET /b HTTP/1.0"; }), 0, 0,
         nullptr},
        {"blank in path", With([](TARN_HTTP_Request& r) { r.path = "/a b"; }), 0, 0, nullptr},
        {"DEL in path", With([](TARN_HTTP_Request& r) { r.path = "/a\x7f"; }), 0, 0, nullptr},
        {"tab in url", With([](TARN_HTTP_Request& r) { r.url = "http://h/\t"; }), 0, 0, nullptr},
        {"CR in content type", With([](TARN_HTTP_Request& r) { r.contentType = "a/b\rX: y"; }), 0,
         1, nullptr},
        {"LF in charset", With([](TARN_HTTP_Request& r) { r.charset = "u\nX: y"; }), 0, 1, nullptr},
        {"LF in encoding", With([](TARN_HTTP_Request& r) { r.contentEncoding = "b\nX: y"; }), 0, 0,
         nullptr},
        {"bare LF in extra headers",
         With([](TARN_HTTP_Request& r) { r.extraHeaders = "A: 1\nB: 2"; }), 0, 0, nullptr},
        {"bare CR in extra headers",
         With([](TARN_HTTP_Request& r) { r.extraHeaders = "A: 1\rB: 2"; }), 0, 0, nullptr},
        {"empty line in extra headers",
         With([](TARN_HTTP_Request& r) { r.extraHeaders = "A: 1\r\n\r\nGET /x HTTP/1.0\r\n"; }), 0,
         0, nullptr},
        {"extra headers that start empty",
         With([](TARN_HTTP_Request& r) { r.extraHeaders = "\r\nA: 1"; }), 0, 0, nullptr},
        {"no host", With([](TARN_HTTP_Request& r) { r.host = nullptr; }), 0, 0, nullptr},
    };
    for (const HeaderRow& row : rows) {
        SCOPED_TRACE(row.name);
        TextBuffer* buffer = TextBuffer_New();
        TextBuffer_Append(buffer, "kept", 4);
        int rc = SetHTTPRequestHeader(row.https, &row.http, row.bodyLength, ua, "me@x", buffer);
        std::string text(buffer->data, buffer->length);
        EXPECT_EQ(row.expected ? 1 : 0, rc);
        EXPECT_EQ(std::string("kept") + (row.expected ? row.expected : ""), text);
        EXPECT_GE(buffer->capacity - buffer->length, static_cast<size_t>(row.bodyLength) + 2)
            << "room for the body was made first";
        TextBuffer_Free(buffer);
    }
    TARN_HTTP_Request http = Base();
    TextBuffer* buffer = TextBuffer_New();
    EXPECT_EQ(1, SetHTTPRequestHeader(0, &http, 0, ua, "", buffer));
    EXPECT_EQ("GET /p?q=1 HTTP/1.0\r\nHost: h.example:8080\r\nUser-Agent: UA/1\r\n",
              std::string(buffer->data, buffer->length))
        << "an empty From address leaves the line out";
    EXPECT_EQ(0, SetHTTPRequestHeader(0, nullptr, 0, ua, "", buffer));
    EXPECT_EQ(0, SetHTTPRequestHeader(0, &http, 0, nullptr, "", buffer));
    EXPECT_EQ(0, SetHTTPRequestHeader(0, &http, -1, ua, "", buffer));
    TextBuffer_Free(buffer);
}

TEST(HttpRequestHeader, AcceptsLongHostsAndCredentialsWhole)
{
    std::string host(300, 'h');
    std::string user(2000, 'u');
    TARN_HTTP_Request http = Base();
    http.host = host.c_str();
    http.proxyHost = "proxy";
    http.proxyPort = 1;
    http.proxyUser = user.c_str();
    http.proxyPassword = "pw";
    TextBuffer* buffer = TextBuffer_New();
    ASSERT_EQ(1, SetHTTPRequestHeader(0, &http, 0, "UA", "", buffer));
    std::string text(buffer->data, buffer->length);
    EXPECT_EQ(0u, text.find("GET http://" + host + ":8080/p?q=1 HTTP/1.0\r\n"));
    size_t auth = text.find("Proxy-Authorization: Basic ");
    ASSERT_NE(std::string::npos, auth);
    size_t end = text.find("\r\n", auth);
    EXPECT_EQ((2000 + 3 + 2) / 3 * 4, end - auth - 27) << "the whole Base64 text";
    TextBuffer_Free(buffer);
}

TEST(HttpSettings, RefuseValuesThatCannotWork)
{
    TARN_HTTP_ResetSettings();
    EXPECT_EQ(-1, TARN_HTTP_SetFrom(nullptr));
    EXPECT_EQ(-1, TARN_HTTP_SetFrom("a@b\r\nX: y"));
    EXPECT_EQ(-1, TARN_HTTP_SetFrom("a@b\nX: y"));
    EXPECT_EQ(0, TARN_HTTP_SetFrom("Ops <ops@example.org>"));
    EXPECT_EQ(0, TARN_HTTP_SetFrom(""));
    EXPECT_EQ(-1, TARN_HTTP_SetDefaultWait(0));
    EXPECT_EQ(0, TARN_HTTP_SetDefaultWait(250));
    EXPECT_EQ(-1, TARN_HTTP_SetExchangeLimit(-5));
    EXPECT_EQ(0, TARN_HTTP_SetExchangeLimit(1000));
    EXPECT_EQ(-1, TARN_HTTP_SetMaxResponseSize(0));
    EXPECT_EQ(-1, TARN_HTTP_SetMaxResponseSize(size_t{1} << 31));
    EXPECT_EQ(0, TARN_HTTP_SetMaxResponseSize(4096));
    HttpSettings s = HttpSettingsSnapshot();
    EXPECT_EQ("", s.from);
    EXPECT_EQ(250, s.defaultWaitMs);
    EXPECT_EQ(1000, s.exchangeLimitMs);
    EXPECT_EQ(4096u, s.maxResponseBytes);
    TARN_HTTP_ResetSettings();
    s = HttpSettingsSnapshot();
    EXPECT_EQ(TARN_HTTP_FROM_DEFAULT, s.from);
    EXPECT_EQ(180000, s.defaultWaitMs);
    EXPECT_EQ(600000, s.exchangeLimitMs);
    EXPECT_EQ(TARN_HTTP_MAX_RESPONSE_DEFAULT, s.maxResponseBytes);
}

}  // namespace
