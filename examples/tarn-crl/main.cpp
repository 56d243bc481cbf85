// Fetches the CRL of an issuer valid at a given time, as a host of
// libpellam would: from an XML CRL service (CrlClientTarn, by POST) or from
// a per-day download URL (CrlClientPostZozide, by GET), over the libcurl
// transport. See kHelp for the command line and the exit statuses.
//
// The service is asked for the issuer named by the Base64 of the DER
// subject of ISSUER.pem, a line feed after every 76 characters. The library
// hands out what the service sent, so the host checks the result itself:
// the CRL must name the certificate's subject as its issuer and carry a
// signature that verifies with the certificate's key.
//
// Builds against the installed headers and libraries only.
#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <pellam/CrlClientPostZozide.h>
#include <pellam/CrlClientTarn.h>
#include <pellam/CrlException.h>
#include <pellam/CrlResponse.h>
#include <pellam/CurlHttpClient.h>
#include <pellam/Pellam.h>
#include <pellam/X509Crl.h>
#include <pellam/X509CrlCertificate.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "common/host_cli.h"
#include "common/host_inputs.h"
#include "common/host_io.h"
#include "common/host_log.h"
#include "common/host_text.h"

using namespace PellamLib;

namespace {

using example::HostFailure;
using example::Stage;
using example::ToUtf16;
using example::ToUtf8;
using example::UtcText;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = example::kExitUsage;
constexpr int kExitFile = example::kExitError;

const std::string kHelp =
    std::string("usage: tarn-crl (--service URL | --download URL) --issuer ISSUER.pem\n"
                "                --time UNIX_SECONDS [options]\n"
                "\n"
                "Fetches the CRL of the CA in ISSUER.pem that is valid at the given time and\n"
                "prints its issuer, thisUpdate, nextUpdate and number of entries.\n"
                "\n"
                "  --service URL      an XML CRL service, asked by POST for the issuer's CRL\n"
                "  --download URL     a per-day CRL download address, asked by GET with the\n"
                "                     day's date parameters (one of the two is required)\n"
                "  --issuer FILE      certificate of the CRL's issuer, PEM (the first one of\n"
                "                     the file) or DER (required)\n"
                "  --time SECONDS     the time the CRL must be valid at, in seconds since\n"
                "                     1970-01-01 UTC (required)\n"
                "  --out FILE         write the CRL there (DER)\n") +
    example::kNetworkOptionsHelp +
    "\n"
    "The library hands out what the server sent; this program then checks that\n"
    "the CRL names the subject of ISSUER.pem as its issuer and that its signature\n"
    "verifies with that certificate's key. Nothing else is checked (no chain of\n"
    "the issuer, no freshness beyond the library's choice of the day). A CRL\n"
    "whose thisUpdate..nextUpdate does not cover --time is printed with a\n"
    "\"Warning:\" line saying on which side the time lies; the exit status stays\n"
    "0. An https URL trusts the system store only.\n"
    "\n"
    "ISSUER.pem is read whole, up to " +
    example::WholeFileBoundText() +
    ".\n"
    "\n"
    "Exit status:\n"
    "  0  the CRL was fetched and passed the checks above\n"
    "  1  the exchange failed, the service answered an error, or the CRL failed\n"
    "     the checks\n"
    "  3  a file could not be read, decoded or written\n"
    "  4  bad command line\n" +
    example::kErrorLinesHelp;

struct Options
{
    std::string service;
    std::string download;
    std::string issuer;
    std::string time;
    int64_t seconds = 0;
    std::string out;
    std::string timeout;
    unsigned long timeoutSeconds = 0;  // 0: the library's default
    int verbosity = 0;
};

bool ParseTime(const std::string& text, int64_t& time)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    time = value;
    return true;
}

// -1 to go on, else the exit status (help printed, or a usage error).
int Parse(int argc, char** argv, Options& o)
{
    example::CommandLine line(argc, argv);
    while (line.Next()) {
        if (line.Value("--service", o.service) || line.Value("--download", o.download) ||
            line.Value("--issuer", o.issuer) || line.Value("--time", o.time) ||
            line.Value("--out", o.out) || line.Value("--timeout", o.timeout) ||
            line.Verbose(o.verbosity) || line.Help())
            continue;
        line.Unknown();
    }
    if (o.service.empty() == o.download.empty())
        line.Fail("give one of --service and --download");
    line.Require(o.issuer, "--issuer");
    line.Require(o.time, "--time");
    if (!o.time.empty() && !ParseTime(o.time, o.seconds))
        line.Fail("--time: '" + o.time + "' is not a number of seconds since 1970");
    line.Seconds(o.timeout, "--timeout", o.timeoutSeconds);
    return line.Finish(kHelp, kExitUsage);
}

// The Base64 of `der`, a line feed after every 76 characters and none at
// the end: the form an XML CRL service expects the issuer in.
std::string Base64Lines(const tarnstd::TarnArray<unsigned char>& der)
{
    std::string base64(4 * ((der.GetSize() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&base64[0]), der.GetData(),
                                       static_cast<int>(der.GetSize()));
    base64.resize(length > 0 ? static_cast<size_t>(length) : 0);
    std::string lines;
    for (size_t at = 0; at < base64.size(); at += 76)
        lines += (at ? "\n" : "") + base64.substr(at, 76);
    return lines;
}

int Run(const Options& o, Stage& stage)
{
    stage.At(o.issuer, kExitFile);
    X509CrlCertificate issuer;
    bool first = true;
    example::ReadCertificateFile<X509CrlCertificate>(o.issuer,
                                                     [&](const X509CrlCertificate& certificate) {
                                                         if (first)
                                                             issuer = certificate;
                                                         first = false;
                                                     });

    const std::string& url = o.service.empty() ? o.download : o.service;
    stage.At(url, kExitFailure);
    CurlHttpClient http;
    if (o.timeoutSeconds != 0)
        http.SetTimeout(static_cast<long>(o.timeoutSeconds));
    std::unique_ptr<CrlClient> client;
    if (!o.service.empty()) {
        auto tarn = std::make_unique<CrlClientTarn>();
        tarn->SetUrl(tarnstd::TarnStringW(ToUtf16(o.service).c_str()));
        tarn->SetIssuerDN(tarnstd::TarnString(Base64Lines(issuer.GetSubject()).c_str()));
        client = std::move(tarn);
    } else {
        auto download = std::make_unique<CrlClientPostZozide>();
        download->SetUrl(tarnstd::TarnStringW(ToUtf16(o.download).c_str()));
        client = std::move(download);
    }
    client->SetHttpClient(&http);
    client->SetIssueTime(o.seconds);

    CrlResponse response;
    client->SendRequest(response);
    const X509Crl* crl = response.GetCrl();
    if (!crl)
        throw HostFailure{"the service answered error " + std::to_string(response.GetErrorCode()) +
                          ": " + ToUtf8(response.GetErrorMessage().c_str())};

    // What the service sent is not checked by the library.
    X509_CRL* x509Crl = crl->GetX509Crl();
    if (X509_NAME_cmp(X509_CRL_get_issuer(x509Crl), X509_get_subject_name(issuer.GetX509())) != 0)
        throw HostFailure{"the CRL's issuer is not the subject of " + o.issuer};
    EVP_PKEY* key = X509_get0_pubkey(issuer.GetX509());
    if (!key || X509_CRL_verify(x509Crl, key) != 1)
        throw HostFailure{"the CRL's signature does not verify with the key of " + o.issuer};

    const STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(x509Crl);
    std::printf("Issuer:     %s\n", example::Printable(crl->GetIssuerStringX500().c_str()).c_str());
    std::printf("thisUpdate: %s\n", UtcText(crl->GetThisUpdate()).c_str());
    std::printf("nextUpdate: %s\n", UtcText(crl->GetNextUpdate()).c_str());
    std::printf("Entries:    %d\n", entries ? sk_X509_REVOKED_num(entries) : 0);
    // The service picks the CRL; one that does not speak for --time is
    // shown all the same, with a word of it (a CRL without nextUpdate has
    // no end to its period).
    const int64_t nextUpdate = crl->GetNextUpdate();
    if (o.seconds < crl->GetThisUpdate())
        std::printf("Warning:    --time %s is before the CRL's thisUpdate: the CRL was issued "
                    "after that time\n",
                    UtcText(o.seconds).c_str());
    else if (nextUpdate != 0 && o.seconds > nextUpdate)
        std::printf("Warning:    --time %s is after the CRL's nextUpdate: a newer CRL may list "
                    "more\n",
                    UtcText(o.seconds).c_str());
    if (!o.out.empty()) {
        stage.At(o.out, kExitFile);
        const tarnstd::TarnArray<unsigned char> der = crl->Export();
        std::string why;
        if (!example::WriteFile(o.out, der.GetData(), der.GetSize(), why))
            throw HostFailure{"cannot write: " + why};
        std::printf("CRL:        %s (%zu bytes, DER)\n", example::Printable(o.out).c_str(),
                    static_cast<size_t>(der.GetSize()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    example::gProgram = "tarn-crl";
    Options options;
    const int parsed = Parse(argc, argv, options);
    if (parsed >= 0)
        return parsed;
    // Before any object is made: each copies the table when it is made.
    if (const LogCallbacks* table = example::LogTable(options.verbosity))
        Pellam_InitializeLogging(table);
    if (Pellam_Initialize(0) != 1) {
        example::ErrorLine("", "Pellam_Initialize failed");
        return kExitFailure;
    }
    Stage stage;
    const int status = example::ReportFailures<CrlException>(stage, options.verbosity,
                                                             [&] { return Run(options, stage); });
    Pellam_Uninitialize();
    return status;
}
