// Chains whose OCSP responses come from real `openssl ocsp` responders
// behind the shared front, through the online source and dostel's libcurl
// transport: responders at faked past clocks, the shared route, unknown
// serials, and the choice between a CRL and OCSP in mode 2.
#include <dostel/CurlHttpClient.h>
#include <dostel/OcspResponse.h>
#include <velcor/CryptException.h>
#include <velcor/Velcor.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509MemoryStore.h>
#include <velcor/X509OcspClientOnline.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/printers.h"
#include "peers/LocalPeers.h"
#include "peers/Peers.h"
#include "velcor/chain_test_util.h"
#include "velcor/support/crl_test_source.h"
#include "velcor/velcor_log.h"
#include "velcor_start.h"

namespace {

using tarntest::At;
using tarntest::Attempt;
using tarntest::Outcome;
using tarntest::VelcorLog;
using VelcorLib::CryptException;
using VelcorLib::X509Certificate;
using VelcorLib::X509Chain;
using VelcorLib::X509ChainPolicy;
using VelcorLib::X509MemoryStore;
using VelcorLib::X509OcspClient;
using VelcorLib::X509OcspClientOnline;

const tarntest::Peers& P()
{
    tarntest::StartVelcorForTests();
    return tarntest::Peers::ForThisRun();
}

X509Certificate Cert(const std::string& name)
{
    return X509Certificate(P().Pki().Text(name + ".cert.pem").c_str());
}

std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
        out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

// A one-shot responder for Int's certificates over `index`, signed by the
// delegated responder `ocsp`, carrying Int as well, its clock running from
// `clock` (empty: the real one).
std::string IntRoute(const std::string& index, const std::string& clock)
{
    const tarntest::TestPki& pki = P().Pki();
    std::string spec = "{\"index\": " + JsonText(index)
                       + ", \"ca\": " + JsonText(pki.Path("int.cert.pem"))
                       + ", \"rsigner\": " + JsonText(pki.Path("ocsp.cert.pem"))
                       + ", \"rkey\": " + JsonText(pki.Path("ocsp.key.pem"))
                       + ", \"args\": [\"-rother\", " + JsonText(pki.Path("int.cert.pem")) + "]";
    if (!clock.empty())
        spec += ", \"faketime\": " + JsonText("@" + clock);
    return spec + "}";
}

// Counts the requests the chain makes and hands them to the online source.
class CountingOcspSource : public X509OcspClient
{
public:
    explicit CountingOcspSource(X509OcspClient& inner) : m_inner(inner) {}
    DostelLib::OcspResponse* GetOcspResponse(const X509Certificate& cert,
                                             const X509Certificate& issuer) override
    {
        ++plainCalls;
        return m_inner.GetOcspResponse(cert, issuer);
    }
    DostelLib::OcspResponse* GetOcspResponseAfterTime(const X509Certificate& cert,
                                                      const X509Certificate& issuer,
                                                      const int64_t& time) override
    {
        ++afterTimeCalls;
        return m_inner.GetOcspResponseAfterTime(cert, issuer, time);
    }
    void SetTrustStore(VelcorLib::X509Store* store) override
    {
        X509OcspClient::SetTrustStore(store);
        m_inner.SetTrustStore(store);
    }

    int plainCalls = 0;
    int afterTimeCalls = 0;

private:
    X509OcspClient& m_inner;
};

// Trust store (root), extra store (Int only), option 1, supplied data and
// online sources (build mode 5). The online source has no trust store of
// its own: the chain lends it the policy's for each request.
struct Fixture
{
    X509MemoryStore trust;
    X509MemoryStore extra;
    X509ChainPolicy policy;
    DostelLib::CurlHttpClient transport;
    X509OcspClientOnline online;
    CountingOcspSource counting{online};
    tarntest::CountingCrlSource crls;

    explicit Fixture(X509ChainPolicy::cptRevocationMode mode)
    {
        trust.AddCertificate(Cert("root"));
        extra.AddCertificate(Cert("int"));
        transport.SetTimeout(20);
        online.SetHttpClient(&transport);
        policy.SetTrustStore(&trust);
        policy.SetExtraStore(&extra);
        policy.SetChainBuildMode(static_cast<X509ChainPolicy::cptChainBuildMode>(
            X509ChainPolicy::cptChainBuildOnline | X509ChainPolicy::cptChainBuildSuppliedValData));
        policy.SetRevocationOption(X509ChainPolicy::revOptEndEntity);
        policy.SetRevocationMode(mode);
        policy.SetOcspClient(&counting);
        policy.SetCrlClient(&crls);
    }
    void UseRoute(const std::string& name)
    {
        online.SetUrl(tarnstd::TarnStringW(
            tarntest::ToUtf16(P().Url("front.http", "/ocsp/" + name)).c_str()));
    }
};

TEST(X509ChainOnline, OcspFromResponders)
{
    struct Row
    {
        const char* name;
        const char* leaf;
        const char* at;     // null: now
        const char* route;  // "frozen": Int's index at ocsp.at; "shared": the
                            // certificate's own URL; "empty": an index without entries
        int expected;
        const char* errorLine;  // an Error line the build must write, or null
    };
    const Row rows[] = {
        {"revoked only after the time", "leafR", "2022-05-15 00:00:00", "frozen", 0, nullptr},
        {"revoked before the time", "leafR", "2022-06-02 00:00:00", "frozen", 149,
         "VerifyCertOcspResponse: OCSP certificate status revoked."},
        // The shared route carries only its own signer: the source adds the
        // issuer it was given to the CA certificates.
        {"the certificate's own responder", "leafA", nullptr, "shared", 0, nullptr},
        {"serial unknown to the responder", "leafA", nullptr, "empty", 147,
         "VerifyCertOcspResponse: Incomplete automatic verification. OCSP certificate status "
         "unknown."},
    };
    const std::string emptyIndex = tarntest::PerTestDir() + "/empty-index.txt";
    std::ofstream(emptyIndex).close();
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string route = row.route;
        const std::string name = tarntest::TestToken() + "-" + std::to_string(++n);
        std::unique_ptr<tarntest::OcspRoute> served;
        if (route != "shared") {
            const std::string index =
                route == "empty" ? emptyIndex : P().Pki().Path("ocsp.int.index");
            served.reset(new tarntest::OcspRoute(
                P(), name, IntRoute(index, route == "frozen" ? "2022-06-15 12:00:00" : "")));
        }
        VelcorLog log;
        Fixture f(X509ChainPolicy::revOcsp);
        if (route != "shared")
            f.UseRoute(name);
        const X509Certificate leaf = Cert(row.leaf);
        X509Chain chain(&f.policy);
        const Outcome got = Attempt([&] { chain.Build(&leaf, row.at ? At(row.at) : 0); });
        EXPECT_EQ(row.expected, got.code) << got.message << "\n" << log.All();
        if (row.errorLine) {
            EXPECT_TRUE(log.HasLine("error", row.errorLine)) << log.All();
        }
        EXPECT_EQ(1, f.counting.plainCalls);
        // The response stays attached, also when it fails the certificate.
        ASSERT_LE(1u, chain.GetElements().GetSize());
        EXPECT_NE(nullptr, chain.GetElements()[0].GetOcspResponse());
        // The lent store was taken back.
        EXPECT_EQ(nullptr, f.online.GetTrustStore());
    }
}

// Mode 2 at 2022-07-15 with b (07-01 to 08-01) from the CRL source and a
// responder whose clock runs from 07-20: the CRL covers the time, the
// response was produced after it.
TEST(X509ChainOnline, Mode2ChoosesBetweenCrlAndOcsp)
{
    using Answer = tarntest::CountingCrlSource::Answer;
    struct Row
    {
        const char* name;
        int preferCrl;
        int forceAfterTime;
        bool crl;             // the source holds b
        Answer afterTime;     // the source's GetCrlAfterTime answer
        int expected;
        int plainOcsp, afterTimeOcsp;  // requests to the responder
        bool ocspAttached, crlAttached;
    };
    const Row rows[] = {
        // A CRL the source's GetCrl gave is late unless CRLs are preferred
        // and it covers the time.
        {"CRL late, OCSP asked", 0, 0, true, Answer::Serve, 0, 1, 0, true, false},
        {"CRL preferred and current", 1, 0, true, Answer::Serve, 0, 0, 0, false, true},
        // No CRL issued since the time: the one at hand is late.
        {"no CRL since the time", 1, 1, true, Answer::Null, 0, 0, 1, true, false},
        // A CRL is needed before OCSP is asked at all.
        {"no CRL anywhere", 0, 0, false, Answer::Serve, 147, 0, 0, false, false},
    };
    const std::string name = tarntest::TestToken() + "-m2";
    tarntest::OcspRoute route(P(), name, IntRoute(P().Pki().Path("ocsp.int.index"),
                                                  "2022-07-20 12:00:00"));
    const X509Certificate leaf = Cert("leafA");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tarntest::LogCursor front(P().LogPath("front"));
        Fixture f(X509ChainPolicy::revOcspOrCrl);
        f.UseRoute(name);
        if (row.crl)
            f.crls.AddCrlFile(P().Pki().Path("crl.int-b.der"));
        f.crls.SetAnswer(Answer::Serve, row.afterTime);
        f.policy.SetPreferCrl(row.preferCrl);
        f.policy.SetForceGetCrlAfterTimeUsage(row.forceAfterTime);
        X509Chain chain(&f.policy);
        const Outcome got = Attempt([&] { chain.Build(&leaf, At("2022-07-15 00:00:00")); });
        EXPECT_EQ(row.expected, got.code) << got.message;
        if (row.expected == 147) {
            EXPECT_EQ("GetCrl()=NULL or GetCrl()->GetX509Crl()=NULL", got.message);
        }
        EXPECT_EQ(row.plainOcsp, f.counting.plainCalls);
        EXPECT_EQ(row.afterTimeOcsp, f.counting.afterTimeCalls);
        if (row.expected == 0) {
            ASSERT_LE(1u, chain.GetElements().GetSize());
            EXPECT_EQ(row.ocspAttached, chain.GetElements()[0].GetOcspResponse() != nullptr);
            EXPECT_EQ(row.crlAttached, chain.GetElements()[0].GetCrl() != nullptr);
        }
        if (row.plainOcsp + row.afterTimeOcsp > 0) {
            // The responder saw the request.
            EXPECT_EQ(1u, front.AwaitRecords(tarntest::TestToken(), 1).size());
        }
    }
}

}  // namespace
