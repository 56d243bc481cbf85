// CRL sources that take their CRLs from the network, through libvelcor's
// exports: a cache over the libcurl source fetches the CRL named by the
// leaves' distribution points once; the bridge drives pellam's real
// clients (the day download and the XML service of the shared front) and
// catches what libpellam throws by type. These URLs carry no per-test token, so the
// cases run serially (RUN_SERIAL) and count the front's log lines.
#include <velcor/CryptException.h>
#include <velcor/Velcor.h>
#include <velcor/X509CacheCrlClient.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>
#include <velcor/X509MemoryStore.h>
#include <velcor/X509PellamClient.h>
#include <velcor/X509WinCrlClientOnline.h>

#include <brasko/StdLibException.h>
#include <pellam/CrlClientPostZozide.h>
#include <pellam/CrlClientTarn.h>
#include <pellam/CrlException.h>
#include <pellam/CrlResponse.h>
#include <pellam/CurlHttpClient.h>
#include <pellam/X509CrlCertificate.h>
#include <tarnwin/CertStoreControl.h>
#include <tarnwin/CryptNetControl.h>
#include <velcor/X509CurlCrlClientOnline.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/printers.h"
#include "common/tools.h"
#include "peers/Peers.h"
#include "velcor/velcor_log.h"
#include "velcor_start.h"

namespace {

using VelcorLib::CryptException;
using VelcorLib::X509Certificate;

const tarntest::Peers& P()
{
    tarntest::StartVelcorForTests();
    return tarntest::Peers::ForThisRun();
}

X509Certificate Cert(const std::string& name)
{
    return X509Certificate(P().Pki().Text(name + ".cert.pem").c_str());
}

// The path of the CRL the leaves name (the now-relative Int CRL, which
// lists leafR).
std::string CrlPath()
{
    const std::string url = P().Pki().Url("crl.int");
    return url.substr(url.find("/files/"));
}

// The cache asks the online source once per issuer: leafA's request
// downloads Int's CRL, leafR's (same issuer) is answered from the cache and
// finds leafR revoked on it.
TEST(CrlSourceChain, CacheOverTheLibcurlSourceFetchesOnce)
{
    tarntest::LogCursor front(P().LogPath("front"));
    VelcorLib::X509CurlCrlClientOnline online;
    online.SetTimeout(30);
    VelcorLib::X509CacheCrlClient cache;
    cache.SetSubordinateClient(&online);

    VelcorLib::X509Crl* forA = cache.GetCrl(Cert("leafA"));
    ASSERT_NE(nullptr, forA);
    EXPECT_EQ(0, forA->IsPresent(Cert("leafA")));
    VelcorLib::X509Crl* forR = cache.GetCrl(Cert("leafR"));
    ASSERT_NE(nullptr, forR);
    EXPECT_EQ(1, forR->IsPresent(Cert("leafR")));
    ASSERT_EQ(1u, front.AwaitLinesWith(CrlPath(), 1).size());
    // Nothing more arrives after the first line.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(front.NewLinesWith(CrlPath()).empty());
}

// A chain policy over the test root and Int (the extra store, which holds
// no CRL) that checks the end entity's revocation with CRLs from `source`.
struct CrlChainPolicy
{
    VelcorLib::X509MemoryStore trust;
    VelcorLib::X509MemoryStore extra;
    VelcorLib::X509ChainPolicy policy;

    explicit CrlChainPolicy(VelcorLib::X509CrlClient* source)
    {
        using VelcorLib::X509ChainPolicy;
        trust.AddCertificate(Cert("root"));
        extra.AddCertificate(Cert("int"));
        policy.SetTrustStore(&trust);
        policy.SetExtraStore(&extra);
        policy.SetChainBuildMode(static_cast<X509ChainPolicy::cptChainBuildMode>(
            X509ChainPolicy::cptChainBuildOnline | X509ChainPolicy::cptChainBuildSuppliedValData));
        policy.SetRevocationOption(X509ChainPolicy::revOptEndEntity);
        policy.SetRevocationMode(X509ChainPolicy::revCrl);
        policy.SetCrlClient(source);
    }

    // The chain's code for `leaf` at `time` (0: now): 0 when it builds.
    int Build(const char* leaf, int64_t time)
    {
        const X509Certificate cert = Cert(leaf);
        VelcorLib::X509Chain chain(&policy);
        try {
            chain.Build(&cert, time);
            return 0;
        } catch (const CryptException& e) {
            return e.GetErrorNumber();
        }
    }
};

// A chain whose CRLs come from the cache over the libcurl source: leafA
// builds, leafR is revoked (149), and Int's CRL is downloaded once for both.
TEST(CrlSourceChain, ChainOverTheCachedLibcurlSource)
{
    tarntest::LogCursor front(P().LogPath("front"));
    VelcorLib::X509CurlCrlClientOnline online;
    online.SetTimeout(30);
    VelcorLib::X509CacheCrlClient cache;
    cache.SetSubordinateClient(&online);
    CrlChainPolicy chains(&cache);

    EXPECT_EQ(0, chains.Build("leafA", 0));
    EXPECT_EQ(149, chains.Build("leafR", 0));
    ASSERT_EQ(1u, front.AwaitLinesWith(CrlPath(), 1).size());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(front.NewLinesWith(CrlPath()).empty());
}

// ---- the bridge to pellam -------------------------------------------------------

using VelcorLib::X509PellamClient;
using VelcorLib::X509PellamParameters;

// velcor's log with the views these tests read.
class VelcorLog : public tarntest::VelcorLog
{
public:
    std::string Joined(const std::string& slot) const
    {
        std::string out;
        for (const std::string& line : Lines(slot))
            out += line + "\n";
        return out;
    }
};

tarnstd::TarnStringW W(const std::string& text)
{
    return tarnstd::TarnStringW(tarntest::ToUtf16(text).c_str());
}

std::vector<unsigned char> Der(const VelcorLib::X509Crl& crl)
{
    const tarnstd::TarnArray<unsigned char> der = crl.Export();
    return std::vector<unsigned char>(der.GetData(), der.GetData() + der.GetSize());
}

// The DER of a PEM CRL file.
std::vector<unsigned char> DerOfPem(const std::string& path)
{
    const std::string pem = tarntest::ReadFile(path);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(
        PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr), X509_CRL_free);
    EXPECT_NE(nullptr, crl) << path;
    unsigned char* out = nullptr;
    const int length = crl ? i2d_X509_CRL(crl.get(), &out) : 0;
    std::vector<unsigned char> der(out, out + (length > 0 ? length : 0));
    OPENSSL_free(out);
    return der;
}

std::string Hex(const unsigned char* data, size_t size)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
    return out;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

int64_t Utc(int year, int month, int day, int hour)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    return static_cast<int64_t>(timegm(&t));
}

// pellam's libcurl transport, trusting the test root.
struct Transport
{
    tarnstd::TarnVector<PellamLib::X509CrlCertificate> roots;
    PellamLib::CurlHttpClient http;
    Transport()
    {
        roots.Add(PellamLib::X509CrlCertificate(P().Pki().Text("root.cert.pem").c_str()));
        http.SetCACertificates(&roots);
        http.SetTimeout(20);
    }
};

tarnstd::TarnVector<X509PellamParameters>
Parameters(const std::vector<std::pair<std::string, PellamLib::CrlClient*>>& entries)
{
    tarnstd::TarnVector<X509PellamParameters> list;
    for (const auto& entry : entries) {
        X509PellamParameters p;
        p.SetIssuer(tarnstd::TarnString(entry.first.c_str()));
        p.SetCrlClient(entry.second);
        list.Add(p);
    }
    return list;
}

std::string Fingerprint(const X509Certificate& cert)
{
    const tarnstd::TarnString hex = cert.GetSHA1HashHex();
    return hex.c_str() ? hex.c_str() : "";
}

// The day download: the front logs the UTC day of the time as crl_do, and
// the CRL is that day's file.
TEST(X509PellamClient, DayDownloadAsksForTheDayOfTheTime)
{
    struct Row
    {
        const char* kase;
        int64_t at;
        std::vector<std::string> days;  // crl_do of each GET, in order
        std::string file;               // the CRL expected, PEM
    };
    const std::string dir = P().Pki().Path("crlday.dir");
    const int64_t issue = P().Pki().Time("crlday.issue");
    const Row rows[] = {
        {"after", issue, {"11-01-2018"}, dir + "/after/11-01-2018.pem"},
        // thisUpdate (1 July) is not after the time: pellam also asks the
        // next day, which holds the same CRL.
        {"int-b",
         Utc(2022, 7, 15, 12),
         {"15-07-2022", "16-07-2022"},
         P().Pki().Path("crl.int-b.pem")},
    };
    const X509Certificate issuer = Cert("int");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kase);
        tarntest::LogCursor front(P().LogPath("front"));
        Transport transport;
        PellamLib::CrlClientPostZozide day;
        day.SetHttpClient(&transport.http);
        day.SetUrl(W(P().Url("front.http", std::string("/crl/") + row.kase + "/dl?ca=test")));
        X509PellamClient bridge;
        bridge.SetCrlParameters(Parameters({{Fingerprint(issuer), &day}}));
        VelcorLib::X509Crl* crl = bridge.GetCrlAfterTime(Cert("leafA"), row.at, &issuer);
        ASSERT_NE(nullptr, crl);
        EXPECT_EQ(DerOfPem(row.file), Der(*crl));
        EXPECT_EQ(row.at, day.GetIssueTime());
        const auto records = front.AwaitRecords(tarntest::TestToken(), row.days.size());
        std::vector<std::string> days;
        for (const tarntest::JsonValue& r : records)
            days.push_back(r.At("crl_do").AsString());
        EXPECT_EQ(row.days, days);
    }
}

// A chain over the bridge on 15 July 2022: the day download serves Int's
// CRL b, on which leafA is good and leafR revoked. The bridge answers only
// the after-time request, which the policy then forces.
TEST(X509PellamClient, ChainOverTheBridgeOnADay)
{
    const X509Certificate issuer = Cert("int");
    Transport transport;
    PellamLib::CrlClientPostZozide day;
    day.SetHttpClient(&transport.http);
    day.SetUrl(W(P().Url("front.http", "/crl/int-b/dl?ca=test")));
    X509PellamClient bridge;
    bridge.SetCrlParameters(Parameters({{Fingerprint(issuer), &day}}));
    CrlChainPolicy chains(&bridge);
    chains.policy.SetForceGetCrlAfterTimeUsage(1);

    EXPECT_EQ(0, chains.Build("leafA", Utc(2022, 7, 15, 12)));
    EXPECT_EQ(149, chains.Build("leafR", Utc(2022, 7, 15, 12)));
}

// The XML service: the name on the wire is the issuer certificate's
// subject, Base64 in lines of 76 characters with LF and no final LF.
TEST(X509PellamClient, XmlServiceGetsTheIssuersSubject)
{
    const X509Certificate issuer = Cert("int");
    tarntest::LogCursor front(P().LogPath("front"));
    Transport transport;
    PellamLib::CrlClientTarn service;
    service.SetHttpClient(&transport.http);
    service.SetUrl(W(P().Url("front.http", "/xmlcrl/ok")));
    X509PellamClient bridge;
    bridge.SetCrlParameters(Parameters({{Fingerprint(issuer), &service}}));
    VelcorLib::X509Crl* crl = bridge.GetCrlAfterTime(Cert("leafA"), Utc(2022, 7, 15, 0), &issuer);
    ASSERT_NE(nullptr, crl);
    EXPECT_EQ(P().Pki().Bytes("crl.int-b.der"), Der(*crl));

    const auto records = front.AwaitRecords(tarntest::TestToken(), 1);
    ASSERT_EQ(1u, records.size());
    const tarnstd::TarnArray<unsigned char>& subject = issuer.GetSubject();
    EXPECT_EQ(Hex(subject.GetData(), subject.GetSize()),
              records[0].At("xml_issuer_der").AsString());
    const std::string text = records[0].At("xml_issuer").AsString();
    ASSERT_FALSE(text.empty());
    EXPECT_NE('\n', text.back());
    size_t start = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
        EXPECT_EQ(76u, lf - start);
        start = lf + 1;
    }
    EXPECT_LE(text.size() - start, 76u);
    // What the bridge wrote stays in the host's client; a second request
    // writes the same text again, not twice as much.
    bridge.GetCrlAfterTime(Cert("leafA"), Utc(2022, 7, 15, 0), &issuer);
    EXPECT_EQ(text, std::string(service.GetIssuerDN().c_str()));
}

// A client of the host's, counting its requests and failing as told.
class ScriptedClient : public PellamLib::CrlClientTarn
{
public:
    enum class Fail
    {
        kNone,
        kCryptException,
        kStdLibException,
    };
    int calls = 0;
    Fail fail = Fail::kNone;
    void SendRequest(PellamLib::CrlResponse& response) override
    {
        ++calls;
        if (fail == Fail::kCryptException)
            throw VelcorLib::CryptException(500, u"from the host");
        if (fail == Fail::kStdLibException)
            throw tarnstd::StdLibException(101, u"from the host");
        PellamLib::CrlClientTarn::SendRequest(response);
    }
};

TEST(X509PellamClient, EdgeCases)
{
    const X509Certificate issuer = Cert("int");
    const X509Certificate leaf = Cert("leafA");
    const int64_t at = Utc(2022, 7, 15, 0);
    Transport transport;
    auto service = [&](const std::string& answer) {
        auto client = std::make_unique<ScriptedClient>();
        client->SetHttpClient(&transport.http);
        client->SetUrl(W(P().Url("front.http", "/xmlcrl/" + answer)));
        return client;
    };
    struct Row
    {
        const char* name;
        std::function<void(X509PellamClient&, std::vector<std::unique_ptr<ScriptedClient>>&)> set;
        bool crl;
        const char* errorLine;    // the start of the bridge's one Error line; null: none
        const char* warningLine;  // the start of a Warning; null: none
    };
    const std::string key = Fingerprint(issuer);
    const Row rows[] = {
        {"upper-case key",
         [&](X509PellamClient& b, std::vector<std::unique_ptr<ScriptedClient>>& c) {
             c.push_back(service("ok"));
             b.SetCrlParameters(Parameters({{Upper(key), c[0].get()}}));
         },
         true, nullptr, nullptr},
        {"duplicate keys: the first",
         [&](X509PellamClient& b, std::vector<std::unique_ptr<ScriptedClient>>& c) {
             c.push_back(service("ok"));
             c.push_back(service("error"));
             b.SetCrlParameters(Parameters({{key, c[0].get()}, {key, c[1].get()}}));
         },
         true, nullptr, nullptr},
        {"another issuer's key",
         [&](X509PellamClient& b, std::vector<std::unique_ptr<ScriptedClient>>& c) {
             c.push_back(service("ok"));
             b.SetCrlParameters(Parameters({{Fingerprint(Cert("root")), c[0].get()}}));
         },
         false, nullptr, nullptr},
        {"service error answer",
         [&](X509PellamClient& b, std::vector<std::unique_ptr<ScriptedClient>>& c) {
             c.push_back(service("error"));
             b.SetCrlParameters(Parameters({{key, c[0].get()}}));
         },
         false, nullptr,
         "GetCrlAfterTime: the CRL service answered without a CRL (Error code=17, Message=X)"},
        {"closed port",
         [&](X509PellamClient& b, std::vector<std::unique_ptr<ScriptedClient>>& c) {
             c.push_back(service("ok"));
             c[0]->SetUrl(W("http://127.0.0.1:9/xmlcrl/ok"));
             b.SetCrlParameters(Parameters({{key, c[0].get()}}));
         },
         false, "GetCrlAfterTime: PELLAM_NAMESPACE::CrlException caught (Error code=", nullptr},
        {"velcor's exception from the host's client",
         [&](X509PellamClient& b, std::vector<std::unique_ptr<ScriptedClient>>& c) {
             c.push_back(service("ok"));
             c[0]->fail = ScriptedClient::Fail::kCryptException;
             b.SetCrlParameters(Parameters({{key, c[0].get()}}));
         },
         false, "GetCrlAfterTime: CryptException caught (Error code=500, Message=from the host",
         nullptr},
        {"another exception of the family",
         [&](X509PellamClient& b, std::vector<std::unique_ptr<ScriptedClient>>& c) {
             c.push_back(service("ok"));
             c[0]->fail = ScriptedClient::Fail::kStdLibException;
             b.SetCrlParameters(Parameters({{key, c[0].get()}}));
         },
         false,
         "GetCrlAfterTime: TarnException caught (ClassName=class tarnstd::StdLibException, Error "
         "code=101, Message=from the host",
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VelcorLog log;
        X509PellamClient bridge;
        std::vector<std::unique_ptr<ScriptedClient>> clients;
        row.set(bridge, clients);
        VelcorLib::X509Crl* crl = bridge.GetCrlAfterTime(leaf, at, &issuer);
        EXPECT_EQ(row.crl, crl != nullptr);
        const std::string errors = log.Joined("error");
        if (row.errorLine) {
            EXPECT_EQ(0u, errors.find(row.errorLine)) << errors;
        } else {
            EXPECT_EQ("", errors);
        }
        const std::string warnings = log.Joined("warning");
        if (row.warningLine) {
            EXPECT_EQ(0u, warnings.find(row.warningLine)) << warnings;
        } else {
            EXPECT_EQ("", warnings);
        }
        if (clients.size() > 1) {
            EXPECT_EQ(0, clients[1]->calls);
        }
    }
}

// A null issuer or a null client ask nothing and keep the last result;
// time 0 leaves the client's own issue time, whose check is pellam's.
TEST(X509PellamClient, WhatIsNotAskedKeepsTheLastResult)
{
    const X509Certificate issuer = Cert("int");
    const X509Certificate leaf = Cert("leafA");
    Transport transport;
    ScriptedClient service;
    service.SetHttpClient(&transport.http);
    service.SetUrl(W(P().Url("front.http", "/xmlcrl/ok")));
    X509PellamClient bridge;
    bridge.SetCrlParameters(Parameters({{Fingerprint(issuer), &service}}));
    VelcorLib::X509Crl* first = bridge.GetCrlAfterTime(leaf, Utc(2022, 7, 15, 0), &issuer);
    ASSERT_NE(nullptr, first);

    EXPECT_EQ(nullptr, bridge.GetCrlAfterTime(leaf, 1, nullptr));
    X509PellamClient withNull;
    withNull.SetCrlParameters(Parameters({{Fingerprint(issuer), nullptr}}));
    EXPECT_EQ(nullptr, withNull.GetCrlAfterTime(leaf, 1, &issuer));
    EXPECT_EQ(1, service.calls);
    // Still the bridge's (the sanitizer pass reads freed memory as a fault).
    EXPECT_EQ(P().Pki().Bytes("crl.int-b.der"), Der(*first));

    // Time 0 keeps the client's issue time; on a fresh client that is 0,
    // which pellam refuses.
    VelcorLog log;  // before the bridge: a logger takes the table it is made with
    ScriptedClient fresh;
    fresh.SetHttpClient(&transport.http);
    fresh.SetUrl(W(P().Url("front.http", "/xmlcrl/ok")));
    X509PellamClient second;
    second.SetCrlParameters(Parameters({{Fingerprint(issuer), &fresh}}));
    EXPECT_EQ(nullptr, second.GetCrlAfterTime(leaf, 0, &issuer));
    EXPECT_EQ(0, fresh.GetIssueTime());
    EXPECT_EQ(0u, log.Joined("error").find("GetCrlAfterTime: PELLAM_NAMESPACE::CrlException "
                                           "caught (Error code=102, Message=_issueTime == 0"))
        << log.Joined("error");
    // The bridge's GetCrl asks nothing; it says once how to reach it.
    EXPECT_EQ(nullptr, second.GetCrl(leaf));
    EXPECT_EQ(nullptr, second.GetCrl(leaf));
    EXPECT_EQ(1u, log.Lines("warning").size());
    EXPECT_EQ(1, fresh.calls);
}

// ---- CryptoAPI's retrieval --------------------------------------------------------

// Every test of the CryptoAPI source leaves no CRL context behind and the
// stand-in's stores as they were.
class WinCrlClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        P();
        tarnwin::control::ResetCertStores();
        m_contexts = tarnwin::control::LiveCertificateContexts();
    }
    void TearDown() override
    {
        tarnwin::control::ResetCallFaults();
        tarnwin::control::ResetCertStores();
        EXPECT_EQ(0u, tarnwin::control::LiveCrlContexts());
        EXPECT_EQ(m_contexts, tarnwin::control::LiveCertificateContexts());
    }
    static void TrustTestRoot()
    {
        const tarnstd::TarnArray<unsigned char> der = Cert("root").Export();
        ASSERT_TRUE(tarnwin::control::AddCertificateToStore(tarnwin::control::kCurrentUser, u"Root",
                                                            der.GetData(), der.GetSize(), nullptr,
                                                            nullptr));
    }
    size_t m_contexts = 0;
};

TEST_F(WinCrlClient, DistributionPointsInOrder)
{
    const std::vector<unsigned char> intNow = P().Pki().Bytes("crl.int-now.der");
    struct Row
    {
        const char* leaf;
        bool trustRoot;
        bool crl;
        const char* errorLine;  // null: no Error line
    };
    const Row rows[] = {
        {"leafNoCrldp", false, false, nullptr},
        // ldap refused, https tried: a CRL once the test root is trusted
        {"leafCrldpLdapTls", false, false, "GetCrlFromCertificate: Unable to retrieve CRL."},
        {"leafCrldpLdapTls", true, true, nullptr},
        // the first URL that works, in order
        {"leafCrldpList", false, true, nullptr},
        {"leafCrldpList", true, true, nullptr},
        // file:// refused without reading
        {"leafFileCrldp", false, false, "GetCrlFromCertificate: Unable to retrieve CRL."},
        {"leafCrldp503", false, true, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.leaf) + (row.trustRoot ? ", root trusted" : ""));
        tarnwin::control::ResetCertStores();
        if (row.trustRoot)
            TrustTestRoot();
        VelcorLog log;
        VelcorLib::X509WinCrlClientOnline client;
        VelcorLib::X509Crl* crl = client.GetCrl(Cert(row.leaf));
        ASSERT_EQ(row.crl, crl != nullptr);
        if (crl) {
            EXPECT_EQ(intNow, Der(*crl));
        }
        EXPECT_EQ(row.errorLine ? std::string(row.errorLine) + "\n" : std::string(),
                  log.Joined("error"));
        EXPECT_EQ(0u, tarnwin::control::LiveCrlContexts());
    }
}

TEST_F(WinCrlClient, PlatformFailuresEndInNull)
{
    struct Row
    {
        const char* function;
        uint32_t call;
        const char* errorLine;
    };
    const Row rows[] = {
        {"LocalAlloc", 1, "GetCertificateCrldpUrlArray:  LocalAlloc() failed."},
        {"CryptGetObjectUrl", 2, "GetCertificateCrldpUrlArray: CryptGetObjectUrl() failed."},
        // the size query failing reads as "no URLs"
        {"CryptGetObjectUrl", 1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.function) + " call " + std::to_string(row.call));
        VelcorLog log;
        VelcorLib::X509WinCrlClientOnline client;
        tarnwin::control::FailNthCall(row.function, row.call, 8);
        EXPECT_EQ(nullptr, client.GetCrl(Cert("leafA")));
        EXPECT_EQ(row.errorLine ? std::string(row.errorLine) + "\n" : std::string(),
                  log.Joined("error"));
        tarnwin::control::ResetCallFaults();
    }
}

TEST_F(WinCrlClient, LastResultAndTime)
{
    VelcorLib::X509WinCrlClientOnline client;
    const X509Certificate leaf = Cert("leafA");
    VelcorLib::X509Crl* crl = client.GetCrl(leaf);
    ASSERT_NE(nullptr, crl);
    const int64_t thisUpdate = crl->GetThisUpdate();
    EXPECT_NE(nullptr, client.GetCrlAfterTime(leaf, thisUpdate, nullptr));
    // Later than thisUpdate: null, the CRL freed at once.
    EXPECT_EQ(nullptr, client.GetCrlAfterTime(leaf, thisUpdate + 1, nullptr));
    ASSERT_NE(nullptr, client.GetCrl(leaf));
    // This source cannot fetch a given URL: the last result goes.
    EXPECT_EQ(nullptr, client.GetCrl(
                           tarntest::ToUtf16(P().Url("front.http", "/files/crl/int.crl")).c_str()));
    VelcorLib::X509WinCrlClientOnline copy(client);
    EXPECT_NE(nullptr, copy.GetCrl(leaf));
    EXPECT_THROW(copy.GetCrl(X509Certificate()), CryptException);
}

}  // namespace
