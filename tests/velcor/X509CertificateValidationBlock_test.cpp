// The X.509 certificate validation block over the test PKI: chains built
// from memory stores at an explicit validation time, with CRLs of the PKI
// and OCSP responses that `openssl ocsp` makes offline at a faked time.
#include <velcor/CryptException.h>
#include <velcor/RevocationFreshnessCheckerReport.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Crl.h>
#include <velcor/X509MemoryStore.h>

#include <dostel/OcspResponse.h>
#include <dostel/OcspSingleResponse.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "X509CertificateValidationBlock.h"
#include "pki/OcspTool.h"
#include "pki/TestPki.h"
#include "velcor_log.h"
#include "x509_validation_callbacks.h"

namespace {

using tarntest::TestPki;
using namespace VelcorLib;
using Report = ValidationBlockReport;
using Single = DostelLib::OcspSingleResponse;

std::string Narrow(const tarnstd::TarnStringW& w)
{
    std::string out;
    for (const char16_t* p = w.c_str(); p && *p; ++p)
        out += static_cast<char>(*p);
    return out;
}

std::string Description(int code)
{
    return Narrow(CryptException(code).GetErrorDescription());
}

// "YYYY-MM-DD hh:mm:ss" of a UTC time: the frozen form of tests/peers/faked.
std::string Frozen(int64_t t)
{
    const time_t tt = static_cast<time_t>(t);
    struct tm tm
    {};
    gmtime_r(&tt, &tm);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

class X509ValidationBlock : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(1, Velcor_Initialize(0)); }
    static const TestPki& Pki() { return TestPki::ForThisRun(); }

    static X509Certificate Cert(const std::string& role)
    {
        return X509Certificate(Pki().Text(role + ".cert.pem").c_str());
    }
    static X509Crl Crl(const std::string& name)
    {
        const std::vector<unsigned char> der = Pki().Bytes("crl." + name + ".der");
        return X509Crl(der.data(), static_cast<long>(der.size()));
    }
    static DostelLib::OcspResponse Ocsp(const std::string& der)
    {
        DostelLib::OcspResponse response;
        response.Decode(reinterpret_cast<const unsigned char*>(der.data()),
                        static_cast<unsigned long>(der.size()));
        return response;
    }
    // A response of Int's responder about `cert`, produced at `at`.
    static DostelLib::OcspResponse OcspAt(const std::string& cert, int64_t at,
                                          const std::string& index = "")
    {
        tarntest::Responder responder;
        responder.fakeTime = Frozen(at);
        responder.index = index;
        return Ocsp(tarntest::MakeResponse(
            Pki(), tarntest::MakeRequest(Pki(), cert, "int", {"-no_nonce"}), responder));
    }

    // The host's policy: the root trusted, Int and Int2 as extra
    // certificates, revocation of every certificate but the root from the
    // supplied data only.
    struct Host
    {
        X509MemoryStore trust, extra, tsu;
        X509ChainPolicyTL policy;

        explicit Host(int purpose = 4)
        {
            trust.AddCertificate(Cert("root"));
            extra.AddCertificate(Cert("int"));
            extra.AddCertificate(Cert("int2"));
            extra.AddCertificate(Cert("ocsp"));
            policy.SetTrustStoreSig(&trust);
            policy.SetExtraStoreSig(&extra);
            policy.SetTrustStoreTS(&trust);
            policy.SetExtraStoreTS(&extra);
            policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildSuppliedValData);
            policy.SetRevocationOption(X509ChainPolicy::revOptAllButSelfSigned);
            policy.SetRevocationMode(X509ChainPolicy::revOcspOrCrl);
            policy.SetPurpose(purpose);
        }
    };

    static std::unique_ptr<X509CertificateValidationBlock> Run(Host& host, const std::string& leaf,
                                                               int64_t time)
    {
        auto block = std::make_unique<X509CertificateValidationBlock>();
        block->SetCertificate(Cert(leaf));
        block->SetChainPolicy(&host.policy);
        block->SetValidationTime(time);
        block->Process();
        return block;
    }
};

void ExpectReport(const Report& r, Report::cptReportStatus status, Report::cptReportSubStatus sub,
                  const std::string& issue)
{
    EXPECT_EQ(status, r.GetStatusIndication());
    EXPECT_EQ(sub, r.GetSubStatusIndication());
    EXPECT_EQ(issue, Narrow(r.GetIssue()));
}

// Missing inputs end as generic issues; nothing is thrown.
TEST_F(X509ValidationBlock, MissingInputs)
{
    Host host;
    {
        X509CertificateValidationBlock block;
        block.SetChainPolicy(&host.policy);
        block.Process();
        ExpectReport(block.GetX509CertificateValidationReport(), Report::repIndeterminate,
                     Report::repGeneric, Description(105));
    }
    {
        X509CertificateValidationBlock block;
        block.SetCertificate(Cert("leafQ"));
        block.Process();
        ExpectReport(block.GetX509CertificateValidationReport(), Report::repIndeterminate,
                     Report::repGeneric, "Chain policy is not set.");
    }
    for (int purpose : {0, 1, 5, 8}) {
        SCOPED_TRACE(purpose);
        Host other(purpose);
        auto block = Run(other, "leafQ", Pki().GeneratedAt());
        ExpectReport(block->GetX509CertificateValidationReport(), Report::repIndeterminate,
                     Report::repGeneric, "Bad parameter: Cert purpose set to unknown value.");
        EXPECT_EQ(nullptr, block->GetChain());
    }
}

// Signing certificates (purpose 4) at T = the PKI's generation time, with
// Int's and the root's current CRLs: chain, revocation, EKU and QC steps.
TEST_F(X509ValidationBlock, SigningCertificatesWithCrls)
{
    const int64_t t = Pki().GeneratedAt();
    const X509Crl intNow = Crl("int-now");
    struct Row
    {
        const char* leaf;
        Report::cptReportStatus status;
        Report::cptReportSubStatus sub;
        std::string issue;
        bool chain;
    } rows[] = {
        {"leafQ", Report::repPassed, Report::repNoSubStatusIndication, "", true},
        {"leafA", Report::repIndeterminate, Report::repChainConstraintsFailure,
         "Certificate QcStatement.QcCompliance not found", true},
        {"leafQweb", Report::repIndeterminate, Report::repChainConstraintsFailure,
         "Certificate QcStatement.QcType.ESigns not found", true},
        // OpenSSL's own purpose check (smimesign) refuses the clientAuth leaf
        // inside the chain verification (error 26, 145) before the block's
        // EKU step.
        {"leafQclient", Report::repIndeterminate, Report::repCertificateChainGeneralFailure,
         Description(145), false},
        {"leafR", Report::repIndeterminate, Report::repRevokedNoPOE, Description(149), true},
        {"leafX", Report::repIndeterminate, Report::repRevokedCANoPOE, Description(149), true},
        {"leafH", Report::repIndeterminate, Report::repTryLater, Description(149), true},
        {"leafExpired", Report::repIndeterminate, Report::repOutOfBoundsNoPOE, Description(118),
         false},
        // No EKU extension at all: the EKU step passes, the QC step decides.
        {"tsa-noeku", Report::repIndeterminate, Report::repChainConstraintsFailure,
         "Certificate QcStatement.QcCompliance not found", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.leaf);
        Host host;
        host.extra.AddCrl(intNow);
        host.extra.AddCrl(Crl("root-now"));
        host.extra.AddCrl(Crl("int2-now"));
        auto block = Run(host, row.leaf, t);
        const X509CertificateValidationReport& r = block->GetX509CertificateValidationReport();
        ExpectReport(r, row.status, row.sub, row.issue);
        EXPECT_EQ(row.chain, block->GetChain() != nullptr);
        if (block->GetChain()) {
            EXPECT_EQ(block->GetChain(), r.GetCertificateChain());
            EXPECT_EQ(nullptr, block->GetChain()->GetPolicy());
        }
        const std::string leaf = row.leaf;
        if (leaf == "leafQ") {
            ASSERT_EQ(3u, block->GetChain()->GetElements().GetSize());
            ASSERT_NE(nullptr, r.GetRevocationFreshnessCheckerReport());
            EXPECT_EQ(Report::repPassed,
                      r.GetRevocationFreshnessCheckerReport()->GetStatusIndication());
            EXPECT_EQ(Single::ocspReasonNone, r.GetCertificateRevocationReason());
        }
        if (leaf == "leafR") {
            EXPECT_EQ(Pki().Time("R"), r.GetCertificateRevocationTime());
            EXPECT_EQ(Single::ocspReasonKeyCompromise, r.GetCertificateRevocationReason());
            EXPECT_EQ(0, r.GetNextUpdate());
        }
        if (leaf == "leafX") {
            EXPECT_EQ(Pki().Time("r"), r.GetCertificateRevocationTime());
            EXPECT_EQ(Single::ocspReasonCACompromise, r.GetCertificateRevocationReason());
        }
        if (leaf == "leafH") {
            EXPECT_EQ(Pki().Time("H"), r.GetCertificateRevocationTime());
            EXPECT_EQ(intNow.GetNextUpdate(), r.GetNextUpdate());
            EXPECT_EQ(Single::ocspReasonNone, r.GetCertificateRevocationReason());
        }
        // The host's policy never carries the validation callbacks.
        EXPECT_EQ(nullptr, host.policy.GetVerifyCertCrlCallback());
        EXPECT_EQ(nullptr, host.policy.GetVerifyCertOcspResponseCallback());
    }
}

// A revocation before the validation time counts; one after it does not.
TEST_F(X509ValidationBlock, RevocationAfterTheValidationTime)
{
    Host host;
    host.extra.AddCrl(Crl("int-b"));
    host.extra.AddCrl(Crl("root-long"));
    const int64_t before = Pki().Time("R") - 1;
    const int64_t after = Pki().Time("crl.int-b.this_update") + 60;
    // int-b [2022-07-01, 2022-08-01] lists leafR (revoked at R = 2022-06-01).
    auto revoked = Run(host, "leafR", after);
    ExpectReport(revoked->GetX509CertificateValidationReport(), Report::repIndeterminate,
                 Report::repRevokedNoPOE, Description(149));
    // Before R the entry does not count: the chain passes and leafR, which
    // has no QC statement, stops at the QC step.
    auto early = Run(host, "leafR", before);
    ExpectReport(early->GetX509CertificateValidationReport(), Report::repIndeterminate,
                 Report::repChainConstraintsFailure,
                 "Certificate QcStatement.QcCompliance not found");
}

// OCSP: revoked, on hold, unknown; and the freshness of the response that
// decided the leaf's status.
TEST_F(X509ValidationBlock, SigningCertificatesWithOcsp)
{
    const int64_t t = Pki().GeneratedAt();
    tarntest::Responder root;
    root.ca = "root";
    root.signer = "root";
    root.fakeTime = Frozen(t - 5);
    const DostelLib::OcspResponse intStatus = Ocsp(tarntest::MakeResponse(
        Pki(), tarntest::MakeRequest(Pki(), "int", "root", {"-no_nonce"}), root));
    struct Row
    {
        const char* name;
        const char* leaf;
        int64_t produced;  // the response's thisUpdate
        std::string index;
        int32_t policyFreshness;  // -1: as the host left it
        Report::cptReportStatus status;
        Report::cptReportSubStatus sub;
        std::string issue;
    } rows[] = {
        {"good, 20 s old", "leafQ", t - 20, "", -1, Report::repPassed,
         Report::repNoSubStatusIndication, ""},
        {"good, 21 s old", "leafQ", t - 21, "", -1, Report::repIndeterminate, Report::repTryLater,
         ""},
        {"good, 21 s old, freshness 0 means 20 s", "leafQ", t - 21, "", 0, Report::repIndeterminate,
         Report::repTryLater, ""},
        {"good, 21 s old, 60 s allowed", "leafQ", t - 21, "", 60, Report::repPassed,
         Report::repNoSubStatusIndication, ""},
        {"revoked", "leafR", t - 5, "", -1, Report::repIndeterminate, Report::repRevokedNoPOE,
         Description(149)},
        {"on hold", "leafH", t - 5, "", -1, Report::repIndeterminate, Report::repTryLater,
         Description(149)},
        // Int's responder over the root's database: leafQ is not listed.
        {"unknown", "leafQ", t - 5, Pki().Path("ocsp.root.index"), -1, Report::repIndeterminate,
         Report::repNoSubStatusIndication, Description(147)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // OCSP only: Int's status from the root's own responder, fresh.
        Host host;
        host.policy.SetRevocationMode(X509ChainPolicy::revOcsp);
        host.extra.AddOcspResponse(intStatus);
        const DostelLib::OcspResponse response = OcspAt(row.leaf, row.produced, row.index);
        host.extra.AddOcspResponse(response);
        if (row.policyFreshness >= 0)
            host.policy.SetMaxOcspFreshness(row.policyFreshness);
        tarntest::VelcorLog log;
        auto block = Run(host, row.leaf, t);
        const X509CertificateValidationReport& r = block->GetX509CertificateValidationReport();
        ExpectReport(r, row.status, row.sub, row.issue);
        if (row.sub == Report::repTryLater && std::string(row.leaf) == "leafQ") {
            // The limit is logged as a floating-point number of seconds.
            const std::string tail = " - maximumAcceptedFreshness[s]:20.000000";
            bool logged = false;
            for (const std::string& line : log.Lines("error"))
                logged =
                    logged ||
                    (line.rfind("Revocation issuanceTime:", 0) == 0 && line.size() > tail.size() &&
                     line.compare(line.size() - tail.size(), tail.size(), tail) == 0);
            EXPECT_TRUE(logged);
        }
        if (!block->GetChain()) {
            ADD_FAILURE() << "no chain";
            continue;
        }
        const Single single(response.GetSingleResponses().GetAt(0));
        const std::string leaf = row.leaf;
        if (leaf == "leafR") {
            EXPECT_EQ(Pki().Time("R"), r.GetCertificateRevocationTime());
            EXPECT_EQ(Single::ocspReasonKeyCompromise, r.GetCertificateRevocationReason());
        }
        if (leaf == "leafH") {
            EXPECT_EQ(Pki().Time("H"), r.GetCertificateRevocationTime());
            EXPECT_EQ(single.GetNextUpdate(), r.GetNextUpdate());
        }
        if (row.sub == Report::repTryLater && leaf == "leafQ") {
            // The first element that was not fresh: the leaf's response.
            const RevocationFreshnessCheckerReport* freshness =
                r.GetRevocationFreshnessCheckerReport();
            if (!freshness) {
                ADD_FAILURE() << "no freshness report";
                continue;
            }
            ExpectReport(*freshness, Report::repFailed, Report::repNoSubStatusIndication,
                         "Revocation data are not fresh.");
        }
    }
}

// A CRL whose nextUpdate lies before the validation time never reaches the
// freshness check: the chain build takes only CRLs that cover the time, so
// the chain has no revocation data for the leaf (147, a chain failure).
TEST_F(X509ValidationBlock, CrlPastItsNextUpdate)
{
    Host host;
    host.extra.AddCrl(Crl("int-b"));
    host.extra.AddCrl(Crl("root-long"));
    const int64_t nextUpdate = Pki().Time("crl.int-b.next_update");
    auto stale = Run(host, "leafQ", nextUpdate + 1);
    ExpectReport(stale->GetX509CertificateValidationReport(), Report::repIndeterminate,
                 Report::repCertificateChainGeneralFailure, Description(147));
    EXPECT_EQ(nullptr, stale->GetChain());
    // At its nextUpdate the CRL still covers the time and passes.
    auto covered = Run(host, "leafQ", nextUpdate);
    ExpectReport(covered->GetX509CertificateValidationReport(), Report::repPassed,
                 Report::repNoSubStatusIndication, "");
}

// Time-stamping units (purpose 9): the TSU store decides.
TEST_F(X509ValidationBlock, TimeStampingUnits)
{
    struct Row
    {
        const char* name;
        const char* cert;
        const char* tsuHolds;  // null: no TSU store
        Report::cptReportStatus status;
        Report::cptReportSubStatus sub;
        std::string issue;
    } rows[] = {
        {"TSU store unset", "tsa", nullptr, Report::repIndeterminate,
         Report::repChainConstraintsFailure, "Trusted TSU list not set."},
        {"absent from the TSU store", "tsa", "leafA", Report::repIndeterminate,
         Report::repChainConstraintsFailure, "Certificate is not on trusted TSU list."},
        {"in the TSU store", "tsa", "tsa", Report::repPassed, Report::repNoSubStatusIndication, ""},
        // OpenSSL's timestampsign purpose wants a critical timeStamping EKU
        // and refuses this one inside the chain verification (145).
        {"non-critical EKU", "tsa-noncritical", "tsa-noncritical", Report::repIndeterminate,
         Report::repCertificateChainGeneralFailure, Description(145)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Host host(9);
        host.extra.AddCrl(Crl("int-now"));
        host.extra.AddCrl(Crl("root-now"));
        if (row.tsuHolds) {
            host.tsu.AddCertificate(Cert(row.tsuHolds));
            host.policy.SetTSUStore(&host.tsu);
        }
        auto block = Run(host, row.cert, Pki().GeneratedAt());
        ExpectReport(block->GetX509CertificateValidationReport(), row.status, row.sub, row.issue);
    }
}

// The callbacks on their own: revocation at or before the time throws the
// evidence; malformed responses throw the plain codes.
TEST_F(X509ValidationBlock, Callbacks)
{
    const X509Certificate leafR = Cert("leafR");
    const X509Crl intB = Crl("int-b");
    const CautionPeriod period;
    const int64_t r = Pki().Time("R");
    EXPECT_NO_THROW(ValidationVerifyCertCrl(&leafR, intB, r - 1, period));
    EXPECT_NO_THROW(ValidationVerifyCertCrl(nullptr, intB, r, period));
    try {
        ValidationVerifyCertCrl(&leafR, intB, r, period);
        ADD_FAILURE() << "no exception";
    } catch (const X509CertificateValidationException& e) {
        EXPECT_EQ(149, e.GetErrorNumber());
        ASSERT_NE(nullptr, e.GetCertificate());
        EXPECT_EQ(1, e.GetCertificate()->Equals(leafR));
        ASSERT_NE(nullptr, e.GetCrl());
        EXPECT_EQ(intB.GetThisUpdate(), e.GetCrl()->GetThisUpdate());
        EXPECT_EQ(nullptr, e.GetOcspResponse());
        // Copies and clones keep the evidence after the original is gone.
        std::unique_ptr<CryptException> clone(e.Clone());
        auto* typed = dynamic_cast<X509CertificateValidationException*>(clone.get());
        ASSERT_NE(nullptr, typed);
        EXPECT_EQ(1, typed->GetCertificate()->Equals(leafR));
    }
    struct Row
    {
        const char* role;
        int code;
    } rows[] = {
        {"ocsp.trylater.resp", 102},     // no single response
        {"ocsp.leafR-leafA.resp", 101},  // two single responses
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.role);
        const std::vector<unsigned char> der = Pki().Bytes(row.role);
        const DostelLib::OcspResponse response = Ocsp(std::string(der.begin(), der.end()));
        try {
            ValidationVerifyCertOcspResponse(&leafR, response, r, period);
            ADD_FAILURE() << "no exception";
        } catch (const X509CertificateValidationException&) {
            ADD_FAILURE() << "evidence thrown for a malformed response";
        } catch (const CryptException& e) {
            EXPECT_EQ(row.code, e.GetErrorNumber());
        }
    }
}

// The host's policy keeps the callbacks it had; a re-run and copies of the
// block are independent.
TEST_F(X509ValidationBlock, HostPolicyAndCopies)
{
    Host host;
    host.extra.AddCrl(Crl("int-now"));
    host.extra.AddCrl(Crl("root-now"));
    auto revoked = Run(host, "leafR", Pki().GeneratedAt());
    EXPECT_EQ(nullptr, host.policy.GetVerifyCertCrlCallback());
    EXPECT_EQ(nullptr, host.policy.GetVerifyCertOcspResponseCallback());

    // The host's ordinary chain check still judges revocation itself: the
    // plain revocation failure, not the evidence the block's callbacks throw
    // (a kind derived from CryptException, so the kind is checked exactly).
    X509Chain* chain = nullptr;
    try {
        Cert("leafR").Verify(X509Certificate::cptVerifyChain, Pki().GeneratedAt(), nullptr,
                             &host.policy, &chain);
        ADD_FAILURE() << "a revoked certificate passed the host's chain check";
    } catch (const CryptException& e) {
        EXPECT_EQ(typeid(CryptException), typeid(e)) << "the block's callbacks are still installed";
        EXPECT_EQ(149, e.GetErrorNumber());
    }
    delete chain;

    // A copy holds its own report and chain.
    X509CertificateValidationBlock copy(*revoked);
    revoked.reset();
    const X509CertificateValidationReport& r = copy.GetX509CertificateValidationReport();
    EXPECT_EQ(Report::repRevokedNoPOE, r.GetSubStatusIndication());
    ASSERT_NE(nullptr, copy.GetChain());
    EXPECT_EQ(nullptr, copy.GetChain()->GetPolicy());

    // A re-run with another certificate leaves nothing of the revocation.
    copy.SetCertificate(Cert("leafQ"));
    copy.SetChainPolicy(&host.policy);
    copy.Process();
    ExpectReport(copy.GetX509CertificateValidationReport(), Report::repPassed,
                 Report::repNoSubStatusIndication, "");
    EXPECT_EQ(0, copy.GetX509CertificateValidationReport().GetCertificateRevocationTime());
    X509CertificateValidationBlock assigned;
    assigned = copy;
    assigned = assigned;
    EXPECT_EQ(Report::repPassed,
              assigned.GetX509CertificateValidationReport().GetStatusIndication());
}

}  // namespace
