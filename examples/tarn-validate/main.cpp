// Validates the signers of a CAdES signature as a host of libvelcor would,
// in the manner of ETSI EN 319 102-1 (validation process for signatures
// with time), and prints the library's text report of each signer. See
// kHelp for the command line and the exit statuses.
//
// Builds against the installed headers and libraries only.
#include <brasko/TarnArray.h>
#include <brasko/TarnException.h>
#include <brasko/TarnString.h>
#include <dostel/OcspException.h>
#include <dostel/OcspResponse.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>
#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>
#include <velcor/SignaturePolicy.h>
#include <velcor/SignatureWithTimeValidationProcessReport.h>
#include <velcor/SignedCades.h>
#include <velcor/SignedCms.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/ValidationProcess.h>
#include <velcor/ValidationReport.h>
#include <velcor/ValidatorCades.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Crl.h>
#include <velcor/X509MemoryStore.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/host_armour.h"
#include "common/host_cli.h"
#include "common/host_document.h"
#include "common/host_inputs.h"
#include "common/host_io.h"
#include "common/host_log.h"
#include "common/host_text.h"

namespace {

using example::HostFailure;
using example::Stage;
using example::ToUtf8;
using namespace VelcorLib;

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitIndeterminate = 2;
constexpr int kExitError = example::kExitError;
constexpr int kExitUsage = example::kExitUsage;

// The validation policy the library applies: its own, built in. No other
// policy is known to the validation blocks.
const char kBuiltInValidationPolicyOID[] = "1.3.6.1.4.1.61094.20.2.0";

const std::string kHelp =
    std::string("usage: tarn-validate --in SIG.p7s [--content DOC] --trust ROOT.pem [--trust ...]\n"
                "                     [--policy POLICY.der]\n"
                "                     [--tsa-trust TSA.pem ...] [--untrusted INT.pem ...]\n"
                "                     [--crl CRL.der ...] [--ocsp RESP.der ...] [--signer N]\n"
                "\n"
                "Validates the CAdES signature in SIG.p7s (DER or BER) by the validation\n"
                "process for signatures with time of ETSI EN 319 102-1 and prints the\n"
                "library's report of each signer, in signer order, after a line with the\n"
                "signer's number (from 1) and subject: format checking, identification of\n"
                "the signing certificate, validation context, X.509 certificate validation\n"
                "with revocation, cryptographic verification, signature acceptance and the\n"
                "validation of each signature time stamp. Each report ends with one line:\n"
                "  Signer 1 (CN=...): TOTAL-PASSED; validation time 2026-01-31T12:00:00Z,\n"
                "  best signature time 2026-01-31T11:59:58Z\n"
                "or TOTAL-FAILED or INDETERMINATE with the sub-indication in the words of\n"
                "ETSI EN 319 102-1 (\"INDETERMINATE (REVOKED_NO_POE)\"), and \", but the\n"
                "content given DOES NOT MATCH\" after the indication when --content differs\n"
                "from the embedded content; times are UTC.\n"
                "Certificates (--trust, --tsa-trust, --untrusted) may be PEM or DER; CRLs\n"
                "and the signature may be DER or PEM (\"-----BEGIN X509 CRL-----\",\n"
                "\"-----BEGIN CMS-----\" or \"PKCS7\"), told apart by their content.\n"
                "\n"
                "  --in FILE          the signature (required)\n"
                "  --content FILE     the signed document, for a detached signature; for an\n"
                "                     embedded one it is compared with the embedded content\n"
                "  --trust FILE       certificates trusted as anchors, for the signer's\n"
                "                     chain and for time-stamping units' chains (required;\n"
                "                     may be given several times)\n"
                "  --time SECONDS     no longer taken (a bad command line): it changed only\n"
                "                     the validation time the report printed, while the\n"
                "                     certificates were checked at the present all the same;\n"
                "                     the validation runs at the present\n"
                "  --policy FILE      a signature-policy document (DER): it is decoded, and a\n"
                "                     line says it was read; the validation does not use it\n"
                "  --tsa-trust FILE   certificates of the trusted time-stamping units\n"
                "                     (may be given several times)\n"
                "  --untrusted FILE   intermediate certificates the signature does not\n"
                "                     carry, to build chains with; a chain must still end at\n"
                "                     a --trust anchor (may be given several times)\n"
                "  --crl FILE         a CRL for the revocation checks (several times)\n"
                "  --ocsp FILE        an OCSP response (DER) for the revocation checks\n"
                "                     (several times)\n"
                "  --signer N         validate only signer N; 1 is the first (changed: it\n"
                "                     counted from 0 before)\n"
                "  -v, --verbose      write the libraries' errors and warnings to standard\n"
                "                     error; -vv adds their info and debug lines\n"
                "  -h, --help         this text\n"
                "\n"
                "The validation uses only what is given: the signature's own certificates,\n"
                "CRLs and OCSP responses, the certificates its time-stamp tokens carry, and\n"
                "the --crl and --ocsp files; nothing is fetched over the network.\n"
                "Revocation is checked for every certificate but the self-signed ones. A\n"
                "CRL (from --crl or the signature) is needed for each of them; an OCSP\n"
                "response counts beside it, not instead of it: a fresh answer without a\n"
                "CRL leaves the status unknown. When the CRL and the answer disagree, the\n"
                "one that shows the certificate revoked or on hold decides (a hold only\n"
                "until the newer of the two shows it lifted).\n"
                "It applies the library's built-in validation policy,\n"
                "1.3.6.1.4.1.61094.20.2.0: qualified signing\n"
                "certificates (QC statements), RSA of 2048 bits or more with SHA-2, and no\n"
                "signature-policy identifier in the signature (an EPES signature ends\n"
                "INDETERMINATE).\n"
                "A signature time stamp is trusted only when its time-stamping unit is one\n"
                "of the --tsa-trust certificates: without --tsa-trust every time stamp ends\n"
                "indeterminate and gives no earlier proof of existence.\n"
                "\n"
                "SIG.p7s and every certificate, CRL, OCSP and policy file are read whole,\n"
                "up to ") +
    example::WholeFileBoundText() +
    " each. --content is read in pieces and may be of any size,\n"
    "except where the library must see it whole: for a signer without signed\n"
    "attributes or with a digest algorithm outside its table, and to report a\n"
    "document that does not match; there the same bound holds.\n"
    "\n" +
    std::string("Exit status:\n"
                "  0  every signer validated: TOTAL-PASSED\n"
                "  1  a signer's validation ended TOTAL-FAILED, or --content differs from\n"
                "     the embedded content (the reports stand; a line says so)\n"
                "  2  no signer failed, and a validation ended INDETERMINATE\n"
                "  3  an error: a file could not be read or decoded, a signer could not be\n"
                "     validated (also --signer past the last signer: error 163)\n"
                "  4  bad command line\n") +
    example::kErrorLinesHelp;

struct Options
{
    std::string in;
    std::string content;
    std::vector<std::string> trust;
    std::vector<std::string> tsaTrust;
    std::vector<std::string> untrusted;
    std::vector<std::string> crls;
    std::vector<std::string> ocsps;
    std::string policy;
    std::string droppedTime;
    std::string signerText;
    bool oneSigner = false;
    uint64_t signer = 0;
    int verbosity = 0;
};

// A decimal number from 0 to `max`, digits only; false for anything else.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value)
{
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoull(text);
    return value <= max;
}

// -1 to go on, else the exit status (help printed, or a usage error).
int Parse(int argc, char** argv, Options& o)
{
    example::CommandLine line(argc, argv);
    while (line.Next()) {
        if (line.Value("--in", o.in) || line.Value("--content", o.content) ||
            line.Values("--trust", o.trust) || line.Value("--time", o.droppedTime) ||
            line.Value("--policy", o.policy) || line.Values("--tsa-trust", o.tsaTrust) ||
            line.Values("--untrusted", o.untrusted) || line.Values("--crl", o.crls) ||
            line.Values("--ocsp", o.ocsps) || line.Value("--signer", o.signerText) ||
            line.Verbose(o.verbosity) || line.Help())
            continue;
        line.Unknown();
    }
    line.Require(o.in, "--in");
    if (o.trust.empty())
        line.Fail("--trust is required");
    uint64_t number = 0;
    // Named, so that a script that gave it learns why it fails: a report
    // "valid at" a time the certificates were never judged at would say
    // more than was checked.
    if (!o.droppedTime.empty())
        line.Fail("--time is no longer taken: the validation checks the certificates at the "
                  "present only, and its report says so");
    if (!o.signerText.empty()) {
        if (ParseNumber(o.signerText, std::numeric_limits<uint64_t>::max(), number) &&
            number >= 1) {
            o.oneSigner = true;
            o.signer = number;
        } else {
            line.Fail("--signer: '" + o.signerText + "' is not a signer number (1, 2, ...)");
        }
    }
    return line.Finish(kHelp, kExitUsage);
}

tarnstd::TarnArray<unsigned char> ReadBytes(const std::string& path)
{
    tarnstd::TarnArray<unsigned char> bytes;
    std::string why;
    if (!example::ReadInto(path, bytes, why))
        throw HostFailure{why};
    return bytes;
}

// Every certificate of the PEM or DER files, into each of `stores`.
void AddCertificates(const std::vector<std::string>& paths,
                     std::initializer_list<X509MemoryStore*> stores, Stage& stage)
{
    for (const std::string& path : paths) {
        stage.At(path, kExitError);
        example::ReadCertificateFile<X509Certificate>(path, [&](const X509Certificate& c) {
            for (X509MemoryStore* store : stores)
                store->AddCertificate(c);
        });
    }
}

// What the command line gives the validation, held for as long as the
// policy that borrows the stores.
struct ValidationInputs
{
    X509MemoryStore trust;    // the anchors of signatures and of time stamps
    X509MemoryStore tsu;      // the trusted time-stamping units
    X509MemoryStore extra;    // the --untrusted, --crl and --ocsp files
    X509MemoryStore extraTS;  // the same, and the certificates the tokens carry
    X509ChainPolicyTL policy;

    ValidationInputs() = default;
    ValidationInputs(const ValidationInputs&) = delete;
    ValidationInputs& operator=(const ValidationInputs&) = delete;

    void Load(const Options& o, Stage& stage)
    {
        AddCertificates(o.trust, {&trust}, stage);
        AddCertificates(o.tsaTrust, {&tsu}, stage);
        // Intermediates help build chains and are trusted by none: the
        // chain must still end at a --trust anchor.
        AddCertificates(o.untrusted, {&extra, &extraTS}, stage);
        for (const std::string& path : o.crls) {
            stage.At(path, kExitError);
            const tarnstd::TarnArray<unsigned char> der = example::ReadDerOrPem(path, {"X509 CRL"});
            if (der.GetSize() == 0)
                throw HostFailure{"is empty"};
            const X509Crl crl(der.GetData(), static_cast<long>(der.GetSize()));
            extra.AddCrl(crl);
            extraTS.AddCrl(crl);
        }
        for (const std::string& path : o.ocsps) {
            stage.At(path, kExitError);
            const tarnstd::TarnArray<unsigned char> der = ReadBytes(path);
            DostelLib::OcspResponse response;
            response.Decode(der.GetData(), static_cast<unsigned long>(der.GetSize()));
            extra.AddOcspResponse(response);
            extraTS.AddOcspResponse(response);
        }
        // Purpose 9 (a time stamp's chain) takes the time-stamp stores, so
        // both kinds of chain get the same anchors and revocation data.
        policy.SetTrustStoreSig(&trust);
        policy.SetTrustStoreTS(&trust);
        policy.SetExtraStoreSig(&extra);
        policy.SetExtraStoreTS(&extraTS);
        // Left unset without --tsa-trust: no time-stamping unit is trusted.
        if (!o.tsaTrust.empty())
            policy.SetTSUStore(&tsu);
        policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildSuppliedValData);
        policy.SetRevocationOption(X509ChainPolicy::revOptAllButSelfSigned);
        policy.SetRevocationMode(X509ChainPolicy::revOcspOrCrl);
    }

    // The certificates the signers' signature time stamps carry, as
    // untrusted intermediates of the time-stamping units' chains: the
    // validation builds a token's chain from the policy's time-stamp stores
    // only, as it builds the signer's from the signature's certificates. A
    // token that does not decode is left to the validation, which reports it.
    void AddTokenCertificates(const SignedCades& cades)
    {
        for (size_t i = 0; i < cades.GetSignerInfoCount(); ++i) {
            const SignedCades::SignerInfo* signer = cades.GetSignerInfo(i);
            const tarnstd::TarnVector<TimeStampAttribute>& stamps =
                signer->GetSignatureTimeStamps();
            for (size_t k = 0; k < stamps.GetSize(); ++k) {
                const MirvanLib::TspArray<unsigned char> der =
                    stamps.GetAt(k).GetTimeStamp().Encode(0);
                SignedCms token;
                try {
                    token.Decode(der.GetData(), static_cast<long>(der.GetSize()));
                } catch (const tarnstd::TarnException&) {
                    example::ForgetLibraryLog();  // the validation reports it
                    continue;
                }
                extraTS.AddCertificateRange(token.GetCertificates());
            }
        }
    }
};

// The document is decoded, so a bad one is an error; the validation
// processes take no signature-policy document.
void ReadPolicy(const std::string& path, Stage& stage)
{
    stage.At(path, kExitError);
    const SignaturePolicy policy(ReadBytes(path));
    const char* oid = policy.GetOID().c_str();
    std::printf("Signature policy %s (%s): read and not used; the validation applies its "
                "built-in validation policy %s.\n",
                example::Printable(path).c_str(),
                oid && *oid ? example::Printable(oid).c_str() : "no identifier",
                kBuiltInValidationPolicyOID);
}

// The report as the library prints it (UTF-16), as UTF-8 on standard output;
// it quotes certificates' names, so each line is printable.
void PrintReport(const ValidationReport& report)
{
    std::basic_ostringstream<char16_t> text;
    report.Print(text);
    const std::string utf8 = example::PrintableLines(ToUtf8(text.str().c_str()), "");
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

// Several reports: any failure decides, then any indeterminate result.
struct Outcome
{
    bool failed = false;
    bool indeterminate = false;

    void Add(ValidationReport::cptReportTotalStatus status)
    {
        if (status == ValidationReport::repTotalFailed)
            failed = true;
        else if (status != ValidationReport::repTotalPassed)
            indeterminate = true;
    }
    int Status() const
    {
        return failed ? kExitFailed : indeterminate ? kExitIndeterminate : kExitPassed;
    }
};

// The sub-indications in the words of ETSI EN 319 102-1 (table 5), in the
// order of the library's sub-status codes.
const char* const kEtsiSubIndications[] = {
    "",
    "FORMAT_FAILURE",
    "HASH_FAILURE",
    "SIG_CRYPTO_FAILURE",
    "REVOKED",
    "SIG_CONSTRAINTS_FAILURE",
    "CHAIN_CONSTRAINTS_FAILURE",
    "CERTIFICATE_CHAIN_GENERAL_FAILURE",
    "CRYPTO_CONSTRAINTS_FAILURE",
    "EXPIRED",
    "NOT_YET_VALID",
    "POLICY_PROCESSING_ERROR",
    "SIGNATURE_POLICY_NOT_AVAILABLE",
    "TIMESTAMP_ORDER_FAILURE",
    "NO_SIGNING_CERTIFICATE_FOUND",
    "NO_CERTIFICATE_CHAIN_FOUND",
    "REVOKED_NO_POE",
    "REVOKED_CA_NO_POE",
    "OUT_OF_BOUNDS_NO_POE",
    "CRYPTO_CONSTRAINTS_FAILURE_NO_POE",
    "NO_POE",
    "TRY_LATER",
    "SIGNED_DATA_NOT_FOUND",
    "GENERIC",
};
static_assert(sizeof kEtsiSubIndications / sizeof *kEtsiSubIndications ==
                  ValidationBlockReport::repGeneric + 1,
              "one word per sub-status code");

// "TOTAL-PASSED", or "TOTAL-FAILED" / "INDETERMINATE" with the
// sub-indication in brackets. A code outside the table is named by its
// number, never left out.
std::string IndicationWords(const ValidationReport& report)
{
    const ValidationReport::cptReportTotalStatus total = report.GetTotalStatusIndication();
    if (total == ValidationReport::repTotalPassed)
        return "TOTAL-PASSED";
    std::string words =
        total == ValidationReport::repTotalFailed ? "TOTAL-FAILED" : "INDETERMINATE";
    const int sub = static_cast<int>(report.GetSubStatusIndication());
    if (sub > 0 && sub <= ValidationBlockReport::repGeneric)
        words += std::string(" (") + kEtsiSubIndications[sub] + ")";
    else if (sub != 0)
        words += " (sub-indication " + std::to_string(sub) + ")";
    return words;
}

// Seconds since 1970 as ISO 8601 UTC ("2026-12-18T09:40:00Z").
std::string IsoTime(int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[64] = "";
    if (!gmtime_r(&t, &parts) ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return "(time " + std::to_string(seconds) + " out of range)";
    return text;
}

// The signer's subject, as tarn-verify names it.
std::string SubjectOf(const SignedCades& cades, uint64_t index)
{
    if (index >= cades.GetSignerInfoCount())
        return "(no such signer)";
    const X509Certificate& cert = cades.GetSignerInfo(static_cast<size_t>(index))->GetCertificate();
    return cert.GetX509() ? example::Printable(cert.GetSubjectStringX500(0).c_str())
                          : "(certificate not in the signature)";
}

// The one line that closes a signer's report: its verdict in ETSI's words,
// the time it was validated at and the best signature time (the earliest
// time the validation could prove the signature existed at).
void PrintVerdictLine(const ValidationReport& report, uint64_t number, const std::string& subject,
                      bool contentDiffers)
{
    std::string line =
        "Signer " + std::to_string(number) + " (" + subject + "): " + IndicationWords(report);
    if (contentDiffers)
        line += ", but the content given DOES NOT MATCH";
    line += "; validation time " + IsoTime(report.GetValidationTime());
    if (const auto* withTime =
            dynamic_cast<const SignatureWithTimeValidationProcessReport*>(&report))
        line += ", best signature time " + IsoTime(withTime->GetBestSignatureTime());
    std::printf("%s\n", line.c_str());
}

// `digest`: the document's digest under the signer's algorithm, for a
// detached signature whose document was hashed in pieces; else empty.
// `index` counts from 0, as the library does; the lines count from 1.
ValidationReport::cptReportTotalStatus
ValidateSigner(SignedCades& cades, X509ChainPolicyTL& policy, uint64_t index, size_t count,
               const tarnstd::TarnArray<unsigned char>& digest, bool contentDiffers)
{
    ValidatorCades validator;
    validator.SetSignedCades(&cades);
    validator.SetChainPolicy(&policy);
    validator.SetValidationProcessType(ValidationProcess::vptSignatureWithTimeValidation);
    validator.SetSignatureStandard(ValidationProcess::vptEN319122_1);
    validator.SetValidationPolicyOID(tarnstd::TarnString(kBuiltInValidationPolicyOID));
    validator.SetValidationTime(0);  // the present
    validator.SetSignatureIndex(index);
    if (digest.GetSize() != 0)
        validator.ValidateDigest(digest);
    else
        validator.Validate();
    const ValidationReport* report = validator.GetValidationReport();
    if (!report)
        throw HostFailure{"signer " + std::to_string(index) + ": the validation left no report"};
    const std::string subject = SubjectOf(cades, index);
    std::printf("Signer %llu of %zu: %s\n", static_cast<unsigned long long>(index + 1), count,
                subject.c_str());
    PrintReport(*report);
    PrintVerdictLine(*report, index + 1, subject, contentDiffers);
    return report->GetTotalStatusIndication();
}

int Run(const Options& o, Stage& stage)
{
    ValidationInputs inputs;
    inputs.Load(o, stage);
    if (!o.content.empty()) {
        // Read once the signature says how; a missing file is named first.
        stage.At(o.content, kExitError);
        std::string why;
        if (!example::CanRead(o.content, why))
            throw HostFailure{why};
    }
    stage.At(o.in, kExitError);
    const tarnstd::TarnArray<unsigned char> der = example::ReadDerOrPem(o.in, {"CMS", "PKCS7"});
    if (!o.policy.empty())
        ReadPolicy(o.policy, stage);

    stage.At(o.in, kExitError);
    SignedCades cades;
    cades.Decode(der);
    inputs.AddTokenCertificates(cades);
    const size_t count = cades.GetSignerInfoCount();

    // A detached signature's document: hashed in pieces where the digest
    // path says what the content says (the validation checks no archive
    // time stamp, so every signer takes its own digest), else read whole.
    // A detached signature keeps the content set after its decode.
    std::vector<tarnstd::TarnArray<unsigned char>> digests(count);
    if (!o.content.empty() && cades.IsDetached()) {
        stage.At(o.content, kExitError);
        if (!example::DigestsOfDocument(
                o.content, der, cades, [](size_t, CryptHash::cptHashAlgorithm) { return true; },
                digests))
            cades.SetContent(ReadBytes(o.content));
    }
    const auto digestOf = [&](uint64_t index) {
        return index < digests.size() ? digests[static_cast<size_t>(index)]
                                      : tarnstd::TarnArray<unsigned char>();
    };

    // An embedded signature is validated over the content it carries; a
    // document the user named is compared with that content, so that it is
    // never taken for the signed one unseen.
    bool contentDiffers = false;
    if (!o.content.empty() && !cades.IsDetached()) {
        const Stage validating = stage;
        stage.At(o.content, kExitError);
        contentDiffers = !example::SameAsCarried(o.content, cades.GetContent());
        stage = validating;
    }

    Outcome outcome;
    if (o.oneSigner) {
        // A number past the last signer is the library's to refuse (163).
        const uint64_t index = o.signer - 1;
        outcome.Add(
            ValidateSigner(cades, inputs.policy, index, count, digestOf(index), contentDiffers));
    } else {
        // A signature without signers: the library's refusal names it.
        const size_t runs = count == 0 ? 1 : count;
        for (size_t i = 0; i < runs; ++i)
            outcome.Add(
                ValidateSigner(cades, inputs.policy, i, count, digestOf(i), contentDiffers));
    }
    if (contentDiffers) {
        std::printf("Content: DOES NOT MATCH the embedded content (%s)\n",
                    example::Printable(o.content).c_str());
        outcome.failed = true;
    }
    return outcome.Status();
}

}  // namespace

int main(int argc, char** argv)
{
    example::gProgram = "tarn-validate";
    Options options;
    const int parsed = Parse(argc, argv, options);
    if (parsed >= 0)
        return parsed;
    // Before any object is made: each copies the table when it is made.
    if (const LogCallbacks* table = example::LogTable(options.verbosity))
        Velcor_InitializeLogging(table, true);
    if (Velcor_Initialize(1) != 1) {
        example::ErrorLine("", "Velcor_Initialize failed");
        return kExitError;
    }
    Stage stage;
    const int status =
        example::ReportFailures<tarnstd::TarnException>(stage, options.verbosity, [&] {
            try {
                return Run(options, stage);
            } catch (const MirvanLib::TspException& e) {
                throw example::LibraryFailure(e, options.verbosity);
            } catch (const DostelLib::OcspException& e) {
                throw example::LibraryFailure(e, options.verbosity);
            }
        });
    Velcor_Uninitialize();
    return status;
}
