// Chain building and verification over the test PKI at past and present
// times: path codes (with `openssl verify -attime` as the oracle), purposes
// and certificate policies, the first-failure store, clones, and CRLs from
// the extra store judged by the chain (revocation dates, stale and
// too-early CRLs, critical extensions, foreign keys, caution periods).
#include <velcor/CryptException.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509MemoryStore.h>

#include <dostel/OcspException.h>
#include <dostel/OcspResponse.h>

#include <gtest/gtest.h>

#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/printers.h"
#include "common/vtable_slot.h"
#include "pki/TestPki.h"
#include "support/ossl_ptr.h"
#include "velcor/chain_test_util.h"
#include "velcor/support/crl_test_source.h"
#include "velcor/velcor_log.h"
#include "velcor/velcor_start.h"

namespace {

using tarntest::At;
using tarntest::Outcome;
using tarntest::TestPki;
using tarntest::ToUtf8;
using VelcorLib::CautionPeriod;
using VelcorLib::CryptException;
using VelcorLib::X509Certificate;
using VelcorLib::X509Chain;
using VelcorLib::X509ChainPolicy;
using VelcorLib::X509ChainPolicyTL;
using VelcorLib::X509Crl;
using VelcorLib::X509MemoryStore;

const TestPki& Pki()
{
    tarntest::StartVelcorForTests();
    return TestPki::ForThisRun();
}

X509Certificate Cert(const std::string& name)
{
    return X509Certificate(Pki().Text(name + ".cert.pem").c_str());
}

X509Crl Crl(const std::string& name)
{
    const std::vector<unsigned char> der = Pki().Bytes("crl." + name + ".der");
    return X509Crl(der.data(), static_cast<long>(der.size()));
}

DostelLib::OcspResponse Ocsp(const std::string& name)
{
    const std::vector<unsigned char> der = Pki().Bytes("ocsp." + name + ".resp");
    DostelLib::OcspResponse response;
    response.Decode(der.data(), static_cast<unsigned long>(der.size()));
    return response;
}

// A failure of the OCSP library counts with its number negated.
template <class F>
Outcome Attempt(F&& f)
{
    return tarntest::Attempt(std::forward<F>(f), tarntest::NegatedOcspNumber);
}

// Trust store (root), extra store (Int and whatever a row adds) and a
// policy that builds from supplied data only, without online sources.
struct Fixture
{
    X509MemoryStore trust;
    X509MemoryStore extra;
    X509ChainPolicy policy;

    explicit Fixture(const char* trusted = "root")
    {
        trust.AddCertificate(Cert(trusted));
        extra.AddCertificate(Cert("int"));
        policy.SetTrustStore(&trust);
        policy.SetExtraStore(&extra);
        policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildSuppliedValData);
        policy.SetRevocationOption(X509ChainPolicy::revOptNone);
    }
};

// ---- the oracle ---------------------------------------------------------------

// `openssl verify -attime` over the same material: the X509_V_ERR number
// it reports, 0 when the path verifies.
int OpenSslVerify(const std::string& leaf, const std::string& trusted,
                  const std::vector<std::string>& untrusted, int64_t at, const char* purpose)
{
    std::string cmd = "openssl verify -attime " + std::to_string(at) + " -CAfile '"
                      + Pki().Path(trusted + ".cert.pem") + "'";
    for (const std::string& u : untrusted)
        cmd += " -untrusted '" + Pki().Path(u + ".cert.pem") + "'";
    if (purpose)
        cmd += std::string(" -purpose ") + purpose;
    cmd += " '" + Pki().Path(leaf + ".cert.pem") + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    const int status = pclose(p);
    if (status == 0)
        return 0;
    const size_t at_ = out.find("error ");
    return at_ == std::string::npos ? -1 : std::atoi(out.c_str() + at_ + 6);
}

// What the chain reports for an OpenSSL verification error.
int ChainCodeOf(int opensslError)
{
    switch (opensslError) {
    case 0: return 0;
    case 2: case 20: return 146;
    case 9: case 10: return 118;
    case 26: case 32: case 39: return 145;
    default: return 117;
    }
}

struct PathRow
{
    const char* name;
    const char* leaf;
    const char* trusted;
    std::vector<std::string> untrusted;  // the extra store
    const char* at;
    int purpose;                 // the policy's
    const char* opensslPurpose;  // the oracle's, null for none
    int expected;
};

TEST(X509Chain, PathCodesAgreeWithOpenSsl)
{
    const PathRow rows[] = {
        {"leafA in 2022", "leafA", "root", {"int"}, "2022-07-15 00:00:00", 4, "smimesign", 0},
        {"leafA before the PKI", "leafA", "root", {"int"}, "2014-06-01 00:00:00", 4, "smimesign",
         118},
        {"expired leaf", "leafExpired", "root", {"int"}, "2022-07-15 00:00:00", 4, "smimesign", 118},
        {"intermediate missing", "leafX", "root", {"int"}, "2022-07-15 00:00:00", 4, "smimesign",
         146},
        {"other root trusted", "leafA", "other", {"int"}, "2022-07-15 00:00:00", 4, "smimesign",
         146},
        {"root only untrusted", "leafA", "other", {"int", "root"}, "2022-07-15 00:00:00", 4,
         "smimesign", 117},
        {"TSA for time stamping", "tsa", "root", {"int"}, "2022-07-15 00:00:00", 9,
         "timestampsign", 0},
        {"TSA, non-critical EKU", "tsa-noncritical", "root", {"int"}, "2022-07-15 00:00:00", 9,
         "timestampsign", 145},
        {"leafA for time stamping", "leafA", "root", {"int"}, "2022-07-15 00:00:00", 9,
         "timestampsign", 145},
        {"leafA, no purpose", "leafA", "root", {"int"}, "2022-07-15 00:00:00", 0, nullptr, 0},
    };
    for (const PathRow& row : rows) {
        SCOPED_TRACE(row.name);
        X509MemoryStore trust, extra;
        trust.AddCertificate(Cert(row.trusted));
        for (const std::string& u : row.untrusted)
            extra.AddCertificate(Cert(u));
        X509ChainPolicy policy;
        policy.SetTrustStore(&trust);
        policy.SetExtraStore(&extra);
        policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildSuppliedValData);
        policy.SetRevocationOption(X509ChainPolicy::revOptNone);
        policy.SetPurpose(row.purpose);
        const X509Certificate leaf = Cert(row.leaf);
        X509Chain chain(&policy);
        const Outcome got = Attempt([&] { chain.Build(&leaf, At(row.at)); });
        EXPECT_EQ(row.expected, got.code) << got.message;
        const int oracle =
            OpenSslVerify(row.leaf, row.trusted, row.untrusted, At(row.at), row.opensslPurpose);
        EXPECT_EQ(row.expected, ChainCodeOf(oracle)) << "openssl verify: error " << oracle;
        if (row.expected == 0) {
            EXPECT_EQ(3u, chain.GetElements().GetSize());
            EXPECT_EQ(0u, chain.EnumCrls().GetSize());
            EXPECT_EQ(0u, chain.EnumOcspResponses().GetSize());
            EXPECT_TRUE(chain.GetExceptionStore().IsEmpty());
        } else {
            ASSERT_FALSE(chain.GetExceptionStore().IsEmpty());
            EXPECT_EQ(row.expected, chain.GetExceptionStore().GetException()->GetErrorNumber());
        }
    }
}

TEST(X509Chain, PolicyAndDepthSettings)
{
    struct Row
    {
        const char* name;
        int check, requireExplicit;
        std::vector<const char*> oids;
        int maxPathLen;
        int expected;
        const char* message;
    };
    const Row rows[] = {
        {"no policy settings", 0, 0, {}, -1, 0, ""},
        {"acceptable policy alone has no effect", 1, 0, {"1.2.3.4"}, -1, 0, ""},
        {"explicit policy the path lacks", 1, 1, {"1.2.3.4"}, -1, 117, ""},
        {"a text that is no OID", 0, 0, {"not an oid"}, -1, 102, "OBJ_txt2obj()"},
        {"depth 1 takes leaf, Int, root", 0, 0, {}, 1, 0, ""},
        {"depth 0 refuses it", 0, 0, {}, 0, 117, ""},
    };
    const X509Certificate leaf = Cert("leafA");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        f.policy.SetCheckPolicy(row.check);
        f.policy.SetRequireExplicitPolicy(row.requireExplicit);
        tarnstd::TarnVector<tarnstd::TarnString> oids;
        for (const char* oid : row.oids)
            oids.push_back(oid);
        f.policy.SetAcceptablePolicies(oids);
        f.policy.SetMaxPathLen(row.maxPathLen);
        X509Chain chain(&f.policy);
        const Outcome got = Attempt([&] { chain.Build(&leaf, At("2022-07-15 00:00:00")); });
        EXPECT_EQ(row.expected, got.code) << got.message;
        if (row.expected == 102) {
            EXPECT_EQ(row.message, got.message);
        }
    }
}

TEST(X509Chain, TimesAndMisuse)
{
    const X509Certificate leaf = Cert("leafA");
    {
        Fixture f;
        X509Chain chain(&f.policy);
        const int64_t before = static_cast<int64_t>(time(nullptr));
        chain.Build(&leaf, 0);
        EXPECT_GE(chain.GetVerifyTime(), before);
        EXPECT_LE(chain.GetVerifyTime(), before + 5);
        chain.Build(&leaf, At("2022-07-15 00:00:00"));
        EXPECT_EQ(At("2022-07-15 00:00:00"), chain.GetVerifyTime());
    }
    {
        SCOPED_TRACE("no policy");
        X509Chain chain;
        const Outcome built = Attempt([&] { chain.Build(&leaf, 0); });
        EXPECT_EQ(102, built.code);
        EXPECT_EQ("m_policy=NULL", built.message);
        ASSERT_FALSE(chain.GetExceptionStore().IsEmpty());
        const Outcome path = Attempt([&] { chain.BuildPath(&leaf, 0); });
        EXPECT_EQ(102, path.code);
        EXPECT_EQ("m_policy=NULL", path.message);
    }
    {
        SCOPED_TRACE("supplied data without a trust store");
        X509ChainPolicy policy;
        policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildSuppliedValData);
        X509Chain chain(&policy);
        const Outcome got = Attempt([&] { chain.Build(&leaf, 0); });
        EXPECT_EQ(102, got.code);
        EXPECT_EQ("m_policy->GetTrustStore()=NULL", got.message);
    }
    {
        SCOPED_TRACE("online only: an empty trust store");
        Fixture f;
        f.policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildOnline);
        X509Chain chain(&f.policy);
        EXPECT_EQ(146, Attempt([&] { chain.Build(&leaf, 0); }).code);
    }
    {
        SCOPED_TRACE("a certificate object without a certificate");
        Fixture f;
        X509Chain chain(&f.policy);
        const X509Certificate empty;
        EXPECT_EQ(102, Attempt([&] { chain.Build(&empty, 0); }).code);
        EXPECT_EQ(102, Attempt([&] { chain.Build(nullptr, 0); }).code);
    }
}

TEST(X509Chain, FirstFailureResetAndClones)
{
    Fixture f;
    X509Chain chain(&f.policy);
    const X509Certificate expired = Cert("leafExpired");
    const X509Certificate orphan = Cert("leafX");
    EXPECT_EQ(118, Attempt([&] { chain.Build(&expired, At("2022-07-15 00:00:00")); }).code);
    EXPECT_EQ(146, Attempt([&] { chain.Build(&orphan, At("2022-07-15 00:00:00")); }).code);
    ASSERT_FALSE(chain.GetExceptionStore().IsEmpty());
    EXPECT_EQ(118, chain.GetExceptionStore().GetException()->GetErrorNumber());

    std::unique_ptr<X509Chain> clone(chain.CloneX509Chain());
    std::unique_ptr<X509Chain> clone2(chain.Clone());
    EXPECT_EQ(&f.policy, clone->GetPolicy());  // borrowed, shared
    chain.Reset();
    EXPECT_TRUE(chain.GetExceptionStore().IsEmpty());
    EXPECT_EQ(0, chain.GetVerifyTime());
    EXPECT_EQ(118, Attempt([&] { clone->ReThrow(); }).code);
    clone.reset();
    EXPECT_EQ(118, Attempt([&] { clone2->ReThrow(); }).code);
    EXPECT_EQ(0, Attempt([&] { chain.ReThrow(); }).code);

    // The borrowed policy is not the chain's to reset.
    EXPECT_EQ(&f.trust, f.policy.GetTrustStore());
    EXPECT_EQ(X509ChainPolicy::revOptNone, f.policy.GetRevocationOption());
}

TEST(X509Chain, BuildPathLeavesTheElementsAndNoContext)
{
    Fixture f;
    X509Chain chain(&f.policy);
    const X509Certificate leaf = Cert("leafA");
    chain.Build(&leaf, At("2022-07-15 00:00:00"));
    ASSERT_EQ(3u, chain.GetElements().GetSize());
    // A path search at another time leaves the elements of the last build.
    const X509Certificate other = Cert("leafEC");
    chain.BuildPath(&other, At("2022-07-15 00:00:00"));
    EXPECT_EQ(3u, chain.GetElements().GetSize());
    EXPECT_EQ(1, chain.GetElements()[0].GetCertificate()->Equals(leaf));
    EXPECT_EQ(118, Attempt([&] { chain.BuildPath(&leaf, At("2014-06-01 00:00:00")); }).code);
    // BuildPath's context is released by the next build (checked for leaks
    // under the sanitizers) and the failure was not kept.
    chain.BuildPath(&leaf, At("2022-07-15 00:00:00"));
    chain.Build(&leaf, At("2022-07-15 00:00:00"));
    EXPECT_TRUE(chain.GetExceptionStore().IsEmpty());
}

// ---- CRLs from the extra store and from the policy's CRL source ------------------

// Where a row's CRLs come from: the extra store (build mode 4), or the
// policy's CRL source while the extra store holds certificates only
// (build mode 5). The source serves one CRL per issuer name; a store may
// hold several.
enum class Via
{
    Store,
    Source,
};

const char* ViaName(Via via)
{
    return via == Via::Store ? "extra store" : "CRL source";
}

void SupplyCrls(Fixture& f, tarntest::CountingCrlSource& source, Via via,
                const std::vector<const char*>& crls)
{
    for (const char* crl : crls) {
        if (via == Via::Store)
            f.extra.AddCrl(Crl(crl));
        else
            source.AddCrlFile(Pki().Path(std::string("crl.") + crl + ".der"));
    }
    if (via == Via::Source) {
        f.policy.SetChainBuildMode(static_cast<X509ChainPolicy::cptChainBuildMode>(
            X509ChainPolicy::cptChainBuildOnline | X509ChainPolicy::cptChainBuildSuppliedValData));
        f.policy.SetCrlClient(&source);
    }
}

struct CrlRow
{
    const char* name;
    std::vector<Via> via;
    const char* leaf;
    const char* at;  // "now" for the current time
    X509ChainPolicy::cptRevocationOption option;
    std::vector<const char*> crls;
    int expected;
    const char* message;  // checked when not null
};

TEST(X509Chain, CrlsFromTheExtraStoreAndTheSource)
{
    const auto one = X509ChainPolicy::revOptEndEntity;
    const std::vector<Via> both = {Via::Store, Via::Source};
    const std::vector<Via> store = {Via::Store};
    const std::vector<Via> source = {Via::Source};
    const CrlRow rows[] = {
        {"good, before the revocation", both, "leafA", "2022-05-15 00:00:00", one, {"int-a"}, 0,
         nullptr},
        {"revoked later than the time", both, "leafR", "2022-05-15 00:00:00", one, {"int-b"}, 0,
         nullptr},
        {"revoked at the time", both, "leafR", "2022-06-01 00:00:00", one, {"int-b"}, 149, ""},
        {"one second before the revocation", both, "leafR", "2022-05-31 23:59:59", one, {"int-b"},
         0, nullptr},
        {"revoked before the time", both, "leafR", "2022-07-15 00:00:00", one, {"int-b"}, 149, ""},
        // The store refuses a CRL that ends before the time; a source's CRL
        // is taken and judged stale.
        {"only a stale CRL", store, "leafA", "2022-07-15 00:00:00", one, {"int-a"}, 147,
         "GetCrl()=NULL or GetCrl()->GetX509Crl()=NULL"},
        {"only a stale CRL", source, "leafA", "2022-07-15 00:00:00", one, {"int-a"}, 147, ""},
        {"the first fitting CRL wins", store, "leafA", "2022-07-15 00:00:00", one,
         {"int-a", "int-b"}, 0, nullptr},
        {"unhandled critical CRL extension", both, "leafA", "2022-07-15 00:00:00", one,
         {"int-b-critical"}, 147, "unhandled critical CRL extension"},
        // A stale CRL reaches OpenSSL only from a source: its critical
        // extension is still recorded, although OpenSSL has dropped the
        // CRL after the time problem.
        {"stale CRL with a critical extension", source, "leafA", "2022-09-15 00:00:00", one,
         {"int-b-critical"}, 147, "unhandled critical CRL extension"},
        {"same issuer name, another key", both, "leafA", "now", one, {"int-samedn-now"}, 147,
         "pX509Crl=NULL"},
        // Int's name, int-samedn's key. With a key identifier that is not
        // Int's the CRL is passed over; without one it is taken and its
        // signature fails, also when it is stale.
        {"another key's identifier", both, "leafA", "2022-07-15 00:00:00", one,
         {"int-samedn-akid"}, 147, "pX509Crl=NULL"},
        {"another key's signature", both, "leafA", "2022-07-15 00:00:00", one, {"int-badsig"},
         147, "CRL signature failure"},
        {"another key's signature, stale", source, "leafA", "2022-09-15 00:00:00", one,
         {"int-badsig"}, 147, "CRL signature failure"},
        // leafB lives from 2022-03-01 to 2022-09-01: a CRL counts only when
        // issued after its notBefore and not after its notAfter.
        {"issued at notBefore", both, "leafB", "2022-08-31 00:00:00", one, {"int-leafb-nb"}, 147,
         nullptr},
        {"issued before notBefore", both, "leafB", "2022-08-31 00:00:00", one,
         {"int-leafb-nb-minus1"}, 147, nullptr},
        {"issued at notAfter", both, "leafB", "2022-08-31 00:00:00", one, {"int-leafb-na"}, 0,
         nullptr},
        {"issued after notAfter", both, "leafB", "2022-08-31 00:00:00", one,
         {"int-leafb-na-plus1"}, 147, nullptr},
        {"on hold", both, "leafH", "now", one, {"int-now"}, 149, ""},
        {"taken off hold", both, "leafH", "now", one, {"int-removefromcrl"}, 0, nullptr},
        {"all but the root", both, "leafA", "now", X509ChainPolicy::revOptAllButSelfSigned,
         {"int-now", "root-now"}, 0, nullptr},
        {"all but the root, no root CRL", both, "leafA", "now",
         X509ChainPolicy::revOptAllButSelfSigned, {"int-now"}, 147,
         "GetCrl()=NULL or GetCrl()->GetX509Crl()=NULL"},
        {"revoked intermediate", both, "leafX", "2023-02-15 00:00:00",
         X509ChainPolicy::revOptAllButSelfSigned, {"root-after", "int2-now"}, 149, ""},
    };
    for (const CrlRow& row : rows) {
        for (const Via via : row.via) {
            SCOPED_TRACE(std::string(row.name) + ", from the " + ViaName(via));
            Fixture f;
            tarntest::CountingCrlSource crlSource;
            f.extra.AddCertificate(Cert("int2"));
            SupplyCrls(f, crlSource, via, row.crls);
            f.policy.SetRevocationOption(row.option);
            f.policy.SetRevocationMode(X509ChainPolicy::revCrl);
            const X509Certificate leaf = Cert(row.leaf);
            X509Chain chain(&f.policy);
            const int64_t at = std::string(row.at) == "now" ? 0 : At(row.at);
            const Outcome got = Attempt([&] { chain.Build(&leaf, at); });
            EXPECT_EQ(row.expected, got.code) << got.message;
            if (row.message) {
                EXPECT_EQ(row.message, got.message);
            }
            if (row.expected == 0) {
                const size_t judged = row.option == one ? 1u : 2u;
                EXPECT_EQ(judged, chain.EnumCrls().GetSize());
                ASSERT_NE(nullptr, chain.GetElements()[0].GetCrl());
                EXPECT_EQ(nullptr, chain.GetElements()[2].GetCrl());
            }
            if (via == Via::Source) {
                // One request per judged position, and only by GetCrl.
                EXPECT_LE(1, crlSource.GetCrlCalls());
                EXPECT_EQ(0, crlSource.AfterTimeCalls());
            }
        }
    }
}

TEST(X509Chain, CautionPeriodsOfEachPosition)
{
    struct Row
    {
        const char* name;
        std::vector<Via> via;
        const char* at;
        std::vector<const char*> crls;
        CautionPeriod intCaution;
        int expected;
    };
    const std::vector<Via> both = {Via::Store, Via::Source};
    const Row rows[] = {
        {"no caution", both, "now", {"int-now", "root-now"}, CautionPeriod(), 0},
        // Int's CRL (root-now) ends in a day: two days of caution are still
        // running, so newer data may come.
        {"caution still running", both, "now", {"int-now", "root-now"}, CautionPeriod(2, 0, 0, 0),
         151},
        // root-before ends on 2023-01-01; 200 days after 2022-07-15 have passed.
        {"caution run out", both, "2022-07-15 00:00:00", {"int-b", "root-before"},
         CautionPeriod(200, 0, 0, 0), 147},
        {"covered despite caution", both, "2022-07-15 00:00:00", {"int-b", "root-before"},
         CautionPeriod(100, 0, 0, 0), 0},
        // rb ends on 2023-04-01. Int's caution does not lengthen the search
        // time of its position, but it is judged there.
        {"position 1 judged with its caution", both, "2022-07-15 00:00:00", {"int-b", "root-rb"},
         CautionPeriod(300, 0, 0, 0), 147},
        {"position 1 covered", both, "2022-07-15 00:00:00", {"int-b", "root-rb"},
         CautionPeriod(200, 0, 0, 0), 0},
    };
    const X509Certificate leaf = Cert("leafA");
    const std::string intKey = Cert("int").GetSHA1HashHex().c_str();
    for (const Row& row : rows) {
        for (const Via via : row.via) {
            SCOPED_TRACE(std::string(row.name) + ", from the " + ViaName(via));
            Fixture f;
            tarntest::CountingCrlSource crlSource;
            SupplyCrls(f, crlSource, via, row.crls);
            f.policy.SetRevocationOption(X509ChainPolicy::revOptAllButSelfSigned);
            f.policy.SetCautionPeriod(intKey.c_str(), row.intCaution);
            X509Chain chain(&f.policy);
            const int64_t at = std::string(row.at) == "now" ? 0 : At(row.at);
            EXPECT_EQ(row.expected, Attempt([&] { chain.Build(&leaf, at); }).code);
            // Both positions got their CRL, also when the second one fails.
            ASSERT_EQ(3u, chain.GetElements().GetSize());
            EXPECT_NE(nullptr, chain.GetElements()[0].GetCrl());
            EXPECT_NE(nullptr, chain.GetElements()[1].GetCrl());
        }
    }
}

// The CRL judgement on its own, where the search has not already dropped
// a CRL issued outside the certificate's validity.
class JudgingChain : public X509Chain
{
public:
    using X509Chain::X509Chain;
    using X509Chain::VerifyCertCrl;
};

TEST(X509Chain, CrlJudgementAtTheValidityBounds)
{
    struct Row
    {
        const char* crl;
        int expected;
    };
    const Row rows[] = {
        {"int-leafb-nb", 147},
        {"int-leafb-nb-minus1", 504},
        {"int-leafb-na", 0},
        {"int-leafb-na-plus1", 147},
    };
    Fixture f;
    JudgingChain chain(&f.policy);
    const X509Certificate leafB = Cert("leafB");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.crl);
        const X509Crl crl = Crl(row.crl);
        const Outcome got = Attempt(
            [&] { chain.VerifyCertCrl(&leafB, crl, At("2022-08-31 00:00:00"), CautionPeriod()); });
        EXPECT_EQ(row.expected, got.code);
        EXPECT_EQ("", got.message);
    }
}

TEST(X509Chain, SearchTimeAndThisUpdate)
{
    struct Row
    {
        const char* name;
        Via via;
        const char* at;  // "now" for the current time
        const char* crl;
        CautionPeriod leafCaution;
        int checkThisUpdate;
        int expected;
        const char* message;
    };
    const Row rows[] = {
        // The search time of position 0 carries its caution: b ends on
        // 08-01. The store refuses b for it; a source's b is judged and
        // its caution has long run out.
        {"caution beyond nextUpdate", Via::Store, "2022-07-25 00:00:00", "int-b",
         CautionPeriod(10, 0, 0, 0), 0, 147, "GetCrl()=NULL or GetCrl()->GetX509Crl()=NULL"},
        {"caution beyond nextUpdate", Via::Source, "2022-07-25 00:00:00", "int-b",
         CautionPeriod(10, 0, 0, 0), 0, 147, ""},
        {"caution within nextUpdate", Via::Store, "2022-07-25 00:00:00", "int-b",
         CautionPeriod(5, 0, 0, 0), 0, 0, ""},
        {"caution within nextUpdate", Via::Source, "2022-07-25 00:00:00", "int-b",
         CautionPeriod(5, 0, 0, 0), 0, 0, ""},
        // n ends 18 to 24 hours from now: two days of caution are still
        // running (newer data may come), twelve hours are covered.
        {"caution still running", Via::Source, "now", "int-now", CautionPeriod(2, 0, 0, 0), 0, 151,
         ""},
        {"caution covered", Via::Source, "now", "int-now", CautionPeriod(0, 12, 0, 0), 0, 0, ""},
        // With check-thisUpdate the CRL must be issued after the time; the
        // source is asked for one issued since then.
        {"issued before the time", Via::Store, "2022-07-15 00:00:00", "int-b", CautionPeriod(), 1,
         147, "GetCrl()=NULL or GetCrl()->GetX509Crl()=NULL"},
        {"issued before the time", Via::Source, "2022-07-15 00:00:00", "int-b", CautionPeriod(),
         1, 147, "GetCrl()=NULL or GetCrl()->GetX509Crl()=NULL"},
        {"issued after the time", Via::Store, "2022-06-15 00:00:00", "int-b", CautionPeriod(), 1,
         0, ""},
        {"issued after the time", Via::Source, "2022-06-15 00:00:00", "int-b", CautionPeriod(), 1,
         0, ""},
    };
    const X509Certificate leaf = Cert("leafA");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ", from the " + ViaName(row.via));
        Fixture f;
        tarntest::CountingCrlSource crlSource;
        SupplyCrls(f, crlSource, row.via, {row.crl});
        f.policy.SetRevocationOption(X509ChainPolicy::revOptEndEntity);
        f.policy.SetCheckRevocationThisUpdate(row.checkThisUpdate);
        f.policy.SetCautionPeriod(leaf.GetSHA1HashHex(), row.leafCaution);
        X509Chain chain(&f.policy);
        const int64_t at = std::string(row.at) == "now" ? 0 : At(row.at);
        const Outcome got = Attempt([&] { chain.Build(&leaf, at); });
        EXPECT_EQ(row.expected, got.code) << got.message;
        EXPECT_EQ(row.message, got.message);
        if (row.via == Via::Source) {
            // check-thisUpdate asks for a CRL issued since the time plus
            // the caution; otherwise any CRL is asked for.
            EXPECT_EQ(row.checkThisUpdate ? 0 : 1, crlSource.GetCrlCalls());
            EXPECT_EQ(row.checkThisUpdate ? 1 : 0, crlSource.AfterTimeCalls());
            if (row.checkThisUpdate) {
                EXPECT_EQ(At(row.at), crlSource.LastTime());
                EXPECT_EQ(Cert("int").GetSHA1HashHex().c_str(), crlSource.LastIssuer());
            }
        }
    }
}

// A host's CRL judgement replaces the chain's; recorded OpenSSL CRL errors
// still fail the position before it runs.
int g_crlCalls = 0;
struct CrlCheckCall
{
    std::string certSha1, crlSha1;
    int64_t time = 0;
    uint32_t caution = 0;
} g_lastCrlCheck;

void CountingCrlCheck(const X509Certificate* cert, const X509Crl& crl, int64_t time,
                      const CautionPeriod& caution)
{
    ++g_crlCalls;
    g_lastCrlCheck.certSha1 = cert->GetSHA1HashHex().c_str();
    g_lastCrlCheck.crlSha1 = crl.GetSHA1HashHex().c_str();
    g_lastCrlCheck.time = time;
    g_lastCrlCheck.caution = caution.ToTimestamp();
}

TEST(X509Chain, HostCrlCallback)
{
    struct Row { const char* name; const char* leaf; const char* crl; int expected; int calls; };
    const Row rows[] = {
        {"revoked, but the host decides", "leafR", "int-b", 0, 1},
        {"critical extension still fails", "leafA", "int-b-critical", 147, 0},
    };
    for (const Row& row : rows) {
        for (const Via via : {Via::Store, Via::Source}) {
            SCOPED_TRACE(std::string(row.name) + ", from the " + ViaName(via));
            Fixture f;
            tarntest::CountingCrlSource crlSource;
            SupplyCrls(f, crlSource, via, {row.crl});
            f.policy.SetRevocationOption(X509ChainPolicy::revOptEndEntity);
            f.policy.SetVerifyCertCrlCallback(&CountingCrlCheck);
            const X509Certificate leaf = Cert(row.leaf);
            f.policy.SetCautionPeriod(leaf.GetSHA1HashHex(), CautionPeriod(0, 0, 1, 0));
            g_crlCalls = 0;
            g_lastCrlCheck = CrlCheckCall();
            X509Chain chain(&f.policy);
            EXPECT_EQ(row.expected,
                      Attempt([&] { chain.Build(&leaf, At("2022-07-15 00:00:00")); }).code);
            EXPECT_EQ(row.calls, g_crlCalls);
            if (row.calls) {
                // The host judges the position's certificate and CRL at the
                // verification time, with that certificate's caution.
                EXPECT_EQ(leaf.GetSHA1HashHex().c_str(), g_lastCrlCheck.certSha1);
                EXPECT_EQ(Crl(row.crl).GetSHA1HashHex().c_str(), g_lastCrlCheck.crlSha1);
                EXPECT_EQ(At("2022-07-15 00:00:00"), g_lastCrlCheck.time);
                EXPECT_EQ(60u, g_lastCrlCheck.caution);
            }
        }
    }
}

// ---- OCSP responses from the extra store --------------------------------------
// The stored responses were made at ocsp.at (2022-06-15 12:00:00) by the
// delegated signer `ocsp`, which they carry without Int: they verify
// because the chain adds the issuer it already verified to the CA list.

struct OcspRow
{
    const char* name;
    const char* leaf;
    X509ChainPolicy::cptRevocationMode mode;
    std::vector<const char*> responses;
    std::vector<const char*> crls;
    int64_t offset;  // seconds after ocsp.at; or an absolute time when at != null
    const char* at;
    int32_t freshness;
    int expected;  // negative: that OcspException number
    int withOcsp, withCrl;  // what EnumOcspResponses / EnumCrls list on success
};

TEST(X509Chain, OcspResponsesFromTheExtraStore)
{
    const auto ocsp = X509ChainPolicy::revOcsp;
    const auto either = X509ChainPolicy::revOcspOrCrl;
    const OcspRow rows[] = {
        {"good", "leafA", ocsp, {"leafA-good"}, {}, 3600, nullptr, -1, 0, 1, 0},
        {"fresh enough", "leafA", ocsp, {"leafA-good"}, {}, 3600, nullptr, 3600, 0, 1, 0},
        {"not fresh", "leafA", ocsp, {"leafA-good"}, {}, 3601, nullptr, 3600, 147, 0, 0},
        {"signed by the CA itself", "leafA", ocsp, {"leafA-casigned"}, {}, 60, nullptr, -1, 0, 1, 0},
        // The responder's certificate is judged at the time of the check:
        // valid through 2022, expired since.
        {"responder valid at the time", "leafA", ocsp, {"leafA-ocspold"}, {}, 60, nullptr, -1, 0, 1,
         0},
        {"responder expired at the time", "leafA", ocsp, {"leafA-ocspold"}, {}, 0,
         "2023-06-15 00:00:00", -1, 147, 0, 0},
        // nextUpdate one hour after: judged at the time of the check, not now.
        {"within nextUpdate", "leafA", ocsp, {"leafA-nmin"}, {}, 1800, nullptr, -1, 0, 1, 0},
        {"past nextUpdate", "leafA", ocsp, {"leafA-nmin"}, {}, 7200, nullptr, -1, 147, 0, 0},
        {"revoked", "leafR", ocsp, {"leafR-revoked"}, {}, 60, nullptr, -1, 149, 0, 0},
        {"revoked after the time", "leafR", ocsp, {"leafR-revoked"}, {}, 0, "2022-05-15 00:00:00",
         -1, 0, 1, 0},
        {"no response for this certificate", "leafA", ocsp, {"leafR-revoked"}, {}, 60, nullptr, -1,
         147, 0, 0},
        {"an unsuccessful answer is passed over", "leafA", ocsp, {"trylater", "leafA-good"}, {},
         60, nullptr, -1, 0, 1, 0},
        {"only an unsuccessful answer", "leafA", ocsp, {"trylater"}, {}, 60, nullptr, -1, 147, 0,
         0},
        // One answer for two certificates: each is judged by its own single
        // response.
        {"two answers, leafA's", "leafA", ocsp, {"leafR-leafA"}, {}, 60, nullptr, -1, 0, 1, 0},
        {"two answers, leafR's", "leafR", ocsp, {"leafR-leafA"}, {}, 60, nullptr, -1, 149, 0, 0},
        {"produced before the certificate", "leafA", ocsp, {"leafA-2019"}, {}, 0,
         "2022-07-15 00:00:00", -1, -138, 0, 0},
        // In mode 2 a response produced before the CRL's thisUpdate wins.
        {"mode 2: response older than the CRL", "leafA", either, {"leafA-good"}, {"int-b"}, 0,
         "2022-07-15 00:00:00", -1, 0, 1, 0},
        {"mode 2: CRL older than the response", "leafA", either, {"leafA-good"}, {"int-a"}, 0,
         "2022-05-15 00:00:00", -1, 0, 0, 1},
        {"mode 2: a response but no CRL", "leafA", either, {"leafA-good"}, {}, 60, nullptr, -1,
         147, 0, 0},
        // b was issued at 2022-07-01 00:00:00: a response produced then
        // leaves the CRL in place, one produced a second earlier wins.
        {"mode 2: response produced with the CRL", "leafA", either, {"leafA-20220701000000"},
         {"int-b"}, 0, "2022-07-15 00:00:00", -1, 0, 0, 1},
        {"mode 2: response produced a second before", "leafA", either, {"leafA-20220630235959"},
         {"int-b"}, 0, "2022-07-15 00:00:00", -1, 0, 1, 0},
    };
    const int64_t producedAt = Pki().Time("ocsp.at");
    for (const OcspRow& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        for (const char* r : row.responses)
            f.extra.AddOcspResponse(Ocsp(r));
        for (const char* c : row.crls)
            f.extra.AddCrl(Crl(c));
        f.policy.SetRevocationOption(X509ChainPolicy::revOptEndEntity);
        f.policy.SetRevocationMode(row.mode);
        f.policy.SetMaxOcspFreshness(row.freshness);
        const X509Certificate leaf = Cert(row.leaf);
        X509Chain chain(&f.policy);
        const int64_t at = row.at ? At(row.at) : producedAt + row.offset;
        const Outcome got = Attempt([&] { chain.Build(&leaf, at); });
        EXPECT_EQ(row.expected, got.code) << got.message;
        if (row.expected < 0) {
            // kept in the exception store and rethrown as the OCSP library's
            EXPECT_EQ(row.expected, Attempt([&] { chain.ReThrow(); }).code);
        }
        if (row.expected == 0) {
            EXPECT_EQ(static_cast<size_t>(row.withOcsp), chain.EnumOcspResponses().GetSize());
            EXPECT_EQ(static_cast<size_t>(row.withCrl), chain.EnumCrls().GetSize());
        }
    }
}

// ---- the stored-response search: answers that cannot be used ------------------

// leafA's answer with its CertID's hash algorithm turned into an OID no
// digest has (SHA-1's 1.3.14.3.2.26 into 1.3.14.3.2.127), signed again by
// the responder: a well-formed, well-signed answer whose single response
// cannot be compared with any certificate.
DostelLib::OcspResponse UnknownDigestAnswer()
{
    std::vector<unsigned char> der = Pki().Bytes("ocsp.leafA-good.resp");
    const unsigned char sha1[] = {0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a};
    const auto at = std::search(der.begin(), der.end(), std::begin(sha1), std::end(sha1));
    EXPECT_NE(der.end(), at);
    EXPECT_EQ(der.end(), std::search(at + 1, der.end(), std::begin(sha1), std::end(sha1)))
        << "SHA-1 named once, in the CertID";
    at[6] = 0x7f;
    const unsigned char* p = der.data();
    OsslPtr<OCSP_RESPONSE, OCSP_RESPONSE_free> whole(
        d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
    EXPECT_TRUE(whole);
    OsslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(OCSP_response_get1_basic(whole.get()));
    EXPECT_TRUE(basic);
    const std::vector<unsigned char> certPem = Pki().Bytes("ocsp.cert.pem");
    BioPtr certBio(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
    X509Ptr signer(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    const std::vector<unsigned char> keyPem = Pki().Bytes("ocsp.key.pem");
    BioPtr keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    EXPECT_TRUE(signer && key);
    // The answer keeps its certificates and its producedAt.
    EXPECT_EQ(1, OCSP_basic_sign(basic.get(), signer.get(), key.get(), EVP_sha256(), nullptr,
                                 OCSP_NOCERTS | OCSP_NOTIME));
    OsslPtr<OCSP_RESPONSE, OCSP_RESPONSE_free> signedAgain(
        OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
    unsigned char* out = nullptr;
    const int length = i2d_OCSP_RESPONSE(signedAgain.get(), &out);
    EXPECT_GT(length, 0);
    DostelLib::OcspResponse response;
    response.Decode(out, static_cast<unsigned long>(length));
    OPENSSL_free(out);
    return response;
}

// A successful answer whose responseBytes carry no BasicOCSPResponse (an
// OCTET STRING holding NULL). Decoding it fails, but the object keeps the
// bytes and the successful status, as a host's store may then hold it.
DostelLib::OcspResponse UndecodableBasicAnswer()
{
    const unsigned char der[] = {0x30, 0x16, 0x0a, 0x01, 0x00, 0xa0, 0x11, 0x30,
                                 0x0f, 0x06, 0x09, 0x2b, 0x06, 0x01, 0x05, 0x05,
                                 0x07, 0x30, 0x01, 0x01, 0x04, 0x02, 0x05, 0x00};
    DostelLib::OcspResponse response;
    EXPECT_NE(0, Attempt([&] { response.Decode(der, sizeof der); }).code);
    EXPECT_EQ(DostelLib::OcspResponse::ocspRespStatusSuccessful, response.GetStatus());
    return response;
}

// The search on its own, as a subclass may call it.
class SearchingChain : public X509Chain
{
public:
    using X509Chain::FindOcspResponse;
    using X509Chain::GetCrls;
    using X509Chain::LoadCertificatesFromTrustStore;
    using X509Chain::X509Chain;
};

// A single response that cannot be compared is logged and passed over: it
// never ends the search, so an answer anyone can add to a signature cannot
// hide a later one about the certificate.
TEST(X509Chain, UnusableStoredAnswersArePassedOver)
{
    struct Row
    {
        const char* name;
        std::vector<const char*> responses;  // "unknown-digest", or a stored answer
        int expected;
        const char* errorLine;  // written by the stored-response search, or null
    };
    const Row rows[] = {
        {"unknown digest, then leafA's answer",
         {"unknown-digest", "leafA-good"},
         0,
         "FindOcspResponse: Error in EVP_get_digestbyobj"},
        {"only the unknown digest",
         {"unknown-digest"},
         147,
         "FindOcspResponse: Error in EVP_get_digestbyobj"},
        {"leafA's answer alone", {"leafA-good"}, 0, nullptr},
    };
    const DostelLib::OcspResponse unknown = UnknownDigestAnswer();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        for (const char* r : row.responses)
            f.extra.AddOcspResponse(std::string(r) == "unknown-digest" ? unknown : Ocsp(r));
        f.policy.SetRevocationOption(X509ChainPolicy::revOptEndEntity);
        f.policy.SetRevocationMode(X509ChainPolicy::revOcsp);
        const X509Certificate leaf = Cert("leafA");
        tarntest::VelcorLog log;  // before the chain, whose logger it then serves
        X509Chain chain(&f.policy);
        const Outcome got = Attempt([&] { chain.Build(&leaf, Pki().Time("ocsp.at") + 60); });
        EXPECT_EQ(row.expected, got.code) << got.message;
        if (row.expected == 0) {
            EXPECT_EQ(1u, chain.EnumOcspResponses().GetSize());
        }
        if (row.errorLine) {
            EXPECT_TRUE(log.HasLine("error", row.errorLine)) << log.All();
        }
        // The search itself never failed.
        EXPECT_FALSE(log.HasErrorStarting(
            "FindRevocationElements: Error while finding OCSP response in extra store."))
            << log.All();
    }
}

// A successful answer without a decodable basic response is 109 with its
// line; the unusable single response of a well-formed one is not an error.
TEST(X509Chain, FindOcspResponseCodes)
{
    Fixture f;
    tarntest::VelcorLog log;
    SearchingChain chain(&f.policy);
    const X509Certificate leaf = Cert("leafA");
    const X509Certificate issuer = Cert("int");
    // The stored answers are judged at the verification time.
    chain.Build(&leaf, Pki().Time("ocsp.at") + 60);
    {
        SCOPED_TRACE("basic response does not decode");
        X509MemoryStore store;
        store.AddOcspResponse(UndecodableBasicAnswer());
        store.AddOcspResponse(Ocsp("leafA-good"));
        const Outcome got = Attempt([&] {
            std::unique_ptr<DostelLib::OcspResponse>(chain.FindOcspResponse(leaf, issuer, &store));
        });
        EXPECT_EQ(109, got.code);
        EXPECT_EQ("", got.message);
        EXPECT_TRUE(log.HasLine("error", "FindOcspResponse: Error d2i_OCSP_BASICRESP"))
            << log.All();
    }
    {
        SCOPED_TRACE("unsuccessful and unknown digest passed over");
        X509MemoryStore store;
        store.AddOcspResponse(Ocsp("trylater"));
        store.AddOcspResponse(UnknownDigestAnswer());
        store.AddOcspResponse(Ocsp("leafA-good"));
        std::unique_ptr<DostelLib::OcspResponse> found;
        EXPECT_EQ(0,
                  Attempt([&] { found.reset(chain.FindOcspResponse(leaf, issuer, &store)); }).code);
        ASSERT_NE(nullptr, found);
        EXPECT_TRUE(found->Equals(Ocsp("leafA-good")));
    }
}

// The trust store's certificates, in order, for the OCSP checks; none
// without a trust store.
TEST(X509Chain, LoadCertificatesFromTrustStore)
{
    Fixture f;
    f.trust.AddCertificate(Cert("other"));
    SearchingChain chain(&f.policy);
    DostelLib::OcspVector<DostelLib::OcspCertificate> got;
    chain.LoadCertificatesFromTrustStore(got);
    ASSERT_EQ(2u, got.GetSize());
    EXPECT_EQ(0, X509_cmp(Cert("root").GetX509(), got.GetAt(0).GetX509()));
    EXPECT_EQ(0, X509_cmp(Cert("other").GetX509(), got.GetAt(1).GetX509()));
    X509ChainPolicy bare;
    SearchingChain without(&bare);
    DostelLib::OcspVector<DostelLib::OcspCertificate> none;
    without.LoadCertificatesFromTrustStore(none);
    EXPECT_EQ(0u, none.GetSize());
}

struct CrlStackFree
{
    void operator()(STACK_OF(X509_CRL) * s) const { sk_X509_CRL_pop_free(s, X509_CRL_free); }
};
using CrlStack = std::unique_ptr<STACK_OF(X509_CRL), CrlStackFree>;

// The CRLs of a store that cover the verification time plus the
// certificate's caution period (int-a: 2022-05-01 to 06-01; int-b:
// 2022-07-01 to 08-01).
TEST(X509Chain, GetCrlsKeepsTheCoveringCrls)
{
    struct Row
    {
        const char* name;
        const char* at;
        CautionPeriod caution;
        int byThisUpdate;
        std::vector<int> expected;  // store positions, in order
    };
    const Row rows[] = {
        {"both cover", "2022-05-15 00:00:00", CautionPeriod(), 0, {0, 1}},
        {"only b covers", "2022-07-15 00:00:00", CautionPeriod(), 0, {1}},
        {"the caution period reaches past b",
         "2022-07-15 00:00:00",
         CautionPeriod(20, 0, 0, 0),
         0,
         {}},
        {"by thisUpdate", "2022-06-15 00:00:00", CautionPeriod(), 1, {1}},
    };
    const X509Crl crls[] = {Crl("int-a"), Crl("int-b")};
    const X509Certificate leaf = Cert("leafA");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        for (const X509Crl& c : crls)
            f.extra.AddCrl(c);
        f.policy.SetDefaultCautionPeriod(row.caution);
        f.policy.SetCheckRevocationThisUpdate(row.byThisUpdate);
        SearchingChain chain(&f.policy);
        chain.Build(&leaf, At(row.at));  // sets the verification time
        STACK_OF(X509_CRL)* raw = nullptr;
        chain.GetCrls(&raw, &f.extra, leaf);
        CrlStack got(raw);
        ASSERT_NE(nullptr, got);
        ASSERT_EQ(row.expected.size(), static_cast<size_t>(sk_X509_CRL_num(got.get())));
        for (size_t i = 0; i < row.expected.size(); ++i) {
            X509_CRL* c = sk_X509_CRL_value(got.get(), static_cast<int>(i));
            EXPECT_NE(crls[row.expected[i]].GetX509Crl(), c);  // a copy
            EXPECT_EQ(0, X509_CRL_cmp(crls[row.expected[i]].GetX509Crl(), c));
        }
    }
}

TEST(X509Chain, GetCrlsArgumentsAndEmptyStores)
{
    Fixture f;
    tarntest::VelcorLog log;
    SearchingChain chain(&f.policy);
    const X509Certificate leaf = Cert("leafA");
    STACK_OF(X509_CRL)* raw = nullptr;
    Outcome got = Attempt([&] { chain.GetCrls(nullptr, &f.extra, leaf); });
    EXPECT_EQ(102, got.code);
    EXPECT_EQ("ppCrls=NULL", got.message);
    EXPECT_TRUE(log.HasLine("error", "GetCrls: ppCrls is NULL"));
    got = Attempt([&] { chain.GetCrls(&raw, nullptr, leaf); });
    EXPECT_EQ(102, got.code);
    EXPECT_EQ("pStore=NULL", got.message);
    EXPECT_TRUE(log.HasLine("error", "GetCrls: pStore is NULL"));
    // No CRLs: a warning, and no stack made.
    chain.GetCrls(&raw, &f.extra, leaf);
    EXPECT_EQ(nullptr, raw);
    EXPECT_TRUE(log.HasLine("warning", "GetCrls: No CRLs in extra store."));
    // A caller's stack is added to, not replaced.
    f.extra.AddCrl(Crl("int-b"));
    CrlStack mine(sk_X509_CRL_new_null());
    STACK_OF(X509_CRL)* given = mine.get();
    chain.GetCrls(&given, &f.extra, leaf);
    EXPECT_EQ(mine.get(), given);
    EXPECT_EQ(1, sk_X509_CRL_num(mine.get()));
}

// The virtual operations in their documented slot order; slots 0 and 1 are
// the destructor's. Subclasses and hosts call through these slots.
class SlotProbe : public X509Chain
{
public:
    static std::vector<ptrdiff_t> Slots()
    {
        using tarntest::SlotOf;
        return {
            SlotOf(&SlotProbe::CloneX509Chain),
            SlotOf(&SlotProbe::Reset),
            SlotOf(&SlotProbe::Build),
            SlotOf(&SlotProbe::BuildWithPOE),
            SlotOf(static_cast<void (X509Chain::*)(const X509Certificate*, const int64_t&)>(
                &SlotProbe::BuildPath)),
            SlotOf(&SlotProbe::BuildCheckParams),
            SlotOf(&SlotProbe::BuildDestroyCtx),
            SlotOf(&SlotProbe::BuildSolve),
            SlotOf(&SlotProbe::BuildSolveWithPOE),
            SlotOf(&SlotProbe::BuildChainWithPOE),
            SlotOf(&SlotProbe::FindRevocationElementsCheckParams),
            SlotOf(&SlotProbe::FindRevocationElements),
            SlotOf(&SlotProbe::CheckRevocationWithPOE),
            SlotOf(&SlotProbe::VerifyCertCrl),
            SlotOf(&SlotProbe::VerifyCertOcspResponse),
            SlotOf(&SlotProbe::UpdateChainElements),
        };
    }
};

TEST(X509Chain, VirtualSlotOrder)
{
    std::vector<ptrdiff_t> expected;
    for (ptrdiff_t slot = 2; slot < 18; ++slot)
        expected.push_back(slot);
    EXPECT_EQ(expected, SlotProbe::Slots());
}

}  // namespace
