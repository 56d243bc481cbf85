// The WinHTTP body's real GET (pellam's WinHttpClient::Get), compiled here
// for a client of libmirvan's types and numbers, since mirvan's own Get is
// a stub: against the shared peers through the stand-in it must send a GET
// without headers or body, run the send loop of Post, and never look at the
// reply's Content-Type.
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
#include "platform/winhttp/winhttp.h"
#include "support/logger.h"
#include "win_get_util.h"

namespace kittest {

using MirvanLib::HttpClient;
using MirvanLib::StlStringW;
using MirvanLib::TspArray;
using MirvanLib::TspCertificate;
using MirvanLib::TspHttpTraits;

// The members of every library's WinHttpClient, with pellam's real GET.
class WinHttpGetClient : public HttpClient
{
public:
    WinHttpGetClient();
    WinHttpGetClient(const WinHttpGetClient& other);
    WinHttpGetClient& operator=(const WinHttpGetClient& other);
    ~WinHttpGetClient() override;

    TspArray<unsigned char> Get(const char16_t* url) override;
    TspArray<unsigned char> Get(const StlStringW& url) override;
    TspArray<unsigned char> Post(const char16_t* url, const unsigned char* data,
                                 unsigned int length) override;
    TspArray<unsigned char> Post(const StlStringW& url,
                                 const TspArray<unsigned char>& data) override;
    void Reset();
    void SetUsePreconfig(int usePreconfig);
    void SetOpenStoreFlags(unsigned long flags);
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
        INT_SERVER_AUTH_REQUIRED = -14,
        INT_PROXY_AUTH_REQUIRED = -15,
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
    int HandleAuth();
    int HandleProxyAuth();
    int HandleSecurityError(unsigned long error);
    int ReadAnswer(TspArray<unsigned char>* body);
    unsigned long ChooseAuthScheme(unsigned long schemes) const;
    void SetTimeouts(unsigned long milliseconds);

    Logger* m_pLogger;
    int m_nInternalStatus;
    int m_nSecure;
    int m_nUsePreconfig;
    StlStringW m_wszPath;
    void* m_hRoot;
    void* m_hConnect;
    void* m_hRequest;
    uint32_t m_nOpenStoreFlags;
    const tarnwin::CERT_CONTEXT* m_pCertContext;
};

#define KIT_WINHTTP_CLIENT WinHttpGetClient
#define KIT_TRAITS TspHttpTraits
#define KIT_WIN_GET_REAL
#include "clientkit/WinHttpClient.ipp"

#define KIT_HTTP_TRANSPORT WinHttpGetClient
#define KIT_TRAITS TspHttpTraits
#define KIT_HTTP_GET_BY_STRING
#include "clientkit/HttpTransport.ipp"

}  // namespace kittest

namespace {

using kittest::WinHttpGetClient;
using namespace wingettest;

TEST(WinHttpClientGet, SendsAGetWithoutBodyOrHeaders)
{
    WinHttpGetClient client;
    client.SetContentTypeQuery(u"text/xml");  // a GET carries none
    const Shape shape = ShapeOfGet(client);
    EXPECT_EQ("HTTP/1.1", shape.version);
    EXPECT_EQ("<none>", shape.accept);
}

TEST(WinHttpClientGet, ChecksStatusButNeverTheReplyType)
{
    RunGetRows<WinHttpGetClient>({
        {"a CRL", "/files/crl/int.pem", Expect::Ok, 200},
        {"reply type missing", "/ct/missing", Expect::Ok, 200},
        {"reply type with a parameter", "/ct/params", Expect::Ok, 200},
        {"404", "/status/404", Expect::Communication, 404},
        {"507", "/status/507", Expect::Communication, 507},
        {"503", "/status/503", Expect::Communication, 503},
    });
}

// Three 401s answered with credentials: 125 here (121 in pellam).
TEST(WinHttpClientGet, GivesUpAfterThreeRefusedCredentials)
{
    Log log;
    WinHttpGetClient client;
    client.SetAuthUserName(u"alice");
    client.SetAuthPassword(u"wrong");
    tarnwin::control::ClearExchanges();
    EXPECT_EQ(MirvanLib::TspException::kErrHttpUnauthorized,
              CodeOf([&] { client.Get(U(P().Url("hostile.http", "/status/401")).c_str()); }));
    EXPECT_EQ(401u, client.GetStatusCode());
    EXPECT_EQ(3u, tarnwin::control::Exchanges().size());
    const std::vector<std::string> errors = log.Errors();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].rfind("Get Status: -14\nINT_SERVER_AUTH_REQUIRED", 0)) << errors[0];
}

TEST(WinHttpClientGet, RefusesAProxyWithoutAddressBeforeAnyHandle)
{
    WinHttpGetClient client;
    client.SetUseProxy(1);
    EXPECT_EQ(MirvanLib::TspException::kErrBadParameter,
              CodeOf([&] { client.Get(U(P().Url("hostile.http", "/ok")).c_str()); }));
    EXPECT_EQ(0u, tarnwin::control::LiveInternetHandles());
}

}  // namespace
