// Asks an OCSP responder about one certificate, as a host of libdostel
// would, and prints the verified answer. See kHelp for the command line
// and the exit statuses.
//
// Builds against the installed headers and libraries only.
#include <dostel/CurlHttpClient.h>
#include <dostel/Dostel.h>
#include <dostel/OcspCertificate.h>
#include <dostel/OcspClient.h>
#include <dostel/OcspException.h>
#include <dostel/OcspHash.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspSingleResponse.h>
#include <dostel/OcspVector.h>
#include <dostel/StlStringW.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/host_cli.h"
#include "common/host_inputs.h"
#include "common/host_io.h"
#include "common/host_log.h"
#include "common/host_text.h"

namespace {

using example::Stage;
using example::ToUtf16;
using example::UtcText;

using namespace DostelLib;

// Status 0, for a good certificate, has no constant: Run sets it as a plain 0. These numbers are
// what a calling script tests, so a change here alters the program's interface.
constexpr int kExitRevoked = 1;
constexpr int kExitUnknown = 2;
// A file that cannot be used shares the status of a failed exchange: both
// leave the certificate's status unknown to the caller.
constexpr int kExitFailure = example::kExitError;
constexpr int kExitUsage = example::kExitUsage;
constexpr int kExitFile = example::kExitError;

// Put together before main runs, because WholeFileBoundText() has to be called for its text. The
// exit statuses are spelled out as digits, so they must be kept in step with the constants above.
const std::string kHelp =
    std::string("usage: tarn-ocsp --url URL --cert CERT.pem --issuer ISSUER.pem [options]\n"
                "\n"
                "Asks the OCSP responder at URL (http or https) about the certificate in\n"
                "CERT.pem, verifies the answer and prints the status, with the revocation\n"
                "time and reason for a revoked certificate, thisUpdate and nextUpdate.\n"
                "\n"
                "  --url URL          the responder's address (required)\n"
                "  --cert FILE        certificate to ask about, PEM (the first one of the\n"
                "                     file) or DER (required)\n"
                "  --issuer FILE      certificate(s) of its issuing CA, PEM or DER (required)\n"
                "  --ca FILE          certificates, PEM or DER, the response is verified\n"
                "                     against: the root and the intermediate CAs of the\n"
                "                     responder's chain; may be given several times\n"
                "  --nonce            send a nonce; the answer must then echo it\n"
                "  --hash NAME        sha1 or sha256 for the request's CertID (default: the\n"
                "                     hash of the certificate's own signature algorithm)\n") +
    example::kNetworkOptionsHelp +
    "\n"
    "The answer is always verified: its status, its CertID against the request,\n"
    "its signature, its signer (the CA itself or a responder the CA authorised)\n"
    "and its validity window. The signer's chain is checked against the --ca\n"
    "certificates; without --ca, against the --issuer certificates alone.\n"
    "An https URL trusts the system store only.\n"
    "\n"
    "The certificate files are read whole, up to " +
    example::WholeFileBoundText() +
    " each.\n"
    "\n"
    "Exit status:\n"
    "  0  good\n"
    "  1  revoked\n"
    "  2  unknown to the responder\n"
    "  3  the exchange or the check of the answer failed, or a file could not be\n"
    "     read or decoded (the error line names the URL or the file)\n"
    "  4  bad command line\n" +
    example::kErrorLinesHelp;

// The command line as Parse leaves it for Run. hashName and timeout hold the text as typed; hash
// and timeoutSeconds are the values Parse derives from them, and only those two reach the client
// and the transport.
struct Options
{
    std::string url;
    std::string cert;
    std::string issuer;
    std::vector<std::string> cas;
    bool nonce = false;
    std::string hashName;
    // ocspHashNone means that no --hash was given; Run passes it on unchanged, and the request
    // then uses the hash of the certificate's own signature algorithm.
    OcspHash::ocspHashAlgorithm hash = OcspHash::ocspHashNone;
    std::string timeout;
    unsigned long timeoutSeconds = 0;  // 0: the library's default
    int verbosity = 0;
};

// A time of 0 stands for an absent one, such as a missing nextUpdate. So 0 gives "(none)" and not
// the first second of 1970, while 1 is already printed as a date.
std::string Time(int64_t seconds)
{
    return seconds == 0 ? "(none)" : UtcText(seconds);
}

// The result points to a string literal, so the caller never frees it.
const char* ReasonName(OcspSingleResponse::ocspRevocationReason reason)
{
    switch (reason) {
    case OcspSingleResponse::ocspReasonNone:
        return "none given";
    case OcspSingleResponse::ocspReasonUnspecified:
        return "unspecified";
    case OcspSingleResponse::ocspReasonKeyCompromise:
        return "keyCompromise";
    case OcspSingleResponse::ocspReasonCACompromise:
        return "cACompromise";
    case OcspSingleResponse::ocspReasonAffiliationChanged:
        return "affiliationChanged";
    case OcspSingleResponse::ocspReasonSuperseded:
        return "superseded";
    case OcspSingleResponse::ocspReasonCessationOfOperation:
        return "cessationOfOperation";
    case OcspSingleResponse::ocspReasonCertificateHold:
        return "certificateHold";
    case OcspSingleResponse::ocspReasonRemoveFromCRL:
        return "removeFromCRL";
    case OcspSingleResponse::ocspReasonPrivilegeWithdrawn:
        return "privilegeWithdrawn";
    case OcspSingleResponse::ocspReasonAACompromise:
        return "aACompromise";
    }
    // The switch has no default, so a reason without a case of its own ends up here. Run prints
    // the number beside the name, which keeps such a reason identifiable.
    return "other";
}

// -1 to go on, else the exit status (help printed, or a usage error).
int Parse(int argc, char** argv, Options& o)
{
    example::CommandLine line(argc, argv);
    while (line.Next()) {
        // The chain stops at the first call that accepts the current argument. Unknown() is
        // reached only when all of them have declined it, so a new option must be added to this
        // condition.
        if (line.Value("--url", o.url) || line.Value("--cert", o.cert) ||
            line.Value("--issuer", o.issuer) || line.Values("--ca", o.cas) ||
            line.Switch("--nonce", o.nonce) || line.Value("--hash", o.hashName) ||
            line.Value("--timeout", o.timeout) || line.Verbose(o.verbosity) || line.Help())
            continue;
        line.Unknown();
    }
    line.Require(o.url, "--url");
    line.Require(o.cert, "--cert");
    line.Require(o.issuer, "--issuer");
    // The comparison is exact: "sha256" selects SHA-256, while "SHA256" is refused as unknown. An
    // empty name passes through and leaves o.hash at ocspHashNone.
    if (o.hashName == "sha1")
        o.hash = OcspHash::ocspHashSHA1;
    else if (o.hashName == "sha256")
        o.hash = OcspHash::ocspHashSHA256;
    else if (!o.hashName.empty())
        line.Fail("--hash: unknown algorithm '" + o.hashName + "'");
    line.Seconds(o.timeout, "--timeout", o.timeoutSeconds);
    return line.Finish(kHelp, kExitUsage);
}

// Every certificate of a PEM file (a bundle holds several) or a DER one.
OcspVector<OcspCertificate> ReadCertificates(const std::string& path)
{
    OcspVector<OcspCertificate> out;
    // Certificates are appended in the order in which the reader hands them over. That order
    // matters for --cert, where Run uses entry 0.
    example::ReadCertificateFile<OcspCertificate>(
        path, [&](const OcspCertificate& certificate) { out.Add(certificate); });
    return out;
}

// One exchange and its report; the exit status.
int Run(const Options& o, Stage& stage)
{
    // The stage is moved on before each step, so that it holds the file or URL in use and the exit
    // status for a failure there. A new step that can fail needs its own At() call first, or its
    // error is put down to the previous one.
    stage.At(o.cert, kExitFile);
    const OcspVector<OcspCertificate> certs = ReadCertificates(o.cert);
    stage.At(o.issuer, kExitFile);
    const OcspVector<OcspCertificate> issuers = ReadCertificates(o.issuer);
    OcspVector<OcspCertificate> cas;
    for (const std::string& path : o.cas) {
        stage.At(path, kExitFile);
        const OcspVector<OcspCertificate> more = ReadCertificates(path);
        for (size_t i = 0; i < more.GetSize(); ++i)
            cas.Add(more.GetAt(i));
    }
    // The issuers stand in for the CA set; they are not merged into it. With two --ca files of one
    // and three certificates, cas holds those four and no issuer.
    if (cas.IsEmpty())
        cas = issuers;

    stage.At(o.url, kExitFailure);
    // Declared before the client, which is given its address: locals are destroyed in reverse
    // order, so the transport outlives the client.
    CurlHttpClient transport;
    if (o.timeoutSeconds != 0)
        transport.SetTimeout(static_cast<long>(o.timeoutSeconds));
    OcspClient client;
    client.SetHttpClient(&transport);
    client.SetUrl(StlStringW(ToUtf16(o.url).c_str()));
    client.SetHashAlgorithm(o.hash);
    client.SetUseNonce(o.nonce ? 1 : 0);
    // The two sets serve different ends: an OCSP CertID is built from the issuer's name and key,
    // while the CA certificates are what the responder's chain is checked against.
    client.SetIssuerCertificates(issuers);
    client.SetCACertificates(cas);

    OcspResponse response;
    // Only the first certificate of the --cert file is asked about; further ones in a bundle are
    // ignored. Nothing is printed before this call returns, so an exception from it leaves
    // standard output empty.
    client.SendRequest(certs.GetAt(0), response, 1);
    const OcspSingleResponse& single = response.GetSingleResponses().GetAt(0);
    // Starting from "unknown" means that the default branch need not set a status, and a value
    // other than good or revoked can never end as 0.
    int exitCode = kExitUnknown;
    switch (single.GetCertificateStatus()) {
    case OcspSingleResponse::ocspCertStatusGood:
        std::printf("good\n");
        exitCode = 0;
        break;
    case OcspSingleResponse::ocspCertStatusRevoked:
        std::printf("revoked\nrevocationTime: %s\nreason: %s (%d)\n",
                    Time(single.GetRevocationTime()).c_str(),
                    ReasonName(single.GetRevocationReason()),
                    static_cast<int>(single.GetRevocationReason()));
        exitCode = kExitRevoked;
        break;
    default:
        std::printf("unknown\n");
        break;
    }
    std::printf("thisUpdate: %s\nnextUpdate: %s\n", Time(single.GetThisUpdate()).c_str(),
                Time(single.GetNextUpdate()).c_str());
    return exitCode;
}

}  // namespace

// The order is fixed: parse, install logging, initialise, run, uninitialise.
int main(int argc, char** argv)
{
    example::gProgram = "tarn-ocsp";
    Options options;
    const int parsed = Parse(argc, argv, options);
    // The test is for 0 or more because 0 is a finished run too, as after printing the help; only
    // -1 goes on. The library has not been initialised yet, so there is nothing to undo.
    if (parsed >= 0)
        return parsed;
    // Before any object is made: each copies the table when it is made.
    if (const LogCallbacks* table = example::LogTable(options.verbosity))
        Dostel_InitializeLogging(table);
    if (Dostel_Initialize(0) != 1) {
        example::ErrorLine("", "Dostel_Initialize failed");
        return kExitFailure;
    }
    // Kept here and not in Run, so that it still exists when an exception has unwound Run and the
    // failure is reported.
    Stage stage;
    const int status = example::ReportFailures<OcspException>(stage, options.verbosity,
                                                              [&] { return Run(options, stage); });
    // By now Run has returned or been unwound, so its client, transport and response are destroyed
    // before the library is shut down.
    Dostel_Uninitialize();
    return status;
}
