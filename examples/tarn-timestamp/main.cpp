// Obtains an RFC 3161 time stamp for a file from a time-stamp authority,
// as a host of libmirvan would: the file is hashed, a TspClient sends the
// hash through the libcurl transport, the token is checked and written.
// See kHelp for the command line and the exit statuses.
//
// Builds against the installed headers and libraries only.
#include <brasko/TarnStringW.h>
#include <mirvan/CurlHttpClient.h>
#include <mirvan/Mirvan.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspClient.h>
#include <mirvan/TspException.h>
#include <mirvan/TspHash.h>
#include <mirvan/TspTimeStamp.h>
#include <mirvan/TspVector.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/host_cli.h"
#include "common/host_inputs.h"
#include "common/host_io.h"
#include "common/host_log.h"
#include "common/host_text.h"

using namespace MirvanLib;

namespace {

using example::HostFailure;
using example::Printable;
using example::Stage;
using example::ToUtf16;
using example::ToUtf8;
using example::UtcText;

// Run hands one of these statuses to Stage::At with each step, so the step under way decides
// whether a failure ends in 1 or 3. The numbers are also spelled out in kHelp and must change
// together with it.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = example::kExitUsage;
constexpr int kExitFile = example::kExitError;

const std::string kHelp =
    std::string("usage: tarn-timestamp --url URL --in FILE [options]\n"
                "\n"
                "Obtains an RFC 3161 time stamp for FILE from the time-stamp authority at URL\n"
                "(http or https) and prints its time, serial number, policy and TSA. Only the\n"
                "hash of FILE is sent.\n"
                "\n"
                "  --url URL          the TSA's address (required)\n"
                "  --in FILE          the file to time-stamp (required)\n"
                "  --hash NAME        sha1, sha224, sha256 (default), sha384 or sha512\n"
                "  --ca FILE          root certificates, PEM or DER: the token's TSA chain\n"
                "                     must end at one of them, and an https URL trusts them\n"
                "                     beside the system store; may be given several times\n"
                "  --untrusted FILE   intermediate certificates, PEM or DER, that help build\n"
                "                     the TSA's chain; never trusted themselves (self-signed\n"
                "                     ones are refused: give roots with --ca)\n"
                "  --out FILE         write the token there (DER)\n") +
    example::kNetworkOptionsHelp +
    "\n"
    "Every reply must answer its request: the message imprint and the nonce are\n"
    "always checked. Without --ca that is all: the token's signature, its TSA\n"
    "certificate and chain, policy and time are NOT verified. With --ca the\n"
    "token is verified in full: policy, time, TSA certificate, signature, and the\n"
    "TSA's chain up to one of the given roots for the time-stamping purpose.\n"
    "\n"
    "The certificate files are read whole, up to " +
    example::WholeFileBoundText() +
    " each; FILE is hashed\n"
    "in pieces and may be of any size.\n"
    "\n"
    "Exit status:\n"
    "  0  the time stamp was obtained (and verified, with --ca)\n"
    "  1  the exchange or the check of the token failed\n"
    "  3  a file could not be read, decoded or written\n"
    "  4  bad command line\n" +
    example::kErrorLinesHelp;

// Parse fills this and Run only reads it. An empty string or list means that the option was not
// given; the defaults set here stand in that case.
struct Options
{
    std::string url;
    std::string in;
    std::string hash = "sha256";
    std::vector<std::string> cas;
    std::string untrusted;
    std::string out;
    // The raw text of --timeout; Parse has it converted into timeoutSeconds once all arguments are
    // read.
    std::string timeout;
    unsigned long timeoutSeconds = 0;  // 0: the library's default
    int verbosity = 0;
};

// -1 to go on, else the exit status (help printed, or a usage error).
int Parse(int argc, char** argv, Options& o)
{
    example::CommandLine line(argc, argv);
    // The || chain stops at the first call that returns true, so an argument reaches Unknown only
    // when no option claimed it. A new option needs an entry in this chain and in kHelp.
    while (line.Next()) {
        if (line.Value("--url", o.url) || line.Value("--in", o.in) ||
            line.Value("--hash", o.hash) || line.Values("--ca", o.cas) ||
            line.Value("--untrusted", o.untrusted) || line.Value("--out", o.out) ||
            line.Value("--timeout", o.timeout) || line.Verbose(o.verbosity) || line.Help())
            continue;
        line.Unknown();
    }
    // These checks wait until the loop is over because options may come in any order.
    line.Require(o.url, "--url");
    line.Require(o.in, "--in");
    // Run looks the algorithm up by this name without checking the result, so a name added here
    // must be one that TspHash::GetHashAlgorithmByName knows.
    if (o.hash != "sha1" && o.hash != "sha224" && o.hash != "sha256" && o.hash != "sha384" &&
        o.hash != "sha512")
        line.Fail("--hash: unknown algorithm '" + o.hash + "'");
    line.Seconds(o.timeout, "--timeout", o.timeoutSeconds);
    return line.Finish(kHelp, kExitUsage);
}

// Every certificate of a PEM or DER file, added to `into`.
void AddCertificates(const std::string& path, TspVector<TspCertificate>& into)
{
    example::ReadCertificateFile<TspCertificate>(
        path, [&](const TspCertificate& certificate) { into.Add(certificate); });
}

// Feeds the file to the hash piece by piece, so the document is never held whole. A failed read
// throws before Finish, so the digest of a half-read file is never returned.
TspArray<unsigned char> HashFile(const std::string& path, TspHash::tspHashAlgorithm algorithm)
{
    TspHash hash(algorithm);
    std::string why;
    if (!example::ReadPieces(
            path,
            [&](const char* data, size_t size) {
                hash.Update(reinterpret_cast<const unsigned char*>(data), size);
            },
            why))
        throw HostFailure{why};
    TspArray<unsigned char> digest;
    hash.Finish(digest);
    return digest;
}

// All input files are read before the network is touched: a bad certificate file or an unreadable
// document ends the run before a request goes out. Each stage.At comes ahead of the work it names,
// since HostFailure carries only the reason and not the path.
int Run(const Options& o, Stage& stage)
{
    const TspHash::tspHashAlgorithm algorithm = TspHash::GetHashAlgorithmByName(o.hash.c_str());
    // Holds the --ca roots and later the --untrusted intermediates too. It is declared before the
    // HTTP and TSP clients, which are given its address, so it is destroyed after them.
    TspVector<TspCertificate> trusted;
    for (const std::string& path : o.cas) {
        stage.At(path, kExitFile);
        AddCertificates(path, trusted);
    }
    if (!o.untrusted.empty()) {
        stage.At(o.untrusted, kExitFile);
        // Kept apart from `trusted` until checked: the self-signed test must hit only the
        // --untrusted certificates, as roots from --ca are usually self-signed themselves.
        TspVector<TspCertificate> intermediates;
        AddCertificates(o.untrusted, intermediates);
        // The library's store never accepts a chain that ends below one of
        // the trusted roots, so intermediates beside the roots only help
        // build the chain; a self-signed certificate would be a root.
        for (size_t i = 0; i < intermediates.GetSize(); ++i) {
            if (intermediates.GetAt(i).IsSelfSigned())
                throw HostFailure{"a self-signed certificate is no intermediate; give roots "
                                  "with --ca"};
            trusted.Add(intermediates.GetAt(i));
        }
    }
    stage.At(o.in, kExitFile);
    const TspArray<unsigned char> digest = HashFile(o.in, algorithm);

    // From here a failure means exit status 1 instead of 3, until the token is to be written.
    stage.At(o.url, kExitFailure);
    CurlHttpClient http;
    if (o.timeoutSeconds != 0)
        http.SetTimeout(o.timeoutSeconds);
    if (!trusted.IsEmpty())
        http.SetCACertificates(&trusted);
    TspClient client;
    // The client gets a pointer to the transport, so `http` must be declared first and outlive it.
    client.SetHttpClient(&http);
    client.SetTsaAddress(StlStringW(ToUtf16(o.url).c_str()));
    // Must be the algorithm that made `digest`: an RFC 3161 request names the algorithm beside the
    // hash, and a different one here would mislabel it.
    client.SetHashAlgorithm(algorithm);
    // The authority has to repeat the nonce in its reply, which ties the reply to this request;
    // without it, an earlier reply for the same digest would fit as well.
    client.SetUseNonce(1);
    // Decided by --ca and not by whether `trusted` is empty: with --untrusted alone the list holds
    // intermediates but no root, so `verify` stays false and TimeStamp gets 0.
    const bool verify = !o.cas.empty();
    if (verify)
        client.SetCACertificates(&trusted);

    TspTimeStamp token = client.TimeStamp(digest, verify ? 1 : 0);

    const TspCertificate* tsa = token.GetTsaCertificate();
    std::printf("Time:          %s (%s)\n", Printable(token.GetGeneralizedTime().c_str()).c_str(),
                UtcText(token.GetTime()).c_str());
    std::printf("Serial number: %s\n", token.GetSerialNumberStringHex().c_str());
    std::printf("Policy:        %s\n", Printable(token.GetPolicyId().c_str()).c_str());
    // The pointer is null when there is no TSA certificate to show. The string Printable returns
    // lives until printf is done, so its c_str() can be passed directly; kept in a variable first,
    // the pointer would dangle.
    std::printf("TSA:           %s\n", tsa ? Printable(tsa->GetSubjectStringX500(0).c_str()).c_str()
                                           : "(not in the token)");
    std::printf("Verified:      %s\n",
                verify ? "yes: imprint, nonce, policy, time, signature and chain"
                       : "imprint and nonce only (no --ca given)");
    // The token is written last, so when writing fails the details above are already printed and
    // the exit status is 3.
    if (!o.out.empty()) {
        stage.At(o.out, kExitFile);
        const TspArray<unsigned char> der = token.Encode(0);
        std::string why;
        if (!example::WriteFile(o.out, der.GetData(), der.GetSize(), why))
            throw HostFailure{"cannot write: " + why};
        std::printf("Token:         %s (%zu bytes, DER)\n", Printable(o.out).c_str(),
                    der.GetSize());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    example::gProgram = "tarn-timestamp";
    Options options;
    const int parsed = Parse(argc, argv, options);
    // Zero counts as finished too, so the test is not for nonzero: only -1 goes on to the library
    // setup.
    if (parsed >= 0)
        return parsed;
    // Before any object is made: each copies the table when it is made.
    if (const LogCallbacks* table = example::LogTable(options.verbosity))
        Mirvan_InitializeLogging(table);
    if (Mirvan_Initialize(1) != 1) {
        example::ErrorLine("", "Mirvan_Initialize failed");
        return kExitFailure;
    }
    // Lives outside Run because ReportFailures still needs the last step and its status after an
    // exception has unwound Run.
    Stage stage;
    const int status = example::ReportFailures<TspException>(stage, options.verbosity,
                                                             [&] { return Run(options, stage); });
    // Run's certificates, clients and token are its locals, gone by now whether it returned or
    // threw. Library objects declared in main itself would outlive this call.
    Mirvan_Uninitialize();
    return status;
}
