// The WinINet body's real GET (pellam's WinINetHttpClient::Get), compiled
// here for a client of libmirvan's types and numbers: an HTTP/1.0 GET with
// "Accept: */*" only, the send loop of Post, 101 when the request cannot be
// opened, and no look at the reply's Content-Type.
#include <mirvan/HttpClient.h>
#include <mirvan/StlStringW.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspException.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <tarnwin/InternetControl.h>

#include "clientkit/http_rules.h"
#include "clientkit/win_http_rules.h"
#include "common/printers.h"
#include "mirvan/tsp_traits.h"
#include "peers/Peers.h"
#include "platform/wininet/wininet.h"
#include "support/logger.h"
#include "win_get_util.h"

namespace kittest {

using MirvanLib::HttpClient;
using MirvanLib::StlStringW;
using MirvanLib::TspArray;
using MirvanLib::TspCertificate;
using MirvanLib::TspHttpTraits;

// The members of every library's WinINetHttpClient, with pellam's real GET.
class WinINetGetClient : public HttpClient
{
public:
    enum tspGuiFlags : int32_t
    {
        tspGuiFlagsNone = 0,
        tspGuiFlagsNoCertificateDialog = 1,
    };

    WinINetGetClient();
    WinINetGetClient(const WinINetGetClient& other);
    WinINetGetClient& operator=(const WinINetGetClient& other);
    ~WinINetGetClient() override;

    TspArray<unsigned char> Get(const char16_t* url) override;
    TspArray<unsigned char> Get(const StlStringW& url) override;
    TspArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                 unsigned int length) override;
    TspArray<unsigned char> Post(const StlStringW& url,
                                 const TspArray<unsigned char>& data) override;
    void Reset();
    void SetUsePreconfig(int usePreconfig);
    void SetOpenStoreFlags(unsigned long flags);
    void SetSecurityFlags(unsigned long flags);
    void SetGuiFlags(tspGuiFlags flags);
    StlStringW GetErrorMessage() const;

protected:
    enum : int
    {
        INT_LAST_ERR = -1,
        INT_HTTP_STATUS = -3,
        INT_INVALID_HANDLE = -4,
        INT_OPEN_REQ_ERR = -5,
        INT_SEND_REQ_ERR = -6,
        INT_READ_REQ_ERR = -7,
        INT_WRONG_CONTENT_TYPE = -8,
        INT_NO_CERT = -9,
        INT_NO_SERVER_URL = -10,
        INT_CRACK_URL_ERR = -11,
        INT_OPEN_ERR = -12,
        INT_CONNECT_TO_SERVER_ERR = -13,
        INT_NO_INTERNET_CONNECTION = -14,
        INT_USER_CANCEL = -15,
        INT_WEB_CERT_NOT_TRUSTED = -16,
    };
    int Connect(const char16_t* url);
    void Disconnect();
    int AddHttpHeader(const char16_t* name, const char16_t* value);
    int AddHttpHeader(const char16_t* name, unsigned short value);
    static const tarnwin::CERT_CONTEXT* FindCertificateInStore(const TspCertificate* certificate,
                                                               unsigned long flags);
    static StlStringW GetLastErrorString();

private:
    TspArray<unsigned char> Exchange(const char16_t* verb, const char16_t* url,
                                     const unsigned char* data, unsigned int length);
    void SetTimeouts(unsigned long milliseconds);
    int HandleAuth(int useStored);
    int HandleProxyAuth(int useStored);
    int HandleSecurityError(unsigned long error);
    int ReadAnswer(TspArray<unsigned char>* body);

    Logger* m_pLogger;
    int m_nInternalStatus;
    int m_nSecure;
    int m_nUsePreconfig;
    StlStringW m_wszPath;
    void* m_hRoot;
    void* m_hConnect;
    void* m_hRequest;
    uint32_t m_nOpenStoreFlags;
    uint32_t m_nSecurityFlags;
    tspGuiFlags m_eGuiFlags;
    const tarnwin::CERT_CONTEXT* m_pCertContext;
};

#define KIT_WININET_CLIENT WinINetGetClient
#define KIT_TRAITS TspHttpTraits
#define KIT_WIN_GET_REAL
#include "clientkit/WinINetHttpClient.ipp"

#define KIT_HTTP_TRANSPORT WinINetGetClient
#define KIT_TRAITS TspHttpTraits
#define KIT_HTTP_GET_BY_STRING
#include "clientkit/HttpTransport.ipp"

}  // namespace kittest

namespace {

using kittest::WinINetGetClient;
using namespace wingettest;

TEST(WinINetHttpClientGet, SendsAnHttp10GetWithAcceptOnly)
{
    WinINetGetClient client;
    client.SetContentTypeQuery(u"text/xml");  // a GET carries none
    const Shape shape = ShapeOfGet(client);
    EXPECT_EQ("HTTP/1.0", shape.version);
    EXPECT_EQ("*/*", shape.accept);
}

// 507 and the other statuses above 505 are no reply either (a CRL
// client would parse the error page).
TEST(WinINetHttpClientGet, ChecksStatusButNeverTheReplyType)
{
    RunGetRows<WinINetGetClient>({
        {"a CRL", "/files/crl/int.pem", Expect::Ok, 200},
        {"reply type missing", "/ct/missing", Expect::Ok, 200},
        {"reply type with a parameter", "/ct/params", Expect::Ok, 200},
        {"404", "/status/404", Expect::Communication, 404},
        {"507", "/status/507", Expect::Communication, 507},
        {"600", "/status/600", Expect::Communication, 600},
    });
}

TEST(WinINetHttpClientGet, ReportsARequestThatCannotBeOpened)
{
    Log log;
    WinINetGetClient client;
    tarnwin::control::FailNextCall("HttpOpenRequestW", 8);
    EXPECT_EQ(MirvanLib::TspException::kErrInternal,
              CodeOf([&] { client.Get(U(P().Url("hostile.http", "/ok")).c_str()); }));
    const std::vector<std::string> errors = log.Errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].rfind("Get:OpenRequest() Status: -5\nINT_OPEN_REQ_ERR", 0))
        << errors[0];
    EXPECT_EQ(0u, tarntest::ToUtf8(client.GetErrorMessage().c_str())
                      .rfind("Status: -5\nINT_OPEN_REQ_ERR", 0));
}

TEST(WinINetHttpClientGet, RefusesAProxyWithoutAddressBeforeAnyHandle)
{
    WinINetGetClient client;
    client.SetUseProxy(1);
    EXPECT_EQ(MirvanLib::TspException::kErrBadParameter,
              CodeOf([&] { client.Get(U(P().Url("hostile.http", "/ok")).c_str()); }));
    EXPECT_EQ(0u, tarnwin::control::LiveInternetHandles());
}

}  // namespace
