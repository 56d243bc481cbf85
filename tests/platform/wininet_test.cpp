// The WinINet stand-in without a network: URL cracking as WinINet does it,
// options on the right handles, and the dialog that a test answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/wininet/wininet.h"
#include "win_test_util.h"

namespace {

using namespace tarnwin;
using wintest::StandInTest;

using WinInetStandIn = StandInTest;

std::u16string Part(LPWSTR text, DWORD length)
{
    return text ? std::u16string(text, length) : std::u16string(u"<null>");
}

// Host, user, password and path asked for, extra information not: the
// query stays in the path, and "http://host" has an empty path.
TEST_F(WinInetStandIn, CracksAsWinInetDoes)
{
    struct Row
    {
        const char16_t* url;
        INTERNET_SCHEME scheme;
        const char16_t* host;
        const char16_t* user;
        const char16_t* password;
        INTERNET_PORT port;
        const char16_t* path;
    };
    const Row rows[] = {
        {u"http://host", INTERNET_SCHEME_HTTP, u"host", u"", u"", 80, u""},
        {u"https://host/", INTERNET_SCHEME_HTTPS, u"host", u"", u"", 443, u"/"},
        {u"http://h:81/crl/dl?_do=11-01-2018&_content=PEM", INTERNET_SCHEME_HTTP, u"h", u"", u"",
         81, u"/crl/dl?_do=11-01-2018&_content=PEM"},
        {u"https://alice:s3cret@h/x", INTERNET_SCHEME_HTTPS, u"h", u"alice", u"s3cret", 443, u"/x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(tarntest::ToUtf8(row.url));
        // Zeroed anew for each row, because the call writes pointers and lengths into it and the
        // next row must ask afresh.
        URL_COMPONENTSW parts{};
        parts.dwStructSize = sizeof parts;
        // A null pointer with a nonzero length asks for a pointer into the URL itself; on return
        // the length holds the real count. A length left at 0 asks for nothing.
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUserNameLength = static_cast<DWORD>(-1);
        parts.dwPasswordLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        ASSERT_TRUE(InternetCrackUrlW(row.url, 0, 0, &parts)) << GetLastError();
        EXPECT_EQ(row.scheme, parts.nScheme);
        EXPECT_EQ(row.host, Part(parts.lpszHostName, parts.dwHostNameLength));
        EXPECT_EQ(row.user, Part(parts.lpszUserName, parts.dwUserNameLength));
        EXPECT_EQ(row.password, Part(parts.lpszPassword, parts.dwPasswordLength));
        EXPECT_EQ(row.port, parts.nPort);
        EXPECT_EQ(row.path, Part(parts.lpszUrlPath, parts.dwUrlPathLength));
    }
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof parts;
    // Cleared so that the code read below must come from the failing call. The second refusal
    // expects a different code, so it needs no clearing of its own.
    SetLastError(0);
    EXPECT_FALSE(InternetCrackUrlW(u"gopher://h/", 0, 0, &parts));
    EXPECT_EQ(ERROR_INTERNET_UNRECOGNIZED_SCHEME, GetLastError());
    EXPECT_FALSE(InternetCrackUrlW(u"http://h/", 0, 0x10000000, &parts));  // ICU_DECODE
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

// Opens a session, a connection from it and a request from that, and owns all three until it goes
// out of scope. Keep it a local that is not copied: a copy would close the same handles again.
struct Handles
{
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    Handles()
    {
        session = InternetOpenW(u"a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        connection = InternetConnectW(session, u"127.0.0.1", 80, nullptr, nullptr,
                                      INTERNET_SERVICE_HTTP, 0, 0);
        // The list of accepted types ends at the null pointer.
        const char16_t* accept[] = {u"*/*", nullptr};
        request = HttpOpenRequestW(connection, u"POST", nullptr, u"HTTP/1.0", u"", accept, 0, 0);
    }
    // Children are closed before the handle they were opened from.
    ~Handles()
    {
        InternetCloseHandle(request);
        InternetCloseHandle(connection);
        InternetCloseHandle(session);
    }
};

// Each option on the handles it belongs to; texts count units with their
// terminator.
TEST_F(WinInetStandIn, SetsOptionsOnTheirHandles)
{
    Handles h;
    // The request is the last of the chain, so it is the one to check before the rows use the
    // handles.
    ASSERT_NE(nullptr, h.request);
    // A DWORD, so 4 is the length that fits; one row passes 2 for the same buffer and must be
    // refused.
    DWORD ms = 5000;
    struct Row
    {
        const char* name;
        HINTERNET handle;
        DWORD option;
        void* buffer;
        DWORD length;
        DWORD error;  // 0: accepted
    };
    // Not const, as the option's buffer is a plain void pointer. Five letters and the terminator
    // make the 6 passed below.
    char16_t user[] = u"alice";
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    const Row rows[] = {
        {"connect time-out on the session", h.session, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, 4, 0},
        {"receive time-out on the request", h.request, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &ms, 4,
         0},
        {"listen time-out (ignored)", h.session, INTERNET_OPTION_LISTEN_TIMEOUT, &ms, 4, 0},
        {"time-out of 2 bytes", h.session, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, 2,
         ERROR_INVALID_PARAMETER},
        {"user on the connection", h.connection, INTERNET_OPTION_USERNAME, user, 6, 0},
        {"user on the request", h.request, INTERNET_OPTION_USERNAME, user, 6, 0},
        {"user on the session", h.session, INTERNET_OPTION_USERNAME, user, 6,
         ERROR_INTERNET_INCORRECT_HANDLE_TYPE},
        {"proxy password without text", h.connection, INTERNET_OPTION_PROXY_PASSWORD, nullptr, 1,
         ERROR_INVALID_PARAMETER},
        {"security flags on the request", h.request, INTERNET_OPTION_SECURITY_FLAGS, &flags, 4, 0},
        {"security flags on the connection", h.connection, INTERNET_OPTION_SECURITY_FLAGS, &flags,
         4, ERROR_INTERNET_INCORRECT_HANDLE_TYPE},
        {"client certificate: not a context", h.request, INTERNET_OPTION_CLIENT_CERT_CONTEXT,
         &flags, 40, ERROR_INVALID_PARAMETER},
        {"an option not served", h.request, 45, &ms, 4, ERROR_INTERNET_INVALID_OPTION},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An accepted option must leave the last error at 0, which can be seen only if an earlier
        // row's error is cleared first.
        SetLastError(0);
        // Compares with 1 exactly, so another nonzero result fails too.
        EXPECT_EQ(row.error == 0 ? 1 : 0,
                  InternetSetOptionW(row.handle, row.option, row.buffer, row.length));
        EXPECT_EQ(row.error, GetLastError());
    }
}

// A null verb stands for GET and a null version for the default one, so both open. A version has
// to match as a whole: "HTTP/1.0" with a line break behind it is refused although it begins with
// an accepted text.
TEST_F(WinInetStandIn, OpensRequestsOfItsVerbsAndVersions)
{
    HINTERNET session = InternetOpenW(u"a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    // Port 0 asks for the service's default port.
    HINTERNET connection =
        InternetConnectW(session, u"h", 0, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(nullptr, connection);
    struct Row
    {
        const char16_t* verb;
        const char16_t* version;
        bool opens;
    };
    const Row rows[] = {
        {u"POST", u"HTTP/1.0", true}, {u"GET", nullptr, true},
        {nullptr, u"HTTP/1.1", true}, {u"PUT", nullptr, false},
        {u"POST", u"HTTP/2", false},  {u"POST", u"HTTP/1.0\r\n", false},
    };
    for (const Row& row : rows) {
        HINTERNET request =
            HttpOpenRequestW(connection, row.verb, u"/x", row.version, nullptr, nullptr, 0, 0);
        EXPECT_EQ(row.opens, request != nullptr);
        // Rows that must not open pass null here; the result is not looked at.
        InternetCloseHandle(request);
    }
    // Another service than HTTP, another interface's handle.
    EXPECT_EQ(nullptr, InternetConnectW(session, u"h", 21, nullptr, nullptr, 1, 0, 0));
    // Read directly after the refused call, before another call can set it.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    // A host name with a path behind it is refused as well.
    EXPECT_EQ(nullptr,
              InternetConnectW(session, u"h/x", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    InternetCloseHandle(connection);
    InternetCloseHandle(session);
}

// There is no desktop: without a handler the dialog is cancelled; with one,
// it answers, and may set options on the request as a user would.
TEST_F(WinInetStandIn, LetsATestAnswerTheDialog)
{
    Handles h;
    // This has to run before the handler is set below. The answer is the return value itself, not
    // the last error.
    EXPECT_EQ(ERROR_CANCELLED, InternetErrorDlg(GetDesktopWindow(), h.request,
                                                ERROR_INTERNET_INCORRECT_PASSWORD, 7, nullptr));
    struct Call
    {
        void* window;
        void* request;
        uint32_t error;
        uint32_t flags;
    };
    // The handler holds this by reference, so it may run only while this test body does.
    std::vector<Call> calls;
    control::SetInternetErrorDlgHandler(
        [&](void* window, void* request, uint32_t error, uint32_t flags) {
            calls.push_back({window, request, error, flags});
            char16_t user[] = u"bob";
            InternetSetOptionW(request, INTERNET_OPTION_USERNAME, user, 4);
            return ERROR_INTERNET_FORCE_RETRY;
        });
    EXPECT_EQ(ERROR_INTERNET_FORCE_RETRY,
              InternetErrorDlg(GetDesktopWindow(), h.request, ERROR_INTERNET_INCORRECT_PASSWORD, 7,
                               nullptr));
    // Stops here on a wrong count, since calls[0] is read next.
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(static_cast<void*>(GetDesktopWindow()), calls[0].window);
    EXPECT_EQ(h.request, calls[0].request);
    EXPECT_EQ(ERROR_INTERNET_INCORRECT_PASSWORD, calls[0].error);
    EXPECT_EQ(7u, calls[0].flags);
    // A handle that is no open request never reaches the handler.
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              InternetErrorDlg(GetDesktopWindow(), h.session, ERROR_INTERNET_INCORRECT_PASSWORD, 7,
                               nullptr));
    // Still the one call from before. The session handle is open but of the wrong kind, and here
    // that gives ERROR_INVALID_HANDLE, not the ERROR_INTERNET_INCORRECT_HANDLE_TYPE that options
    // give.
    EXPECT_EQ(1u, calls.size());
    EXPECT_EQ(ERROR_SUCCESS, InternetAttemptConnect(0));
}

}  // namespace
