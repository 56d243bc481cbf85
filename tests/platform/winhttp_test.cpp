// The WinHTTP stand-in without a network: URL cracking, proxy texts,
// handles, header lines, credentials, options and fault injection.
#include <gtest/gtest.h>

#include <string>

#include "platform/certstore/certstore.h"
#include "platform/kernel/kernel.h"
#include "platform/winhttp/winhttp.h"
#include "win_test_util.h"

namespace {

using namespace tarnwin;
using wintest::StandInTest;

using WinHttpStandIn = StandInTest;

// One expected outcome of WinHttpCrackUrl. A row with a nonzero error is checked for that error
// alone and its remaining fields are filler. A row with error 0 needs non-null host, path and
// extra, because they are compared with a std::u16string, which reads them as terminated text.
struct CrackRow
{
    const char16_t* url;
    DWORD error;  // 0: cracks
    // The table writes the scheme as a number: 1 for http, 2 for https.
    INTERNET_SCHEME scheme = 0;
    const char16_t* host = nullptr;
    INTERNET_PORT port = 0;
    const char16_t* path = nullptr;
    const char16_t* extra = nullptr;
};

std::u16string Part(LPWSTR text, DWORD length)
{
    return text ? std::u16string(text, length) : std::u16string(u"<null>");
}

TEST_F(WinHttpStandIn, CracksUrlsInPointerMode)
{
    // The accepted rows pin the splitting rules. In "user:pa:ss@host:8443" the colons before the @
    // do not start a port; the brackets of "[::1]" are dropped from the host; a missing or empty
    // port becomes 80 or 443 by scheme; the fragment stays with the query in the extra part. Ports
    // 0 and 65536 lie just outside the valid range, and 65536 cut to 16 bits would turn into 0.
    const CrackRow rows[] = {
        {u"http://h.example/p/q?a=1#frag", 0, 1, u"h.example", 80, u"/p/q", u"?a=1#frag"},
        {u"HTTPS://H.EXAMPLE", 0, 2, u"H.EXAMPLE", 443, u"", u""},
        {u"hTTp://127.0.0.1:8080/", 0, 1, u"127.0.0.1", 8080, u"/", u""},
        {u"https://user:pa:ss@host:8443/x", 0, 2, u"host", 8443, u"/x", u""},
        {u"http://host?q", 0, 1, u"host", 80, u"", u"?q"},
        {u"http://[::1]:8443/v6", 0, 1, u"::1", 8443, u"/v6", u""},
        {u"http://host:/empty-port", 0, 1, u"host", 80, u"/empty-port", u""},
        {u"ftp://host/file", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, 0, nullptr, 0, nullptr, nullptr},
        {u"file:///etc/passwd", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, 0, nullptr, 0, nullptr, nullptr},
        {u"host/no-scheme", ERROR_WINHTTP_INVALID_URL, 0, nullptr, 0, nullptr, nullptr},
        {u"http://", ERROR_WINHTTP_INVALID_URL, 0, nullptr, 0, nullptr, nullptr},
        {u"http://host:0/", ERROR_WINHTTP_INVALID_URL, 0, nullptr, 0, nullptr, nullptr},
        {u"http://host:65536/", ERROR_WINHTTP_INVALID_URL, 0, nullptr, 0, nullptr, nullptr},
        {u"http://host:8o/", ERROR_WINHTTP_INVALID_URL, 0, nullptr, 0, nullptr, nullptr},
        {u"http://ho st/", ERROR_WINHTTP_INVALID_URL, 0, nullptr, 0, nullptr, nullptr},
        {u"http://host/a\r\nInjected: 1", ERROR_WINHTTP_INVALID_URL, 0, nullptr, 0, nullptr,
         nullptr},
        {u"http://[::1/", ERROR_WINHTTP_INVALID_URL, 0, nullptr, 0, nullptr, nullptr},
    };
    for (const CrackRow& row : rows) {
        SCOPED_TRACE(tarntest::ToUtf8(row.url));
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        // A length of -1 with a null pointer asks for a pointer to that component. The zeroed
        // structure supplies the null pointers, and components that keep length 0 are not
        // requested.
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        // Cleared so that a code left by an earlier row cannot satisfy the error check.
        SetLastError(0);
        const BOOL cracked = WinHttpCrackUrl(row.url, 0, 0, &parts);
        if (row.error) {
            EXPECT_FALSE(cracked);
            EXPECT_EQ(row.error, GetLastError());
            continue;
        }
        // An assertion rather than an expectation: after a failed crack the component pointers
        // mean nothing, so the test must not go on to read them.
        ASSERT_TRUE(cracked) << GetLastError();
        EXPECT_EQ(row.scheme, parts.nScheme);
        EXPECT_EQ(row.host, Part(parts.lpszHostName, parts.dwHostNameLength));
        EXPECT_EQ(row.port, parts.nPort);
        EXPECT_EQ(row.path, Part(parts.lpszUrlPath, parts.dwUrlPathLength));
        EXPECT_EQ(row.extra, Part(parts.lpszExtraInfo, parts.dwExtraInfoLength));
        // Pointers into the url itself.
        EXPECT_GE(parts.lpszHostName, row.url);
    }
}

// Three requests against the same simple url, so that a refusal can only come from how the
// structure is filled in: a wrong size, a caller's buffer, and no component requested.
TEST_F(WinHttpStandIn, CrackServesOnlyThePointerMode)
{
    URL_COMPONENTS parts{};
    // One byte short. The length below is a valid pointer-mode request, which leaves the size as
    // the only reason to refuse.
    parts.dwStructSize = sizeof parts - 1;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    EXPECT_FALSE(WinHttpCrackUrl(u"http://h/", 0, 0, &parts));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    char16_t buffer[32];
    parts.dwStructSize = sizeof parts;
    // A non-null pointer with a real length asks for a copy into the caller's buffer. The host "h"
    // would easily fit in 32 characters, so it is the mode that is refused and not the space.
    parts.lpszHostName = buffer;
    parts.dwHostNameLength = 32;
    EXPECT_FALSE(WinHttpCrackUrl(u"http://h/", 0, 0, &parts));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // Nothing asked for: the scheme and port still come back.
    URL_COMPONENTS bare{};
    bare.dwStructSize = sizeof bare;
    EXPECT_TRUE(WinHttpCrackUrl(u"https://h/", 0, 0, &bare));
    EXPECT_EQ(INTERNET_SCHEME_HTTPS, bare.nScheme);
    EXPECT_EQ(nullptr, bare.lpszHostName);
}

// WinHttpOpen's named proxy: "[scheme=][http://]host[:port]" entries. An
// "https://" proxy is refused: the stand-in speaks plain HTTP to a proxy,
// and Proxy-Authorization would travel in clear to a port its user
// believes is TLS.
TEST_F(WinHttpStandIn, ParsesNamedProxies)
{
    struct Row
    {
        const char16_t* proxy;
        bool accepted;
    };
    // Entries may be separated by a semicolon or a blank. One trailing slash is accepted but a
    // longer path is not, and neither are user information, an empty port or a port above 65535
    // such as 70000.
    const Row rows[] = {
        {u"127.0.0.1:3128", true},
        {u"http://proxy.example:8080", true},
        {u"http://proxy.example:8080/", true},
        {u"proxy.example", true},
        {u"http=p1:81;https=p2:82", true},
        {u"p1:81 p2:82", true},
        {nullptr, false},
        {u"", false},
        {u"https://proxy.example:443", false},
        {u"socks=proxy.example:1080", false},
        {u"proxy.example:70000", false},
        {u"proxy.example:abc", false},
        {u"proxy.example:", false},
        {u"user:pw@proxy.example:8080", false},
        {u"proxy.example:8080/path", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.proxy ? tarntest::ToUtf8(row.proxy) : "(null)");
        // The previous row's close may have set an error, so each row starts from 0.
        SetLastError(0);
        HINTERNET session = WinHttpOpen(u"agent", WINHTTP_ACCESS_TYPE_NAMED_PROXY, row.proxy,
                                        WINHTTP_NO_PROXY_BYPASS, 0);
        EXPECT_EQ(row.accepted, session != nullptr);
        if (!row.accepted) {
            EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
        }
        // The result is not checked because a refused row passes a null session here.
        WinHttpCloseHandle(session);
    }
    // The default proxy is the control API's setting, never the environment.
    control::SetWinHttpDefaultProxy(u"not a proxy at all:x");
    // A default proxy text that does not parse makes the open fail; it does not fall back to a
    // direct connection.
    EXPECT_EQ(nullptr, WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0));
    // The setting outlives the call that reads it, so it is replaced before default access is
    // tried again.
    control::SetWinHttpDefaultProxy(u"");
    HINTERNET session = WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
    EXPECT_NE(nullptr, session);
    EXPECT_TRUE(WinHttpCloseHandle(session));
}

// Handles are checked against the registry and may be closed in any order;
// the request keeps what it needs of its parents.
TEST_F(WinHttpStandIn, ChecksHandlesAndClosesInAnyOrder)
{
    HINTERNET session = WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connection = WinHttpConnect(session, u"127.0.0.1", 80, 0);
    HINTERNET request = WinHttpOpenRequest(connection, u"POST", u"/x", nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    ASSERT_NE(nullptr, request);
    // WinHTTP reports failure as null, while many kernel calls report it as the all-ones
    // INVALID_HANDLE_VALUE. A live handle must equal neither.
    EXPECT_NE(reinterpret_cast<HINTERNET>(~uintptr_t{0}), request);
    // Session, connection and request each count as one. The exact number also requires that no
    // handle is still open from before this test.
    EXPECT_EQ(3u, control::LiveInternetHandles());

    SetLastError(0);
    // The handle is live but of the wrong kind, so a lookup that only asked whether it exists
    // would let it through.
    EXPECT_EQ(nullptr, WinHttpConnect(request, u"h", 80, 0));  // not a session
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(nullptr, WinHttpOpenRequest(session, u"GET", nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

    // The parents go first, in the reverse of the usual order. The header added afterwards shows
    // that the request still works without them.
    EXPECT_TRUE(WinHttpCloseHandle(session));
    EXPECT_TRUE(WinHttpCloseHandle(connection));
    EXPECT_TRUE(WinHttpAddRequestHeaders(request, u"X-A: b\r\n", static_cast<DWORD>(-1),
                                         WINHTTP_ADDREQ_FLAG_ADD));
    EXPECT_TRUE(WinHttpCloseHandle(request));
    // Zero shows that the parents were released as well, and that the request did not keep their
    // entries registered.
    EXPECT_EQ(0u, control::LiveInternetHandles());
    SetLastError(0);
    // A second close must fail with an error. The value is now stale, so the call may look it up
    // but must not follow it as a pointer.
    EXPECT_FALSE(WinHttpCloseHandle(request));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(WinHttpAddRequestHeaders(request, u"X: y", static_cast<DWORD>(-1), 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

// A header line must be one line: a CR or LF inside it would start a header
// of its own on the wire.
TEST_F(WinHttpStandIn, TakesWellFormedHeaderLinesOnly)
{
    HINTERNET session = WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connection = WinHttpConnect(session, u"127.0.0.1", 80, 0);
    HINTERNET request =
        WinHttpOpenRequest(connection, u"POST", nullptr, nullptr, nullptr, nullptr, 0);
    struct Row
    {
        const char16_t* lines;
        bool accepted;
    };
    // One call may carry several lines separated by CR LF, and the last line may omit the ending,
    // as "Empty:" does. A lone LF is not a separator, so "X-A: a\nB: b" is refused as a whole and
    // not taken as two headers. Host and Transfer-Encoding are refused although they are well
    // formed.
    const Row rows[] = {
        {u"Content-Type: application/timestamp-query\r\n", true},
        {u"A: 1\r\nB: 2\r\n", true},
        {u"Empty:", true},
        {u"X-A: a\rb", false},
        {u"X-A: a\nB: b", false},
        {u"No colon here", false},
        {u": no name", false},
        {u"Bad name: x", false},
        {u"Host: elsewhere", false},
        {u"Transfer-Encoding: chunked", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(tarntest::ToUtf8(row.lines));
        SetLastError(0);
        // BOOL is an int, so the expected value is written as 1 or 0. The length -1 says that the
        // text is terminated.
        EXPECT_EQ(row.accepted ? 1 : 0,
                  WinHttpAddRequestHeaders(request, row.lines, static_cast<DWORD>(-1),
                                           WINHTTP_ADDREQ_FLAG_ADD));
        if (!row.accepted) {
            EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
        }
    }
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
}

// Credentials are only stored on the request here. Nothing is sent, so the calls at the end that
// need an answer must all fail.
TEST_F(WinHttpStandIn, SetsCredentialsOfTheSchemesItSpeaks)
{
    HINTERNET session = WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connection = WinHttpConnect(session, u"127.0.0.1", 80, 0);
    HINTERNET request =
        WinHttpOpenRequest(connection, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    struct Row
    {
        DWORD target;
        DWORD scheme;
        bool accepted;
    };
    // Exactly one scheme is accepted per call. Basic is 1 and Digest is 8, so their combination 9
    // is refused even though each is accepted alone. The targets are 0 for the server and 1 for
    // the proxy, which makes 2 the first invalid one.
    const Row rows[] = {
        {WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC, true},
        {WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_DIGEST, true},
        {WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_NTLM, true},
        {WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_NEGOTIATE, true},
        {WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_PASSPORT, false},
        {WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_DIGEST, false},
        {2, WINHTTP_AUTH_SCHEME_BASIC, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scheme);
        SetLastError(0);
        EXPECT_EQ(row.accepted ? 1 : 0,
                  WinHttpSetCredentials(request, row.target, row.scheme, u"u", u"p", nullptr));
        if (!row.accepted) {
            EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
        }
    }
    // Nothing was answered yet: there is no challenge to read.
    DWORD supported = 0, first = 0, target = 0;
    EXPECT_FALSE(WinHttpQueryAuthSchemes(request, &supported, &first, &target));
    EXPECT_EQ(ERROR_WINHTTP_INCORRECT_HANDLE_STATE, GetLastError());
    DWORD status = 0, size = sizeof status;
    // The number flag asks for the status as a DWORD instead of text, hence a buffer of that size.
    // Only the failure is checked here; the error code read below belongs to
    // WinHttpReceiveResponse.
    EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                     nullptr, &status, &size, nullptr));
    // Receiving is only possible after a send, so on a fresh request it is an error of order.
    EXPECT_FALSE(WinHttpReceiveResponse(request, nullptr));
    EXPECT_EQ(ERROR_WINHTTP_INCORRECT_HANDLE_STATE, GetLastError());
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
}

// Option 47 takes a live context of the certificate stand-in with the size
// of a CERT_CONTEXT, and a reference of its own.
TEST_F(WinHttpStandIn, TakesItsOwnReferenceOfAClientCertificate)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    wintest::AddToStore(pki, u"MY", "client", true);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, 0x14000, u"MY");
    // Passing null starts the enumeration, and the context returned carries a reference that this
    // test must release itself.
    PCCERT_CONTEXT context = CertEnumCertificatesInStore(store, nullptr);
    // The context holds its own reference, so it stays usable after the store is closed.
    CertCloseStore(store, 0);
    ASSERT_NE(nullptr, context);

    HINTERNET session = WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    HINTERNET connection = WinHttpConnect(session, u"127.0.0.1", 443, 0);
    HINTERNET request = WinHttpOpenRequest(connection, u"POST", nullptr, nullptr, nullptr, nullptr,
                                           WINHTTP_FLAG_SECURE);
    // The option buffer is a non-const pointer while the store hands out const contexts.
    auto* raw = const_cast<CERT_CONTEXT*>(context);
    EXPECT_FALSE(WinHttpSetOption(request, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, raw, 8));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // The same buffer and size succeed on the request below, so it is the session handle that is
    // refused.
    EXPECT_FALSE(
        WinHttpSetOption(session, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, raw, sizeof(CERT_CONTEXT)));
    // Buffer and size are valid, which leaves the option number as the reason for the error.
    EXPECT_FALSE(WinHttpSetOption(request, 31, raw, sizeof(CERT_CONTEXT)));
    EXPECT_EQ(ERROR_WINHTTP_INVALID_OPTION, GetLastError());
    EXPECT_TRUE(
        WinHttpSetOption(request, WINHTTP_OPTION_CLIENT_CERT_CONTEXT, raw, sizeof(CERT_CONTEXT)));
    // Gives up the test's own reference. Had the request stored only the bare pointer, the count
    // below would be 0 and the request would refer to a freed context.
    EXPECT_TRUE(CertFreeCertificateContext(context));
    EXPECT_EQ(1u, control::LiveCertificateContexts());  // the request's own
    WinHttpCloseHandle(request);
    // Closing the request alone releases the certificate, while its connection and session are
    // still open.
    EXPECT_EQ(0u, control::LiveCertificateContexts());
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
}

// The same call is made twice with equal arguments. The first fails with the injected code and the
// second succeeds, so the fault is used up by one call.
TEST_F(WinHttpStandIn, FailsTheNextCallOfANamedFunctionOnce)
{
    control::FailNextCall("WinHttpOpen", ERROR_WINHTTP_INTERNAL_ERROR);
    SetLastError(0);
    EXPECT_EQ(nullptr, WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
    EXPECT_EQ(ERROR_WINHTTP_INTERNAL_ERROR, GetLastError());
    HINTERNET session = WinHttpOpen(u"a", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    EXPECT_NE(nullptr, session);
    EXPECT_TRUE(WinHttpCloseHandle(session));
}

}  // namespace
