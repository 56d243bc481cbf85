// dostel's WinHTTP and WinINet transports through the stand-ins. The send
// loops are shared bodies, tested at length over mirvan's instances
// (tests/mirvan/WinTransport*_test.cpp), and the common transport table
// runs these two as well; these rows hold what is dostel's own: OcspClient
// over each transport against the real responder, the OCSP numbers (114,
// 121, 133, 101), "200" only, and Reset in the vtable.
#include <dostel/OcspClient.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspSingleResponse.h>
#include <dostel/WinHttpClient.h>
#include <dostel/WinINetHttpClient.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <tarnwin/CertStoreControl.h>
#include <tarnwin/InternetControl.h>

#include "dostel_test_util.h"
#include "peers/LocalPeers.h"
#include "peers/Peers.h"

namespace {

using namespace dosteltest;
using DostelLib::HttpClient;
using DostelLib::OcspClient;
using DostelLib::OcspResponse;
using DostelLib::OcspSingleResponse;
using tarntest::Peers;
namespace control = tarnwin::control;

constexpr int kOk = 0;
constexpr char16_t kQueryType[] = u"application/ocsp-request";
constexpr char16_t kReplyType[] = u"application/ocsp-response";

const Peers& P()
{
    return Peers::ForThisRun();
}

struct WinHttp
{
    static constexpr const char* kName = "WinHttp";
    using Client = DostelLib::WinHttpClient;
    static constexpr const char* kOpenRequest = "WinHttpOpenRequest";
    // WinHTTP hands an https-to-http redirect back.
    static constexpr unsigned long kDowngradeStatus = 302;
};

struct WinINet
{
    static constexpr const char* kName = "WinINet";
    using Client = DostelLib::WinINetHttpClient;
    static constexpr const char* kOpenRequest = "HttpOpenRequestW";
    // WinINet follows it, and fails to connect (12029): no reply.
    static constexpr unsigned long kDowngradeStatus = 0;
};

struct Names
{
    template <class T>
    static std::string GetName(int)
    {
        return T::kName;
    }
};

// A clean stand-in with the PKI's root in its "Root" store and every wait
// cut to 20 s, for every test.
template <class T>
class DostelWinTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Clean();
        const OcspArray<unsigned char> der = Cert(P().Pki(), "root").Export();
        ASSERT_TRUE(control::AddCertificateToStore(control::kCurrentUser, u"Root", der.GetData(),
                                                   der.GetSize(), nullptr, nullptr));
        control::SetTimeoutCeiling(20000);
    }
    void TearDown() override { Clean(); }
    static void Clean()
    {
        control::ResetInternet();
        control::ResetCertStores();
    }
};
using Transports = ::testing::Types<WinHttp, WinINet>;
TYPED_TEST_SUITE(DostelWinTransport, Transports, Names);

constexpr auto kGood = OcspSingleResponse::ocspCertStatusGood;
constexpr auto kRevoked = OcspSingleResponse::ocspCertStatusRevoked;

// OcspClient sends through the transport and verifies what comes back:
// the front's responder over http and https (trust from the "Root"
// store), and `openssl ocsp -port` itself, whose HTTP/1.0 reply carries a
// lower-case "Content-type".
TYPED_TEST(DostelWinTransport, OcspClientAgainstTheResponder)
{
    tarntest::OcspResponder::Options options;
    options.index = P().Pki().Path("ocsp.int.index");
    options.ca = P().Pki().Path("int.cert.pem");
    options.rsigner = P().Pki().Path("ocsp.cert.pem");
    options.rkey = P().Pki().Path("ocsp.key.pem");
    tarntest::OcspResponder responder(options);
    struct Row
    {
        const char* name;
        std::string url;
        const char* cert;
        OcspSingleResponse::ocspCertificateStatus status;
    };
    const Row rows[] = {
        {"front over http, good", P().Url("front.http", "/ocsp/int"), "leafA", kGood},
        {"front over http, revoked", P().Url("front.http", "/ocsp/int"), "leafR", kRevoked},
        {"front over https", P().Url("front.https", "/ocsp/int"), "leafA", kGood},
        {"the tool's own server", responder.Url(), "leafR", kRevoked},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        typename TypeParam::Client transport;
        OcspClient client;
        client.SetHttpClient(&transport);
        client.SetUrl(W(row.url));
        client.SetIssuerCertificates(Certs(P().Pki(), {"int"}));
        client.SetCACertificates(Certs(P().Pki(), {"root", "int"}));
        OcspResponse response;
        ASSERT_EQ(std::nullopt,
                  CodeOf([&] { client.SendRequest(Cert(P().Pki(), row.cert), response, 1); }))
            << tarntest::ToUtf8(transport.GetErrorMessage().c_str());
        EXPECT_EQ(200u, transport.GetStatusCode());
        ASSERT_EQ(1u, response.GetSingleResponses().GetSize());
        EXPECT_EQ(row.status, response.GetSingleResponses().GetAt(0).GetCertificateStatus());
    }
}

// Only "200" is a reply: any other status is 105 with the status kept. The
// media type is compared before any ";" (a parameter passes); a missing or
// different one is 114.
TYPED_TEST(DostelWinTransport, StatusesAndContentTypes)
{
    struct Row
    {
        const char* name;
        const char* role;
        std::string path;
        int expected;
        unsigned long status;
    };
    const Row rows[] = {
        {"the OCSP route", "front.http", "/ocsp/int", kOk, 200},
        {"type with a parameter", "hostile.http", "/ct/params?type=application/ocsp-response", kOk,
         200},
        {"type in other case", "hostile.http", "/ct/params?type=Application/OCSP-Response", kOk,
         200},
        {"no type", "hostile.http", "/ct/missing", OcspException::kErrUnexpectedResponse, 200},
        {"another type", "hostile.http", "/ok", OcspException::kErrUnexpectedResponse, 200},
        {"204 is no reply", "nginx.plain", "/status/204", OcspException::kErrCommunication, 204},
        // The stand-ins follow redirects as Windows does; this one leads
        // from https to a closed http port.
        {"302 to a closed port", "hostile.https", "/status/302?location=http://127.0.0.1:9/",
         OcspException::kErrCommunication, TypeParam::kDowngradeStatus},
        {"500", "nginx.plain", "/status/500", OcspException::kErrCommunication, 500},
        {"503", "nginx.plain", "/status/503", OcspException::kErrCommunication, 503},
    };
    const OcspArray<unsigned char> request =
        Bytes(MakeRequest(P().Pki(), "leafA", "int", {"-no_nonce"}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        typename TypeParam::Client client;
        client.SetContentTypeQuery(kQueryType);
        client.SetContentTypeReply(kReplyType);
        std::string body;
        std::string detail;
        const std::optional<int> code = CodeOf(
            [&] { body = Text(client.Post(W(P().Url(row.role, row.path)), request)); }, &detail);
        EXPECT_EQ(row.expected, code.value_or(kOk))
            << detail << " " << tarntest::ToUtf8(client.GetErrorMessage().c_str());
        EXPECT_EQ(row.status, client.GetStatusCode());
        if (row.expected == kOk) {
            EXPECT_FALSE(body.empty());
        }
    }
}

// Refused before any traffic (102); a request handle that cannot be opened
// is 101 with INT_OPEN_REQ_ERR. Reset through the base reaches the
// transport's own Reset: status cleared, the handles the failure left open
// closed.
TYPED_TEST(DostelWinTransport, RefusalsAndResetThroughTheBase)
{
    const OcspArray<unsigned char> request = Bytes("0");
    typename TypeParam::Client client;
    client.SetContentTypeQuery(kQueryType);
    EXPECT_EQ(OcspException::kErrBadParameter, CodeOf([&] { client.Post(W(""), request); }));
    EXPECT_EQ(OcspException::kErrBadParameter,
              CodeOf([&] { client.Post(W("http://127.0.0.1:9/"), OcspArray<unsigned char>()); }));
    EXPECT_TRUE(control::Exchanges().empty());

    control::FailNextCall(TypeParam::kOpenRequest, 8);
    EXPECT_EQ(OcspException::kErrInternal,
              CodeOf([&] { client.Post(W("http://127.0.0.1:9/"), request); }));
    const std::string message = tarntest::ToUtf8(client.GetErrorMessage().c_str());
    EXPECT_EQ(0u, message.rfind("Status: -5\nINT_OPEN_REQ_ERR", 0)) << message;
    EXPECT_EQ(2u, control::LiveInternetHandles());

    HttpClient& base = client;
    base.Reset();
    EXPECT_EQ(0u, control::LiveInternetHandles());
    EXPECT_EQ(0u, tarntest::ToUtf8(client.GetErrorMessage().c_str()).rfind("Status: 0\nOK", 0));
    EXPECT_EQ(u"", std::u16string(client.GetContentTypeQuery().c_str()));
}

// WinINet asks its dialog when credentials are refused; with no desktop
// the stand-in's handler answers. A cancel, 1223 or 0, is 133.
TEST(DostelWinINet, CancelledDialogIsUserAbort)
{
    control::ResetInternet();
    const OcspArray<unsigned char> request =
        Bytes(MakeRequest(P().Pki(), "leafA", "int", {"-no_nonce"}));
    for (const uint32_t answer : {1223u, 0u}) {
        SCOPED_TRACE(answer);
        int dialogs = 0;
        control::SetInternetErrorDlgHandler([&](void*, void*, uint32_t, uint32_t) {
            ++dialogs;
            return answer;
        });
        DostelLib::WinINetHttpClient client;
        client.SetContentTypeQuery(kQueryType);
        client.SetContentTypeReply(kReplyType);
        client.SetAuthUserName(W(P().Credential("http.user")));
        client.SetAuthPassword(W("wrong"));
        EXPECT_EQ(OcspException::kErrUserAborted, CodeOf([&] {
                      client.Post(W(P().Url("nginx.plain", "/auth/ocsp/int")), request);
                  }));
        EXPECT_EQ(1, dialogs);
        EXPECT_EQ(401u, client.GetStatusCode());
    }
    control::ResetInternet();
}

}  // namespace
