// The checks of X509Certificate over the test PKI and the edge certificates.
#include <velcor/CryptException.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509MemoryStore.h>

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/printers.h"
#include "pki/TestPki.h"
#include "velcor/chain_test_util.h"
#include "velcor/velcor_log.h"
#include "velcor/velcor_start.h"

namespace {

using tarntest::At;
using tarntest::Attempt;
using tarntest::Outcome;
using tarntest::TestPki;
using tarntest::ToUtf8;
using tarntest::VelcorLog;
using VelcorLib::CryptException;
using VelcorLib::X509Certificate;
using VelcorLib::X509Chain;
using VelcorLib::X509ChainPolicy;
using VelcorLib::X509MemoryStore;

const TestPki& Pki()
{
    tarntest::StartVelcorForTests();
    return TestPki::ForThisRun();
}

X509Certificate Cert(const std::string& name)
{
    if (name.empty())
        return X509Certificate();
    return X509Certificate(Pki().Text(name + ".cert.pem").c_str());
}

X509Certificate EdgeCert(const std::string& name)
{
    Pki();
    const std::string path = std::string(TARN_EDGE_DIR) + "/" + name + ".cert.der";
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(nullptr, f) << path;
    std::vector<unsigned char> der;
    if (f) {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            der.push_back(static_cast<unsigned char>(c));
        std::fclose(f);
    }
    return X509Certificate(der.data(), static_cast<long>(der.size()));
}

// The protected time check, reached through a subclass.
struct TimeCheck : X509Certificate
{
    using X509Certificate::CheckTimeValidityThrow;
};

// ---- Verify -----------------------------------------------------------------

enum class PolicyKind
{
    None,
    RootAndInt
};

struct VerifyRow
{
    const char* name;
    const char* cert;  // "" for an empty object
    int option;
    const char* at;      // null: time 0 (now)
    const char* issuer;  // null: no issuer; "" an empty object
    PolicyKind policy;
    int expected;
    const char* message;
    const char* errorLine;  // the start of an Error line that must have been written, or null
    int chainElements;      // elements of the chain handed out; -1: no chain
};

const VerifyRow kVerifyRows[] = {
    {"valid at the time", "leafA", 0, "2022-06-01 00:00:00", nullptr, PolicyKind::None, 0, "",
     nullptr, -1},
    {"expired, now", "leafExpired", 0, nullptr, nullptr, PolicyKind::None, 118, "",
     "Verify: Certificate has expired.", -1},
    {"not yet valid, now", "tls-notyet", 0, nullptr, nullptr, PolicyKind::None, 118, "",
     "Verify: Certificate is not yet valid.", -1},
    {"issuer missing after a passed time check", "leafA", 1, "2022-06-01 00:00:00", nullptr,
     PolicyKind::None, 102, "pIssuer=NULL", "Verify: Issuer certificate not set.", -1},
    {"time failure comes before the missing issuer", "leafExpired", 1, nullptr, nullptr,
     PolicyKind::None, 118, "", "Verify: Certificate has expired.", -1},
    {"signed by its issuer", "leafA", 1, "2022-06-01 00:00:00", "int", PolicyKind::None, 0, "",
     nullptr, -1},
    {"signed by another key", "leafA", 1, "2022-06-01 00:00:00", "other", PolicyKind::None, 119, "",
     "Verify: X509_verify() failed. openssl errors:", -1},
    {"issuer without certificate", "leafA", 1, "2022-06-01 00:00:00", "", PolicyKind::None, 109, "",
     "Verify: X509_get_pubkey() failed.", -1},
    {"chain without policy", "leafA", 2, "2022-06-01 00:00:00", nullptr, PolicyKind::None, 102,
     "pChainPolicy=NULL", "Verify: Chain policy not set.", -1},
    {"complete chain", "leafA", 2, "2022-06-01 00:00:00", nullptr, PolicyKind::RootAndInt, 0, "",
     nullptr, 3},
    // leafExpired: 2016-01-01 .. 2018-01-01, both bounds inside its period
    // (RFC 5280, 4.1.2.5: "from notBefore through notAfter, inclusive").
    {"at notBefore with a complete chain", "leafExpired", 2, "2016-01-01 00:00:00", nullptr,
     PolicyKind::RootAndInt, 0, "", nullptr, 3},
    {"at notAfter with a complete chain: still inside", "leafExpired", 2, "2018-01-01 00:00:00",
     nullptr, PolicyKind::RootAndInt, 0, "", nullptr, 3},
    {"at notAfter, time check only", "leafExpired", 0, "2018-01-01 00:00:00", nullptr,
     PolicyKind::None, 0, "", nullptr, -1},
    {"a second after notAfter with a complete chain: chain out, then the time failure",
     "leafExpired", 2, "2018-01-01 00:00:01", nullptr, PolicyKind::RootAndInt, 118, "",
     "Verify: Certificate has expired.", 0},
    {"empty certificate", "", 0, nullptr, nullptr, PolicyKind::None, 101, "GetX509()=NULL",
     "Verify: m_pX509 is NULL", -1},
};

TEST(CertificateChecks, VerifyKeepsTheFirstFailure)
{
    ASSERT_EQ(At("2016-01-01 00:00:00"), Pki().Cert("leafExpired").notBefore);
    ASSERT_EQ(At("2018-01-01 00:00:00"), Pki().Cert("leafExpired").notAfter);
    for (const VerifyRow& row : kVerifyRows) {
        SCOPED_TRACE(row.name);
        VelcorLog log;
        const X509Certificate cert = Cert(row.cert);
        X509Certificate issuer = row.issuer ? Cert(row.issuer) : X509Certificate();
        X509MemoryStore trust;
        X509MemoryStore extra;
        X509ChainPolicy policy;
        trust.AddCertificate(Cert("root"));
        extra.AddCertificate(Cert("int"));
        policy.SetTrustStore(&trust);
        policy.SetExtraStore(&extra);
        policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildSuppliedValData);
        policy.SetRevocationOption(X509ChainPolicy::revOptNone);
        // The time of an expired row lies after leafExpired's validity but
        // inside Int's, so its chain still builds.
        const int64_t time = row.at ? At(row.at) : 0;
        X509Chain* chain = reinterpret_cast<X509Chain*>(1);
        const Outcome out = Attempt([&] {
            cert.Verify(static_cast<X509Certificate::cptVerifyOption>(row.option), time,
                        row.issuer ? &issuer : nullptr,
                        row.policy == PolicyKind::RootAndInt ? &policy : nullptr, &chain);
        });
        std::unique_ptr<X509Chain> owned(chain == reinterpret_cast<X509Chain*>(1) ? nullptr
                                                                                  : chain);
        EXPECT_NE(reinterpret_cast<X509Chain*>(1), chain) << "the out chain is always set";
        EXPECT_EQ(row.expected, out.code);
        EXPECT_EQ(row.message, out.message);
        if (row.errorLine) {
            EXPECT_TRUE(log.HasErrorStarting(row.errorLine)) << log.All();
        }
        if (row.chainElements >= 0) {
            ASSERT_NE(nullptr, owned);
            EXPECT_EQ(static_cast<size_t>(row.chainElements), owned->GetElements().GetSize());
        } else {
            EXPECT_EQ(nullptr, owned);
        }
    }
}

// The chain judges its certificates' periods as the certificate does: the
// second of notAfter is inside, the next one outside.
TEST(CertificateChecks, TheChainAgreesOnTheValidityBounds)
{
    Pki();
    struct Row
    {
        const char* name;
        const char* at;
        int expected;
        size_t elements;
    };
    const Row rows[] = {
        {"at notBefore", "2016-01-01 00:00:00", 0, 3},
        {"at notAfter", "2018-01-01 00:00:00", 0, 3},
        {"a second after notAfter", "2018-01-01 00:00:01", 118, 0},
    };
    const X509Certificate cert = Cert("leafExpired");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        X509MemoryStore trust;
        X509MemoryStore extra;
        X509ChainPolicy policy;
        trust.AddCertificate(Cert("root"));
        extra.AddCertificate(Cert("int"));
        policy.SetTrustStore(&trust);
        policy.SetExtraStore(&extra);
        policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildSuppliedValData);
        policy.SetRevocationOption(X509ChainPolicy::revOptNone);
        X509Chain chain(&policy);
        const int64_t time = At(row.at);
        const Outcome out = Attempt([&] { chain.Build(&cert, time); });
        EXPECT_EQ(row.expected, out.code);
        EXPECT_EQ(row.elements, chain.GetElements().GetSize());
    }
}

// ---- time validity --------------------------------------------------------------

TEST(CertificateChecks, TimeValidityCountsUnreadableTimesAsOutside)
{
    const X509Certificate leaf = Cert("leafA");  // 2020-01-01 .. 2035-01-01
    struct Row
    {
        const char* name;
        const char* at;
        int expected;
    };
    const Row rows[] = {
        {"before notBefore", "2019-12-31 23:59:59", -1},
        {"at notBefore", "2020-01-01 00:00:00", 0},
        {"inside", "2030-01-01 00:00:00", 0},
        {"at notAfter", "2035-01-01 00:00:00", 0},
        {"after notAfter", "2035-01-01 00:00:01", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, X509Certificate::CheckTimeValidity(leaf.GetX509(), At(row.at)));
    }
    EXPECT_EQ(-1, X509Certificate::CheckTimeValidity(nullptr, At("2030-01-01 00:00:00")));

    // leafA with a letter in its notAfter: OpenSSL decodes it, but its
    // validity cannot be read, so it is never inside its period.
    const std::vector<unsigned char> der = Pki().Bytes("leafBadTime.cert.der");
    const unsigned char* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> raw(
        d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
    ASSERT_NE(nullptr, raw);
    EXPECT_EQ(1, X509Certificate::CheckTimeValidity(raw.get(), At("2030-01-01 00:00:00")));
    VelcorLog log;
    TimeCheck check;
    const Outcome thrown =
        Attempt([&] { check.CheckTimeValidityThrow(raw.get(), At("2030-01-01 00:00:00")); });
    EXPECT_EQ(118, thrown.code);
    EXPECT_TRUE(log.HasLine("error", "Verify: Certificate has expired.")) << log.All();
    EXPECT_EQ(102, Attempt([&] { check.CheckTimeValidityThrow(nullptr, 0); }).code);
    // It does not load into a certificate object at all.
    EXPECT_EQ(109,
              Attempt([&] { X509Certificate c(der.data(), static_cast<long>(der.size())); }).code);
}

// ---- qualified status, issuer, classes --------------------------------------------

TEST(CertificateChecks, QualifiedNeedsQcComplianceAndAPath)
{
    X509MemoryStore trust;
    X509MemoryStore extra;
    trust.AddCertificate(Cert("root"));
    extra.AddCertificate(Cert("int"));
    const int64_t at = At("2022-06-01 00:00:00");
    EXPECT_EQ(1, Cert("leafQC").IsQualified(at, &trust, &extra));
    EXPECT_EQ(1, Cert("leafKindelQC").IsQualified(at, &trust, &extra));
    EXPECT_EQ(0, Cert("leafQC").IsQualified(at, nullptr, &extra));
    EXPECT_EQ(0, Cert("leafQC").IsQualified(at, &trust, nullptr));  // Int is missing
    EXPECT_EQ(0, Cert("leafQC").IsQualified(At("2036-01-01 00:00:00"), &trust, &extra));
    VelcorLog log;
    const X509Certificate plain = Cert("leafKindel");
    EXPECT_EQ(0, plain.IsQualified(at, &trust, &extra));
    EXPECT_TRUE(log.HasLine("debug", "IsQualified - Does not contain esi4-qcStatement-1."));
    EXPECT_EQ(std::string::npos, log.All().find("BuildPath")) << "no path search";
    EXPECT_EQ(0, X509Certificate().HasQualifiedQcStatement());
}

TEST(CertificateChecks, IssuerCertIsAnIssuedByTest)
{
    struct Row
    {
        const char* cert;
        const char* issuer;
        const char* at;
        int expected;
    };
    const Row rows[] = {
        {"int", "root", "2022-06-01 00:00:00", 1},
        {"leafA", "int", "2022-06-01 00:00:00", 1},
        {"root", "root", "2022-06-01 00:00:00", 1},
        {"leafA", "root", "2022-06-01 00:00:00", 0},
        {"leafA", "int-samedn", "2022-06-01 00:00:00", 0},  // same name, other key
        {"leafA", "other", "2022-06-01 00:00:00", 0},
        {"leafX", "int", "2022-06-01 00:00:00", 0},
        {"leafA", "int", "2019-06-01 00:00:00", 0},        // leafA not yet valid
        {"leafExpired", "int", "2020-06-01 00:00:00", 0},  // expired
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.cert) + " by " + row.issuer + " at " + row.at);
        EXPECT_EQ(row.expected, Cert(row.cert).IsIssuerCert(Cert(row.issuer), At(row.at)));
    }
    const Outcome empty = Attempt([] { X509Certificate().IsIssuerCert(Cert("int"), 0); });
    EXPECT_EQ(101, empty.code);
    EXPECT_EQ("GetX509()=NULL", empty.message);
    const Outcome noIssuer = Attempt([] { Cert("leafA").IsIssuerCert(X509Certificate(), 0); });
    EXPECT_EQ(102, noIssuer.code);
    EXPECT_EQ("cert.GetX509()=NULL", noIssuer.message);
}

TEST(CertificateChecks, CertificateClassesReadFromOneSide)
{
    // kindel + QC, QC, kindel, "Tarn ... Standard" issuer, none
    const char* names[] = {"leafKindelQC", "leafQC", "leafKindel", "leafStandard", "leafA"};
    const int expected[5][5] = {
        {1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 1, 1},
    };
    for (int a = 0; a < 5; ++a) {
        for (int b = 0; b < 5; ++b) {
            SCOPED_TRACE(std::string(names[a]) + " against " + names[b]);
            EXPECT_EQ(expected[a][b],
                      Cert(names[a]).Compare(X509Certificate::cptCompareCertificateClass,
                                             Cert(names[b])));
        }
    }
}

TEST(CertificateChecks, CompareOptions)
{
    struct Row
    {
        int option;
        const char* a;
        const char* b;
        int expected;
    };
    const Row rows[] = {
        {0, "leafA", "leafA", 1},
        {0, "leafA", "leafR", 0},
        {1, "leafA", "leafR", 1},
        {1, "leafA", "leafX", 0},
        {2, "leafA", "leafA", 1},
        {2, "leafA", "leafR", 0},
        {4, "leafKindel", "leafKindelQC", 1},  // both K-0001
        {4, "leafKindel", "leafKindel2", 0},
        {4, "leafA", "leafR", 0},  // no kindel IDs
        {4, "leafA", "leafKindel", 0},
        {5, "leafA", "leafA", 0},
        {0, "", "leafA", 0},
        {3, "leafA", "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.option) + " " + row.a + " / " + row.b);
        EXPECT_EQ(row.expected,
                  Cert(row.a).Compare(static_cast<X509Certificate::cptCompareOption>(row.option),
                                      Cert(row.b)));
    }
}

TEST(CertificateChecks, ClassificationsByName)
{
    EXPECT_EQ(1, EdgeCert("names-quoted").IsPseudonymous());  // pseudonym=P
    EXPECT_EQ(0, Cert("leafA").IsPseudonymous());
    EXPECT_EQ(0, X509Certificate().IsPseudonymous());
    EXPECT_EQ(1, Cert("leafA").IsTarn());  // issued by O=Tarn Test
    EXPECT_EQ(0, EdgeCert("serial-1").IsTarn());
    EXPECT_EQ(0, X509Certificate().IsTarn());
    EXPECT_EQ(1, Cert("leafStandard").IsTarnStandard());
    EXPECT_EQ(0, Cert("leafA").IsTarnStandard());
}

// ---- names --------------------------------------------------------------------

TEST(CertificateChecks, VerifyDNMatchesEntriesExactly)
{
    using Entries = std::vector<std::pair<std::string, std::string>>;
    using DN = X509Certificate;
    struct Row
    {
        const char* name;
        Entries entries;
        X509Certificate::DNSource source;
        bool expected;
    };
    const Row rows[] = {
        {"UTF-8 common name",
         {{"2.5.4.3", "\xC5\xBDlu\xC5\xA5 k\xC5\xAF\xC5\x88"}},
         DN::DNSubject,
         true},
        {"other letter case",
         {{"2.5.4.3", "\xC5\xBElu\xC5\xA5 k\xC5\xAF\xC5\x88"}},
         DN::DNSubject,
         false},
        {"a prefix is not the value", {{"2.5.4.3", "\xC5\xBDlu\xC5\xA5"}}, DN::DNSubject, false},
        {"several entries in any order",
         {{"2.5.4.65", "P"}, {"2.5.4.10", "Firma, a.s."}, {"2.5.4.11", "b"}},
         DN::DNSubject,
         true},
        {"one entry missing", {{"2.5.4.11", "b"}, {"2.5.4.11", "c"}}, DN::DNSubject, false},
        {"the OID decides", {{"2.5.4.10", "P"}}, DN::DNSubject, false},
        {"issuer of a self-signed certificate", {{"2.5.4.6", "CZ"}}, DN::DNIssuer, true},
        {"no entries", {}, DN::DNSubject, true},
        {"unknown source", {{"2.5.4.6", "CZ"}}, static_cast<X509Certificate::DNSource>(2), false},
    };
    const X509Certificate cert = EdgeCert("names-quoted");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, cert.VerifyDN(row.entries, row.source));
    }
    const X509Certificate leaf = Cert("leafA");
    const Entries intName = {{"2.5.4.3", "Tarn Test Int CA"}};
    EXPECT_TRUE(leaf.VerifyDN(intName, DN::DNIssuer));
    EXPECT_FALSE(leaf.VerifyDN(intName, DN::DNSubject));
}

}  // namespace
