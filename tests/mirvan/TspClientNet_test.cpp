// TspClient with CurlHttpClient against the real TSA of the shared peers
// (`openssl ts -reply` behind the front) and the hostile server: every
// request the client builds, and every token it accepts, is also held
// against the openssl tool.
#include <mirvan/CurlHttpClient.h>
#include <mirvan/Mirvan.h>
#include <mirvan/TarnHttpClient.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspClient.h>
#include <mirvan/TspException.h>
#include <mirvan/TspHash.h>
#include <mirvan/TspVector.h>
#include <mirvan/WinHttpClient.h>
#include <mirvan/WinINetHttpClient.h>

#include <gtest/gtest.h>

#include <tarnwin/CertStoreControl.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ts.h>

#include "common/printers.h"
#include "common/tools.h"
#include "fake_log_host.h"
#include "peers/PeerTools.h"
#include "peers/Peers.h"

namespace {

using MirvanLib::CurlHttpClient;
using MirvanLib::StlString;
using MirvanLib::StlStringW;
using MirvanLib::TspArray;
using MirvanLib::TspCertificate;
using MirvanLib::TspClient;
using MirvanLib::TspException;
using MirvanLib::TspHash;
using MirvanLib::TspTimeStamp;
using MirvanLib::TspVector;
using tarntest::Peers;

const Peers& P()
{
    return Peers::ForThisRun();
}

StlStringW Url(const std::string& role, const std::string& path)
{
    return StlStringW(tarntest::ToUtf16(P().Url(role, path)).c_str());
}

// Keeps what went over the wire, for the tool to read afterwards.
class RecordingClient : public CurlHttpClient
{
public:
    using CurlHttpClient::Post;
    TspArray<unsigned char> Post(const StlStringW& url,
                                 const TspArray<unsigned char>& data) override
    {
        query = data;
        reply = TspArray<unsigned char>();
        reply = CurlHttpClient::Post(url, data);
        return reply;
    }
    TspArray<unsigned char> query;
    TspArray<unsigned char> reply;
};

std::string Text(const TspArray<unsigned char>& a)
{
    return std::string(reinterpret_cast<const char*>(a.GetData()), a.GetSize());
}

std::string Write(const std::string& dir, const std::string& name,
                  const TspArray<unsigned char>& bytes)
{
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << Text(bytes);
    return path;
}

std::string TestDir()
{
    char pattern[] = "/tmp/tarn-tspclient-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

// Significant bytes of the request's nonce as OpenSSL decodes it.
int NonceBytes(const TspArray<unsigned char>& query)
{
    const unsigned char* p = query.GetData();
    TS_REQ* request = d2i_TS_REQ(nullptr, &p, static_cast<long>(query.GetSize()));
    if (!request)
        return -1;
    BIGNUM* value = ASN1_INTEGER_to_BN(TS_REQ_get_nonce(request), nullptr);
    const int bytes = value ? BN_num_bytes(value) : -1;
    BN_free(value);
    TS_REQ_free(request);
    return bytes;
}

// A hash of `algorithm` over a text of this test.
TspArray<unsigned char> HashOf(TspHash::tspHashAlgorithm algorithm, const std::string& text)
{
    TspHash hash(algorithm);
    hash.Update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    TspArray<unsigned char> digest;
    hash.Finish(digest);
    return digest;
}

struct Rig
{
    RecordingClient http;
    TspVector<TspCertificate> roots;
    TspClient client;

    explicit Rig(const std::string& path, const char* root = "root")
    {
        http.SetTimeout(30);
        if (root)
            roots.Add(TspCertificate(
                tarntest::ReadFile(P().Pki().Path(std::string(root) + ".cert.pem")).c_str()));
        client.SetHttpClient(&http);
        client.SetCACertificates(&roots);
        client.SetTsaAddress(Url("front.http", path));
        client.SetHashAlgorithm(TspHash::tspHashSHA256);
    }

    std::optional<int> Ask(int verify, TspTimeStamp* out = nullptr,
                           TspHash::tspHashAlgorithm algorithm = TspHash::tspHashSHA256)
    {
        client.SetHashAlgorithm(algorithm);
        const TspArray<unsigned char> hash = HashOf(algorithm, tarntest::TestToken());
        try {
            TspTimeStamp ts = client.TimeStamp(hash, verify);
            if (out)
                *out = ts;
        } catch (const TspException& e) {
            return e.GetErrorNumber();
        }
        return std::nullopt;
    }
};

}  // namespace

// Algorithms 1..5 x nonce on/off x policy none/1.2.3.4.5, verify 1 with
// the root as anchor. Each token answers its request, and the openssl tool
// agrees: `ts -verify -queryfile` accepts the pair, `ts -query -text` and
// `asn1parse` read the request we sent.
TEST(TspClientNet, RealTsaHappyTable)
{
    const std::string dir = TestDir();
    const std::string root = P().Pki().Path("root.cert.pem");
    const TspHash::tspHashAlgorithm algorithms[] = {TspHash::tspHashSHA1, TspHash::tspHashSHA224,
                                                    TspHash::tspHashSHA256, TspHash::tspHashSHA384,
                                                    TspHash::tspHashSHA512};
    for (TspHash::tspHashAlgorithm algorithm : algorithms) {
        for (int nonce : {1, 0}) {
            for (const char* policy : {"", "1.2.3.4.5"}) {
                SCOPED_TRACE(std::to_string(algorithm) + " nonce " + std::to_string(nonce) +
                             " policy '" + policy + "'");
                Rig rig("/tsa/tsa_default");
                rig.client.SetUseNonce(nonce);
                rig.client.SetTsaPolicyId(StlString(policy));
                TspTimeStamp ts;
                ASSERT_EQ(std::nullopt, rig.Ask(1, &ts, algorithm));

                const TspArray<unsigned char> hash = HashOf(algorithm, tarntest::TestToken());
                EXPECT_EQ(algorithm, ts.GetMessageImprint().hashAlgorithm);
                EXPECT_TRUE(hash == ts.GetMessageImprint().hashedMessage);
                EXPECT_EQ(nonce ? 8 : 0, ts.GetNonce().length);
                EXPECT_STREQ(*policy ? policy : "1.2.3.4.1", ts.GetPolicyId().c_str());
                ASSERT_NE(nullptr, ts.GetTsaCertificate());

                const std::string q = Write(dir, "q.tsq", rig.http.query);
                const std::string r = Write(dir, "r.tsr", rig.http.reply);
                const tarntest::ToolResult verified = tarntest::RunToolIn(
                    dir, {"openssl", "ts", "-verify", "-queryfile", q, "-in", r, "-CAfile", root});
                EXPECT_NE(std::string::npos, verified.output.find("Verification: OK"))
                    << verified.output;
                const tarntest::ToolResult text =
                    tarntest::RunToolIn(dir, {"openssl", "ts", "-query", "-in", q, "-text"});
                EXPECT_NE(std::string::npos, text.output.find("Certificate required: yes"));
                EXPECT_EQ(nonce != 0, text.output.find("Nonce: unspecified") == std::string::npos);
                EXPECT_NE(std::string::npos, text.output.find("Extensions:\n")) << text.output;
                const tarntest::ToolResult parsed =
                    tarntest::RunToolIn(dir, {"openssl", "asn1parse", "-inform", "DER", "-in", q});
                EXPECT_EQ(std::string::npos, parsed.output.find("NULL")) << parsed.output;
                // 8 significant nonce bytes (9 content bytes when the first
                // is 0x80 or more).
                if (nonce) {
                    EXPECT_EQ(8, NonceBytes(rig.http.query));
                }
                // The transport keeps the content types the client set.
                EXPECT_TRUE(rig.http.GetContentTypeQuery().equals(u"application/timestamp-query"));
                EXPECT_TRUE(rig.http.GetContentTypeReply().equals(u"application/timestamp-reply"));
            }
        }
    }
}

// Rejections of the real TSA: a policy it does not serve and an algorithm
// its section does not take.
TEST(TspClientNet, RealRejectionsGive118)
{
    FakeLogHost host;
    ASSERT_EQ(1, Mirvan_InitializeLogging(host.Table()));
    {
        Rig policy("/tsa/tsa_default");
        policy.client.SetTsaPolicyId(StlString("1.2.3.4.9"));
        EXPECT_EQ(TspException::kErrInvalidResponseStatus, policy.Ask(1));
    }
    Mirvan_InitializeLogging(nullptr);
    std::vector<std::u16string> lines;
    for (const LogEvent& e : host.Of("error"))
        if (e.text.rfind(u"ResponseStatus:", 0) == 0)
            lines.push_back(e.text);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u, lines[0].rfind(u"ResponseStatus: invalid (2:PKIS_rejection, 15: "
                                 u"PKIFI_unacceptedPolicy, ",
                                 0))
        << tarntest::ToUtf8(lines[0]);

    Rig sha1("/tsa/tsa_sha256only");
    EXPECT_EQ(TspException::kErrInvalidResponseStatus, sha1.Ask(1, nullptr, TspHash::tspHashSHA1));
}

struct VerifyRow
{
    const char* name;
    const char* path;
    const char* root;
    int verify;
    std::optional<int> expected;
};

// The front's faults that reach the token checks.
TEST(TspClientNet, TokensThatDoNotAnswerOrDoNotVerify)
{
    // Give the replay route a previous reply of this test's token.
    Rig first("/tsa/tsa_default");
    ASSERT_EQ(std::nullopt, first.Ask(0));
    const VerifyRow rows[] = {
        {"previous reply again, verify 0", "/tsa/tsa_default/replay", "root", 0,
         TspException::kErrNonceMismatch},
        {"previous reply again, verify 1", "/tsa/tsa_default/replay", "root", 1,
         TspException::kErrNonceMismatch},
        {"no certificates, verify 1", "/tsa/tsa_default/nocertreq", "root", 1,
         TspException::kErrNoTsaCertificate},
        {"no certificates, verify 0", "/tsa/tsa_default/nocertreq", "root", 0, std::nullopt},
        {"foreign root", "/tsa/tsa_default", "other", 1, TspException::kErrSignatureVerification},
        {"the other root's TSA under its root", "/tsa/tsa_otherca", "other", 1, std::nullopt},
        {"TSA clock 600 s ahead", "/tsa/tsa_default?skew=%2B600", "root", 1,
         TspException::kErrTimeOutOfTolerance},
        {"TSA clock 600 s ahead, verify 0", "/tsa/tsa_default?skew=%2B600", "root", 0,
         std::nullopt},
        {"ESS v1", "/tsa/tsa_essv1", "root", 1, std::nullopt},
        {"no anchors: signature only", "/tsa/tsa_otherca", nullptr, 1, std::nullopt},
    };
    for (const VerifyRow& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(row.path, row.root);
        EXPECT_EQ(row.expected, rig.Ask(row.verify));
    }
}

struct RouteRow
{
    const char* name;
    const char* role;
    const char* path;
    unsigned long timeout;
    int expected;
};

// The transport's failures reach the host unchanged, and a body that is
// no TimeStampResp is refused by the client.
TEST(TspClientNet, TransportAndBodyFailures)
{
    const RouteRow rows[] = {
        {"wrong reply type", "front.http", "/tsa/tsa_default/wrongtype", 20,
         TspException::kErrUnexpectedResponse},
        {"reply type with a parameter", "hostile.http", "/ct/params", 10,
         TspException::kErrUnexpectedResponse},
        {"503", "front.http", "/tsa/tsa_default/status/503", 20,
         TspException::kErrHttpServiceUnavailable},
        {"401", "front.http", "/tsa/tsa_default/status/401", 20,
         TspException::kErrHttpUnauthorized},
        {"302 with Location", "hostile.http", "/status/302?location=/ok", 10,
         TspException::kErrHttpUnexpectedStatus},
        {"200, empty", "front.http", "/tsa/tsa_default/empty", 20,
         TspException::kErrResponseSizeMismatch},
        {"206 of the reply type, empty", "hostile.http",
         "/status/206?empty=1&canned=tsa-default.tsr", 10, TspException::kErrResponseSizeMismatch},
        {"200, not ASN.1", "front.http", "/tsa/tsa_default/garbage", 20, TspException::kErrNoToken},
        {"body shorter than its Content-Length", "hostile.http", "/short-body", 10,
         TspException::kErrCommunication},
        {"no answer", "hostile.http", "/silent?seconds=10", 1, TspException::kErrTimeout},
    };
    for (const RouteRow& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingClient http;
        http.SetTimeout(row.timeout);
        TspClient client;
        client.SetHttpClient(&http);
        client.SetTsaAddress(Url(row.role, row.path));
        client.SetHashAlgorithm(TspHash::tspHashSHA256);
        const TspArray<unsigned char> hash = HashOf(TspHash::tspHashSHA256, row.name);
        std::optional<int> code;
        try {
            client.TimeStamp(hash, 1);
        } catch (const TspException& e) {
            code = e.GetErrorNumber();
        }
        EXPECT_EQ(row.expected, code);
    }
}

// Every transport serves the client: the full check over HTTP and over
// TLS, the root trusted through the transport's CA certificates (libcurl,
// raw socket) or the stand-in's "Root" store (WinHTTP, WinINet), and the
// client's CA certificates for the token.
struct TransportRow
{
    const char* name;
    std::unique_ptr<MirvanLib::HttpClient> (*make)(TspVector<TspCertificate>* roots);
    TspHash::tspHashAlgorithm algorithm;
};

TEST(TspClientNet, EveryTransportServesTheClient)
{
    const TransportRow rows[] = {
        {"libcurl",
         [](TspVector<TspCertificate>* roots) -> std::unique_ptr<MirvanLib::HttpClient> {
             auto http = std::make_unique<CurlHttpClient>();
             http->SetTimeout(30);
             http->SetCACertificates(roots);
             return http;
         },
         TspHash::tspHashSHA512},
        {"raw socket",
         [](TspVector<TspCertificate>* roots) -> std::unique_ptr<MirvanLib::HttpClient> {
             auto http = std::make_unique<MirvanLib::TarnHttpClient>();
             http->SetTimeout(30);
             http->SetCACertificates(roots);
             return http;
         },
         TspHash::tspHashSHA384},
        {"WinHTTP",
         [](TspVector<TspCertificate>*) -> std::unique_ptr<MirvanLib::HttpClient> {
             return std::make_unique<MirvanLib::WinHttpClient>();
         },
         TspHash::tspHashSHA256},
        {"WinINet",
         [](TspVector<TspCertificate>*) -> std::unique_ptr<MirvanLib::HttpClient> {
             return std::make_unique<MirvanLib::WinINetHttpClient>();
         },
         TspHash::tspHashSHA256},
    };
    const TspCertificate root(tarntest::ReadFile(P().Pki().Path("root.cert.pem")).c_str());
    const TspArray<unsigned char> der = root.Export();
    tarnwin::control::ResetCertStores();
    ASSERT_TRUE(tarnwin::control::AddCertificateToStore(
        tarnwin::control::kCurrentUser, u"Root", der.GetData(), der.GetSize(), nullptr, nullptr));
    TspVector<TspCertificate> roots;
    roots.Add(root);
    for (const TransportRow& row : rows) {
        for (const char* role : {"front.http", "front.https"}) {
            SCOPED_TRACE(std::string(row.name) + " " + role);
            std::unique_ptr<MirvanLib::HttpClient> http = row.make(&roots);
            TspClient client;
            client.SetHttpClient(http.get());
            client.SetCACertificates(&roots);
            client.SetTsaAddress(Url(role, "/tsa/tsa_default"));
            client.SetHashAlgorithm(row.algorithm);
            const TspArray<unsigned char> hash = HashOf(row.algorithm, role);
            TspTimeStamp ts;
            EXPECT_NO_THROW(ts = client.TimeStamp(hash, 1));
            EXPECT_TRUE(hash == ts.GetMessageImprint().hashedMessage);
            EXPECT_EQ(row.algorithm, ts.GetMessageImprint().hashAlgorithm);
        }
    }
    tarnwin::control::ResetCertStores();
}

// Initialize / Uninitialize / Initialize leaves OpenSSL usable: a real
// exchange with the full check still works, and so does a PKCS#12 file in
// the legacy encryption (RC2-40), which needs the legacy provider.
TEST(TspClientNet, WorksAfterAnUninitializeCycle)
{
    ASSERT_EQ(1, Mirvan_Initialize(1));
    ASSERT_EQ(1, Mirvan_Uninitialize());
    ASSERT_EQ(1, Mirvan_Initialize(1));
    Rig rig("/tsa/tsa_default");
    EXPECT_EQ(std::nullopt, rig.Ask(1));

    const std::string p12 = tarntest::ReadFile(P().Pki().Path("leafA.p12.legacy"));
    const std::u16string password = tarntest::ToUtf16(P().Pki().Password("leafA.p12.legacy"));
    TspCertificate certificate;
    EXPECT_NO_THROW(certificate.ImportPKCS12(reinterpret_cast<const unsigned char*>(p12.data()),
                                             static_cast<long>(p12.size()), password.c_str()));
    EXPECT_EQ(1, certificate.HasPrivateKey());
    EXPECT_EQ(1, Mirvan_Uninitialize());
}
