// The validation reports as text: both worked examples byte for byte from
// report trees built by hand, the rules for single blocks, values outside
// the name tables, times the C library refuses, and deep copies that
// outlive their source.
#include <velcor/BasicSignatureValidationProcessReport.h>
#include <velcor/CryptographicVerificationReport.h>
#include <velcor/FormatCheckingReport.h>
#include <velcor/RevocationFreshnessCheckerReport.h>
#include <velcor/SignatureAcceptanceValidationReport.h>
#include <velcor/SignatureWithTimeValidationProcessReport.h>
#include <velcor/SigningCertificateIdentificationReport.h>
#include <velcor/TimeStampValidationReport.h>
#include <velcor/ValidationContextInitializationReport.h>
#include <velcor/X509CertificateValidationReport.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>

#include <mirvan/TspTimeStamp.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "common/tools.h"
#include "pki/TestPki.h"
#include "velcor_start.h"

namespace {

using namespace VelcorLib;
using Block = ValidationBlockReport;
using Process = ValidationProcess;

// Every expected time below is UTC; tzset makes localtime_r read it again.
const bool kUtc = [] {
    // Runs during static initialization, so the zone is set before a test prints a time; the
    // constant exists to give this code a place to run. The last argument makes it replace a TZ
    // already set in the environment.
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
}();

constexpr int64_t kTen = 1709546400;  // Mon Mar  4 10:00:00 2024 UTC

// Converts UTF-16 to UTF-8 by hand, so expected texts can be plain narrow literals and files. Each
// pass of the loop takes one code point, which may use up two units.
std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        // A high surrogate is joined with the unit after it, which ++i consumes. For D83D DE00
        // this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the very end
        // has no partner and falls through to the three-byte form.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // Two bytes: U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes: U+20AC gives E2, 82 and AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Four bytes: U+1F600 gives F0, 9F, 98 and 80.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// What Print writes, as UTF-8; the stream must stay good (a narrow
// insertion into a char16_t stream fails silently by setting badbit).
template <class Report>
std::string Printed(const Report& report)
{
    std::basic_ostringstream<char16_t> os;
    // Report may be a base class, as in the block table; the text of the derived class then comes
    // from the virtual Print.
    std::basic_ostream<char16_t>& back = report.Print(os);
    // Print has to return the very stream it was given, so that calls can be chained.
    EXPECT_EQ(&back, &os);
    EXPECT_TRUE(os.good());
    return Utf8(os.str());
}

// The worked examples as UTF-8 files; basic_no_policy_oid.txt keeps the
// blank after "ValidationPolicyOID:" (an empty OID), which editors that
// strip trailing blanks would remove.
std::string Golden(const char* name)
{
    return tarntest::ReadFile(std::string(TARN_REPORT_GOLDEN_DIR) + "/" + name);
}

// Marks a report as passed and hands back the same pointer with its concrete type, which lets a
// new report be created, marked and given to a setter in one expression. Ownership travels with
// the pointer.
template <class T>
T* Passed(T* report)
{
    report->SetStatusIndication(Block::repPassed);
    return report;
}

// The caller receives a raw owning pointer and must pass it to a report, whose setter takes it
// over.
ValidationContextInitializationReport* Context(const char* oid)
{
    auto* report = new ValidationContextInitializationReport();
    report->SetValidationPolicyOID(oid);
    return report;
}

// A basic report in which every block passed.
std::unique_ptr<BasicSignatureValidationProcessReport>
PassedBasic(Process::cptSignatureStandard standard, int64_t time)
{
    auto basic = std::make_unique<BasicSignatureValidationProcessReport>();
    basic->SetFormatCheckingReport(Passed(new FormatCheckingReport()));
    basic->SetSigningCertificateIdentificationReport(
        Passed(new SigningCertificateIdentificationReport()));
    basic->SetValidationContextInitializationReport(Passed(Context("1.3.6.1.4.1.61094.20.2.0")));
    basic->SetX509CertificateValidationReport(Passed(new X509CertificateValidationReport()));
    basic->SetCryptographicVerificationReport(Passed(new CryptographicVerificationReport()));
    basic->SetSignatureAcceptanceValidationReport(
        Passed(new SignatureAcceptanceValidationReport()));
    // The process lines are set by hand here, not derived from the blocks above. A test can
    // therefore combine blocks and totals freely, but has to keep them consistent itself.
    basic->SetSignatureStandard(standard);
    basic->SetValidationTime(time);
    basic->SetTotalStatusIndication(ValidationReport::repTotalPassed);
    return basic;
}

// A token of the test PKI's TSA whose genTime is 20240304095959Z: a
// TSTInfo written with asn1parse and signed as a time-stamp token.
const MirvanLib::TspTimeStamp& TokenAtTenToTen()
{
    // Built once, on first use, because it runs two external commands. Being static, it also
    // outlives the reports that are given its address.
    static const MirvanLib::TspTimeStamp token = [] {
        tarntest::StartVelcorForTests();
        const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
        // The imprint is a fixed filler, since these tests print the token's time and do not match
        // it against a signature. The genTime is one second before kTen, in line with the best
        // signature time set in PassedWithTime.
        const std::string conf = tarntest::WriteTempFile(
            "tstinfo.genconf",
            "asn1 = SEQUENCE:tst\n[tst]\nversion = INT:1\npolicy = OID:1.2.3.4.5\n"
            "imprint = SEQUENCE:imprint\nserial = INT:7\ngentime = GENTIME:20240304095959Z\n"
            "[imprint]\nalg = SEQUENCE:alg\nhash = FORMAT:HEX,OCTETSTRING:"
            "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF\n"
            "[alg]\noid = OID:sha256\n");
        // Both outputs take their names from the temporary configuration file, so they land beside
        // it.
        const std::string tst = conf + ".der";
        const std::string out = conf + ".token";
        // The first tool turns the configuration into the DER of the TSTInfo; -noout suppresses
        // the parsed listing, not the file.
        tarntest::RunTool("openssl asn1parse -genconf '" + conf + "' -noout -out '" + tst + "'");
        // The content type is the OID of TSTInfo, without which the result would be ordinary
        // signed data and not a time-stamp token. -nodetach keeps the TSTInfo inside the
        // signature, -binary stops it from being treated as text, and -cades adds the
        // signing-certificate attribute.
        tarntest::RunTool("openssl cms -sign -binary -nodetach -cades -md sha256"
                          " -econtent_type 1.2.840.113549.1.9.16.1.4 -in '" +
                          tst + "' -signer '" + pki.Dir() + "/certs/tsa.cert.pem' -inkey '" +
                          pki.Dir() + "/keys/tsa.key.pem' -outform DER -out '" + out + "'");
        const std::string der = tarntest::ReadFile(out);
        MirvanLib::TspTimeStamp decoded;
        decoded.Decode(reinterpret_cast<const unsigned char*>(der.data()),
                       static_cast<unsigned int>(der.size()));
        return decoded;
    }();
    return token;
}

// The first worked example: a passed validation with one signature time
// stamp.
std::unique_ptr<SignatureWithTimeValidationProcessReport> PassedWithTime()
{
    auto stamp = std::make_unique<TimeStampValidationReport>();
    // The stamp's own validation is dated one second after the outer one, so the nested and outer
    // time lines differ and cannot be swapped unnoticed. release() gives the nested report to the
    // stamp.
    stamp->SetBasicSignatureValidationProcessReport(
        PassedBasic(Process::vptRFC3161, kTen + 1).release());
    stamp->SetTimeStamp(&TokenAtTenToTen());
    stamp->SetStatusIndication(Block::repPassed);

    auto report = std::make_unique<SignatureWithTimeValidationProcessReport>();
    report->SetBasicSignatureValidationProcessReport(
        PassedBasic(Process::vptEN319122_1, kTen).release());
    // Passed with get() and not release(): the list takes a copy, and the original is freed when
    // this function returns. The setters around it take ownership instead.
    report->AddSignatureTimeStampReport(stamp.get());
    report->SetSignatureAcceptanceValidationReport(
        Passed(new SignatureAcceptanceValidationReport()));
    // One second before kTen, 09:59:59, the same instant as the token's genTime.
    report->SetBestSignatureTime(kTen - 1);
    report->SetSignatureStandard(Process::vptEN319122_1);
    report->SetValidationTime(kTen);
    report->SetTotalStatusIndication(ValidationReport::repTotalPassed);
    report->SetValidationProcessType(Process::vptSignatureWithTimeValidation);
    return report;
}

TEST(ValidationReportText, PassedWithTimePrintsTheWorkedExample)
{
    EXPECT_EQ(Golden("with_time_passed.txt"), Printed(*PassedWithTime()));
}

TEST(ValidationReportText, BasicRunWithoutPolicyOidPrintsTheWorkedExample)
{
    BasicSignatureValidationProcessReport report;
    report.SetFormatCheckingReport(Passed(new FormatCheckingReport()));
    report.SetSigningCertificateIdentificationReport(
        Passed(new SigningCertificateIdentificationReport()));
    // Kept in a variable because it needs more settings before the report takes it over. It is not
    // marked as passed, so its indication stays at the default.
    ValidationContextInitializationReport* context = Context("");
    context->SetSubStatusIndication(Block::repPolicyProcessingError);
    context->SetIssue(u"Incorrect value of Signature validation policy OID. None of input SVP "
                      u"OID match with default value.");
    // The later blocks are left unset, so the text goes from this block straight to the process
    // lines.
    report.SetValidationContextInitializationReport(context);
    report.SetSignatureStandard(Process::vptEN319122_1);
    report.SetValidationTime(kTen);
    report.SetTotalStatusIndication(ValidationReport::repIndeterminate);
    report.SetSubStatusIndication(Block::repPolicyProcessingError);
    EXPECT_EQ(Golden("basic_no_policy_oid.txt"), Printed(report));
}

struct BlockRow
{
    const char* name;
    // Creates a new report on each call; the caller owns it.
    std::function<Block*()> make;
    const char* text;
};

// Returns a factory for a report of class T with the given values. They come in as int so that
// rows can also ask for numbers outside the enums.
template <class T>
std::function<Block*()> Made(int status, int subStatus, const char16_t* issue,
                             std::function<void(T&)> more = nullptr)
{
    // Captures by value, since the factory runs long after this call has returned. The issue is
    // captured as a pointer and must therefore be a string literal or something that lives as
    // long.
    return [=] {
        T* report = new T();
        report->SetStatusIndication(static_cast<Block::cptReportStatus>(status));
        report->SetSubStatusIndication(static_cast<Block::cptReportSubStatus>(subStatus));
        // A null issue leaves the setter uncalled, and the expected text then has no Issue line.
        if (issue)
            report->SetIssue(issue);
        // An empty function tests false, so rows without extra settings need no placeholder.
        if (more)
            more(*report);
        return report;
    };
}

// The two numbers in each row are the status and the sub-status. Status 0 prints as
// repIndeterminate, 1 as repPassed and 2 as repFailed; other numbers print as <unknown n>. A
// passed block prints no SubIndication, whatever is stored. The freshness checker is a case of its
// own: it is given 21 and still prints repNoSubStatusIndication.
const BlockRow kBlockRows[] = {
    {"passed: header and indication only; a reason and a sub-status stay unprinted",
     Made<FormatCheckingReport>(1, 1, nullptr,
                                [](FormatCheckingReport& r) { r.SetFailureReason("kept"); }),
     "> Format checking\n  Indication: repPassed\n"},
    {"failed format with its reason and issue",
     Made<FormatCheckingReport>(2, 1, u"No signatures.",
                                [](FormatCheckingReport& r) { r.SetFailureReason("bad"); }),
     "> Format checking\n  FailureReason: bad\n  Indication: repFailed\n"
     "  SubIndication: repFormatFailure\n  Issue: No signatures.\n"},
    {"indeterminate format: no reason line",
     Made<FormatCheckingReport>(0, 23, nullptr,
                                [](FormatCheckingReport& r) { r.SetFailureReason("bad"); }),
     "> Format checking\n  Indication: repIndeterminate\n  SubIndication: repGeneric\n"},
    {"failed without issue", Made<CryptographicVerificationReport>(2, 3, nullptr),
     "> Cryptographic verification\n  Indication: repFailed\n"
     "  SubIndication: repSigCryptoFailure\n"},
    {"indeterminate identification", Made<SigningCertificateIdentificationReport>(0, 14, u"x"),
     "> Identification of the signing certificate\n  Indication: repIndeterminate\n"
     "  SubIndication: repNoSigningCertificateFound\n  Issue: x\n"},
    {"freshness stored with 21 prints no sub-status",
     Made<RevocationFreshnessCheckerReport>(2, 21, nullptr),
     "> Revocation freshness checker\n  Indication: repFailed\n"
     "  SubIndication: repNoSubStatusIndication\n"},
    {"X.509 failed, revocation data unprinted",
     Made<X509CertificateValidationReport>(
         0, 16, nullptr,
         [](X509CertificateValidationReport& r) {
             // Both values are set to show that they stay out of the text; the copy test further
             // down reads them back through their getters.
             r.SetCertificateRevocationTime(5);
             r.SetCertificateRevocationReason(
                 DostelLib::OcspSingleResponse::ocspReasonKeyCompromise);
         }),
     "> X.509 certificate validation\n  Indication: repIndeterminate\n"
     "  SubIndication: repRevokedNoPOE\n"},
    {"acceptance failed, constraints unprinted",
     Made<SignatureAcceptanceValidationReport>(
         0, 5, u"Signing time",
         [](SignatureAcceptanceValidationReport& r) { r.AddFailedConstraint("Signing time"); }),
     "> Signature acceptance validation\n  Indication: repIndeterminate\n"
     "  SubIndication: repSigConstraintsFailure\n  Issue: Signing time\n"},
    {"imprint mismatch: no nested process, no time",
     Made<TimeStampValidationReport>(2, 2, u"Incorrect message imprint value."),
     "> TimeStamp validation\n  Indication: repFailed\n  SubIndication: repHashFailure\n"
     "  Issue: Incorrect message imprint value.\n"},
    {"empty OID keeps the label's blank",
     Made<ValidationContextInitializationReport>(1, 0, nullptr),
     "> Validation context initialization\n  ValidationPolicyOID: \n  Indication: repPassed\n"},
    {"non-ASCII issue", Made<FormatCheckingReport>(0, 22, u"\u00e9\u20ac\U0001F600"),
     "> Format checking\n  Indication: repIndeterminate\n  SubIndication: repSignedDataNotFound\n"
     "  Issue: \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n"},
    {"last names of both tables", Made<CryptographicVerificationReport>(2, 23, nullptr),
     "> Cryptographic verification\n  Indication: repFailed\n  SubIndication: repGeneric\n"},
    {"status and sub-status past their tables",
     Made<CryptographicVerificationReport>(3, 24, nullptr),
     "> Cryptographic verification\n  Indication: <unknown 3>\n  SubIndication: <unknown 24>\n"},
    {"negative values", Made<SigningCertificateIdentificationReport>(-1, -7, nullptr),
     "> Identification of the signing certificate\n  Indication: <unknown -1>\n"
     "  SubIndication: <unknown -7>\n"},
};

TEST(ValidationReportText, BlockReportsPrintTheirLines)
{
    for (const BlockRow& row : kBlockRows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Block> report(row.make());
        EXPECT_EQ(row.text, Printed(*report));
        // a clone prints the same, through the dynamic class
        std::unique_ptr<Block> clone(report->Clone());
        // The source goes first, so a clone that shared its data would be printing from freed
        // memory.
        report.reset();
        EXPECT_EQ(row.text, Printed(*clone));
    }
}

struct ProcessRow
{
    const char* name;
    // Standard, total and sub-status are plain int so that a row can go past the end of a name
    // table.
    int standard;
    int64_t time;
    int total;
    int subStatus;
    const char* text;
};

// The times sit on the edges of what the C library converts. 253402300799 is the last second of
// year 9999; one more needs a five-digit year, which asctime's fixed layout has no room for. 2^62
// seconds is well over a hundred billion years, more than the int year field of struct tm holds. A
// refused time is printed as its number, while -1 is an ordinary time and not an error mark.
const ProcessRow kProcessRows[] = {
    {"a passed process still prints its sub-status", 4, kTen, 1, 0,
     "  Signature standard: vptEN319122_1\n  ValidationTime: Mon Mar  4 10:00:00 2024\n"
     "  Indication: repTotalPassed\n  SubIndication: repNoSubStatusIndication\n"},
    {"one second before 1970", 7, -1, 2, 3,
     "  Signature standard: vptRFC3161\n  ValidationTime: Wed Dec 31 23:59:59 1969\n"
     "  Indication: repTotalFailed\n  SubIndication: repSigCryptoFailure\n"},
    {"zero is the epoch, not now", 0, 0, 0, 23,
     "  Signature standard: vptNotSet\n  ValidationTime: Thu Jan  1 00:00:00 1970\n"
     "  Indication: repIndeterminate\n  SubIndication: repGeneric\n"},
    {"the last second asctime can write", 3, 253402300799, 0, 0,
     "  Signature standard: vptTS103173\n  ValidationTime: Fri Dec 31 23:59:59 9999\n"
     "  Indication: repIndeterminate\n  SubIndication: repNoSubStatusIndication\n"},
    {"year 10000: asctime_r refuses", 4, 253402300800, 0, 0,
     "  Signature standard: vptEN319122_1\n  ValidationTime: <invalid time 253402300800>\n"
     "  Indication: repIndeterminate\n  SubIndication: repNoSubStatusIndication\n"},
    {"2^62: localtime_r refuses", 4, int64_t(1) << 62, 0, 0,
     "  Signature standard: vptEN319122_1\n  ValidationTime: <invalid time 4611686018427387904>\n"
     "  Indication: repIndeterminate\n  SubIndication: repNoSubStatusIndication\n"},
    {"the lowest time", 4, INT64_MIN, 0, 0,
     "  Signature standard: vptEN319122_1\n  ValidationTime: <invalid time -9223372036854775808>\n"
     "  Indication: repIndeterminate\n  SubIndication: repNoSubStatusIndication\n"},
    {"values past the tables", 8, kTen, 3, 24,
     "  Signature standard: <unknown 8>\n  ValidationTime: Mon Mar  4 10:00:00 2024\n"
     "  Indication: <unknown 3>\n  SubIndication: <unknown 24>\n"},
};

TEST(ValidationReportText, ProcessLinesCoverEveryTimeAndValue)
{
    for (const ProcessRow& row : kProcessRows) {
        SCOPED_TRACE(row.name);
        // The base class holds no blocks and prints no header, so the expected text is the four
        // process lines alone.
        ValidationReport report;
        report.SetSignatureStandard(static_cast<Process::cptSignatureStandard>(row.standard));
        report.SetValidationTime(row.time);
        report.SetTotalStatusIndication(
            static_cast<ValidationReport::cptReportTotalStatus>(row.total));
        report.SetSubStatusIndication(static_cast<Block::cptReportSubStatus>(row.subStatus));
        EXPECT_EQ(row.text, Printed(report));

        // the best signature time of a process with time is guarded the same way
        SignatureWithTimeValidationProcessReport withTime;
        withTime.SetBestSignatureTime(row.time);
        const std::string text = Printed(withTime);
        // Cuts the expected time out of the row: the label "ValidationTime: " is 16 characters
        // long, so the text starts right after it. For the first row that is "Mon Mar  4 10:00:00
        // 2024" and what follows.
        const std::string best =
            std::string(row.text).substr(std::string(row.text).find("ValidationTime: ") + 16);
        // The line break in front and the one kept at the end, through the + 1, tie the match to
        // one whole line, so extra text after the time would fail it. The full output is shown on
        // failure.
        EXPECT_NE(std::string::npos,
                  text.find("\n  Best Signature Time: " + best.substr(0, best.find('\n') + 1)))
            << text;
    }
}

TEST(ValidationReportText, WithTimeNestsStampsTwoLevelsDeep)
{
    SignatureWithTimeValidationProcessReport report;
    report.SetBestSignatureTime(kTen);
    report.SetValidationTime(kTen);
    report.SetSignatureStandard(Process::vptTS103173);
    // These lines are the same in both printouts below. Total and sub-status are not set in this
    // test, so the last line pair shows their defaults.
    const std::string tail =
        "  Best Signature Time: Mon Mar  4 10:00:00 2024\n"
        "  Signature standard: vptTS103173\n  ValidationTime: Mon Mar  4 10:00:00 2024\n"
        "  Indication: repIndeterminate\n  SubIndication: repNoSubStatusIndication\n";
    // With no stamps the section header is still printed, followed by a placeholder line indented
    // by six blanks.
    EXPECT_EQ("> Signature With Time Validation Process\n  > Time Stamp Validation Reports\n"
              "      No Time Stamp Report\n" +
                  tail,
              Printed(report));

    TimeStampValidationReport mismatch;
    mismatch.SetStatusIndication(Block::repFailed);
    mismatch.SetSubStatusIndication(Block::repHashFailure);
    mismatch.SetIssue(u"Incorrect message imprint value.");
    // The same local object is added twice, which works because each add stores a copy.
    report.AddSignatureTimeStampReport(&mismatch);
    report.AddSignatureTimeStampReport(nullptr);         // appends nothing
    // Goes past the report's own add method, straight into the list, to get a null entry that the
    // method would refuse.
    report.GetSignatureTimeStampReports().Add(nullptr);  // skipped when printed
    report.AddSignatureTimeStampReport(&mismatch);
    // Two copies plus the null put in directly make three; the null given to the add method does
    // not count.
    ASSERT_EQ(3u, report.GetSignatureTimeStampReports().GetSize());
    RevocationFreshnessCheckerReport* fresh = Passed(new RevocationFreshnessCheckerReport());
    report.SetRevocationFreshnessCheckerReport(fresh);
    // A setter that freed its old value first would be left holding a dangling pointer here.
    report.SetRevocationFreshnessCheckerReport(fresh);  // the same one stays
    // Each nesting level adds two blanks. A stamp lies below the section header, so its own header
    // has four and its lines six, while the freshness block directly under the report has two and
    // four.
    const std::string stamp = "    > TimeStamp validation\n      Indication: repFailed\n"
                              "      SubIndication: repHashFailure\n"
                              "      Issue: Incorrect message imprint value.\n";
    EXPECT_EQ("> Signature With Time Validation Process\n  > Time Stamp Validation Reports\n" +
                  stamp + stamp + "  > Revocation freshness checker\n    Indication: repPassed\n" +
                  tail,
              Printed(report));
}

// A passed stamp prints its time line even with no token to read, and the blank after the label
// remains. The failed stamp in the block table has no such line at all.
TEST(ValidationReportText, PassedStampWithoutTokenPrintsAnEmptyTime)
{
    TimeStampValidationReport stamp;
    stamp.SetStatusIndication(Block::repPassed);
    EXPECT_EQ("> TimeStamp validation\n  TimeStamp time: \n  Indication: repPassed\n",
              Printed(stamp));
}

TEST(ValidationBlockReport, GenericIssueIsRecognisedUntilTheSubStatusChanges)
{
    FormatCheckingReport report;
    report.SetStatusIndication(Block::repFailed);
    EXPECT_EQ(0, Block::IsGeneric(&report));
    // Overrides the earlier repFailed with repIndeterminate, stores the issue and makes the block
    // generic, all in one call.
    report.SetGenericIssue(u"Missing input");
    EXPECT_EQ(Block::repIndeterminate, report.GetStatusIndication());
    EXPECT_EQ(1, Block::IsGeneric(&report));
    // Wrapped in a string so that the characters are compared and not two addresses.
    EXPECT_EQ(u"Missing input", std::u16string(report.GetIssue().c_str()));
    // Changing the sub-status alone is enough to lose the generic mark, although the status is
    // still indeterminate.
    report.SetSubStatusIndication(Block::repFormatFailure);
    EXPECT_EQ(0, Block::IsGeneric(&report));
    report.SetGenericIssue(u"again");
    // The other half of the condition: here the sub-status stays generic and the status changes.
    report.SetStatusIndication(Block::repFailed);
    EXPECT_EQ(0, Block::IsGeneric(&report));
    EXPECT_EQ(0, Block::IsGeneric(nullptr));
    // the freshness checker never reads as generic: its sub-status is always 0
    RevocationFreshnessCheckerReport fresh;
    fresh.SetGenericIssue(u"x");
    EXPECT_EQ(0, Block::IsGeneric(&fresh));
}

TEST(ValidationReportCopy, CloneOutlivesItsSourceAndPrintsTheSame)
{
    const std::string golden = Golden("with_time_passed.txt");
    std::unique_ptr<SignatureWithTimeValidationProcessReport> source = PassedWithTime();
    std::unique_ptr<ValidationReport> clone(source->Clone());
    // Clone is held through the base class, so the cast shows that the copy kept its full type and
    // was not cut down to the base.
    const auto* typed = dynamic_cast<const SignatureWithTimeValidationProcessReport*>(clone.get());
    ASSERT_NE(nullptr, typed);
    EXPECT_NE(source->GetBasicSignatureValidationProcessReport(),
              typed->GetBasicSignatureValidationProcessReport());
    EXPECT_EQ(Process::vptSignatureWithTimeValidation, typed->GetValidationProcessType());
    // From here on the clone has to print from its own blocks and stamps.
    source.reset();
    EXPECT_EQ(golden, Printed(*clone));

    // assignment over a report that holds blocks of its own, then self-assignment
    SignatureWithTimeValidationProcessReport target;
    // The target gets a basic report, a stamp and a freshness block to lose. The source has no
    // freshness block, so one left behind would add lines and break the comparison with the golden
    // text.
    target.SetBasicSignatureValidationProcessReport(PassedBasic(Process::vptTS103173, 0).release());
    TimeStampValidationReport other;
    target.AddSignatureTimeStampReport(&other);
    target.SetRevocationFreshnessCheckerReport(new RevocationFreshnessCheckerReport());
    target = *typed;
    // Frees the source of the assignment, so the target is now the last of the three reports and
    // must stand alone.
    clone.reset();
    const SignatureWithTimeValidationProcessReport& self = target;
    // Self-assignment must not free the blocks before they are copied.
    target = self;
    EXPECT_EQ(golden, Printed(target));

    BasicSignatureValidationProcessReport basic =
        *target.GetBasicSignatureValidationProcessReport();
    basic = basic;
    // Hands the setter the pointer the report already holds. It has to notice this and keep the
    // block; deleting it first would make the print below read freed memory.
    target.SetBasicSignatureValidationProcessReport(
        target.GetBasicSignatureValidationProcessReport());
    EXPECT_EQ(golden, Printed(target));
}

TEST(ValidationReportCopy, ChainsAreOwnedOnceAndDetachedFromTheirPolicy)
{
    X509ChainPolicy policy;
    X509CertificateValidationReport report;
    // The chain is created with a policy, and the report takes over the chain but not the policy.
    report.SetCertificateChain(new X509Chain(&policy));
    report.SetCertificateChain(new X509Chain(&policy));  // the first one is freed
    X509Chain* held = report.GetCertificateChain();
    // Setting the held pointer again must neither free the chain nor replace it.
    report.SetCertificateChain(held);  // the same chain stays
    ASSERT_EQ(held, report.GetCertificateChain());
    // The setter has cut the link to the policy, so a report that outlives the policy keeps no
    // pointer to it.
    EXPECT_EQ(nullptr, held->GetPolicy());

    report.SetRevocationFreshnessCheckerReport(new RevocationFreshnessCheckerReport());
    report.SetCertificateRevocationTime(42);
    // The copy gets a chain and a freshness report of its own, so both addresses differ from the
    // source's, while plain values such as the time 42 are carried over.
    X509CertificateValidationReport copy(report);
    ASSERT_NE(nullptr, copy.GetCertificateChain());
    EXPECT_NE(held, copy.GetCertificateChain());
    EXPECT_NE(report.GetRevocationFreshnessCheckerReport(),
              copy.GetRevocationFreshnessCheckerReport());
    EXPECT_EQ(42, copy.GetCertificateRevocationTime());
    // The reason was not set on the source, so the copy shows the default.
    EXPECT_EQ(DostelLib::OcspSingleResponse::ocspReasonNone, copy.GetCertificateRevocationReason());

    X509CertificateValidationReport empty;
    // Assigning a report without sub-objects has to clear the pointers as well as free what they
    // pointed to.
    copy = empty;  // frees what the copy held
    EXPECT_EQ(nullptr, copy.GetCertificateChain());
    EXPECT_EQ(nullptr, copy.GetRevocationFreshnessCheckerReport());
    report = report;
    // The same address shows that self-assignment left the chain in place and did not clone it.
    EXPECT_EQ(held, report.GetCertificateChain());
    // Null is allowed and drops the held chain.
    report.SetCertificateChain(nullptr);
    EXPECT_EQ(nullptr, report.GetCertificateChain());
}

TEST(ValidationReportCopy, ValuesTravelWithCopies)
{
    SignatureAcceptanceValidationReport acceptance;
    CryptoMaterialIdentification material("ab01", CryptoMaterialIdentification::cmiCertificate);
    material.SetAlgorithmName("sha256WithRSAEncryption");
    material.SetKeyLength(1024);
    acceptance.AddFailedCryptoMaterialId(material);
    acceptance.AddFailedConstraint("Signing certificate attribute");
    SignatureAcceptanceValidationReport copy;
    // Assigns to a default-constructed report, so this goes through the assignment operator; the
    // blocks below use Clone and the copy constructor.
    copy = acceptance;
    ASSERT_EQ(1u, copy.GetFailedCryptoMaterialIds().GetSize());
    const CryptoMaterialIdentification& kept = copy.GetFailedCryptoMaterialIds()[0];
    EXPECT_STREQ("ab01", kept.GetID().c_str());
    EXPECT_EQ(CryptoMaterialIdentification::cmiCertificate, kept.GetType());
    EXPECT_STREQ("sha256WithRSAEncryption", kept.GetAlgorithmName().c_str());
    EXPECT_EQ(1024, kept.GetKeyLength());
    // This date was not set on the material, and it arrives as 0 in the copy.
    EXPECT_EQ(0, kept.GetSecureNotAfter());
    ASSERT_EQ(1u, copy.GetFailedConstraints().GetSize());

    SigningCertificateIdentificationReport identification;
    identification.AddWarning(u"w");
    // Clone returns the base type, so the warnings can be read only after the cast back; the cast
    // is valid because the clone keeps the source's class.
    std::unique_ptr<Block> clone(identification.Clone());
    ASSERT_EQ(1u,
              static_cast<SigningCertificateIdentificationReport&>(*clone).GetWarnings().GetSize());
    ValidationContextInitializationReport context;
    context.SetAdditionalInfo("info");
    context.SetValidationPolicyOID("1.2");
    // Both strings have to arrive, although the block text elsewhere in these tests shows a line
    // for the OID alone.
    ValidationContextInitializationReport contextCopy(context);
    EXPECT_STREQ("info", contextCopy.GetAdditionalInfo().c_str());
    EXPECT_STREQ("1.2", contextCopy.GetValidationPolicyOID().c_str());
}

}  // namespace
