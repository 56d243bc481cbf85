// Fetches the CRL of an issuer valid at a given time, as a host of
// libpellam would: from an XML CRL service (CrlClientTarn, by POST) or from
// a per-day download URL (CrlClientPostZozide, by GET), over the libcurl
// transport.
//
//   tarn-crl (--service URL | --download URL) --issuer ISSUER.pem
//            --time UNIX_SECONDS [--out CRL.der]
//
// The service is asked for the issuer named by the Base64 of the DER
// subject of ISSUER.pem, a line feed after every 76 characters. The library
// hands out what the service sent, so the host checks the result itself:
// the CRL must name the certificate's subject as its issuer and carry a
// signature that verifies with the certificate's key. Prints the issuer,
// thisUpdate, nextUpdate and the number of entries; exits 1 with the
// error's number and text on any failure, 2 for a bad command line.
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

#include "common/host_text.h"

using namespace PellamLib;

namespace {

using example::ReadFile;
using example::ToUtf16;
using example::ToUtf8;
using example::UtcText;

struct Options
{
    std::string service;
    std::string download;
    std::string issuer;
    int64_t time = 0;
    std::string out;
};

const char kUsage[] = "usage: tarn-crl (--service URL | --download URL) --issuer ISSUER.pem\n"
                      "                --time UNIX_SECONDS [--out CRL.der]\n";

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

bool Parse(int argc, char** argv, Options& o)
{
    bool timeGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (arg == "--service")
            o.service = value;
        else if (arg == "--download")
            o.download = value;
        else if (arg == "--issuer")
            o.issuer = value;
        else if (arg == "--time")
            timeGiven = ParseTime(value, o.time);
        else if (arg == "--out")
            o.out = value;
        else
            return false;
    }
    return o.service.empty() != o.download.empty() && !o.issuer.empty() && timeGiven;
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

int Run(const Options& o)
{
    std::string pem;
    if (!ReadFile(o.issuer, pem)) {
        std::fprintf(stderr, "tarn-crl: cannot read %s\n", o.issuer.c_str());
        return 2;
    }
    const X509CrlCertificate issuer(pem.c_str());

    CurlHttpClient http;
    http.SetTimeout(60);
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
    client->SetIssueTime(o.time);

    CrlResponse response;
    client->SendRequest(response);
    const X509Crl* crl = response.GetCrl();
    if (!crl) {
        std::fprintf(stderr, "tarn-crl: the service answered error %u: %s\n",
                     response.GetErrorCode(), ToUtf8(response.GetErrorMessage().c_str()).c_str());
        return 1;
    }

    // What the service sent is not checked by the library.
    X509_CRL* x509Crl = crl->GetX509Crl();
    if (X509_NAME_cmp(X509_CRL_get_issuer(x509Crl), X509_get_subject_name(issuer.GetX509())) != 0) {
        std::fprintf(stderr, "tarn-crl: the CRL's issuer is not the subject of %s\n",
                     o.issuer.c_str());
        return 1;
    }
    EVP_PKEY* key = X509_get0_pubkey(issuer.GetX509());
    if (!key || X509_CRL_verify(x509Crl, key) != 1) {
        std::fprintf(stderr, "tarn-crl: the CRL's signature does not verify with the key of %s\n",
                     o.issuer.c_str());
        return 1;
    }

    const STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(x509Crl);
    std::printf("Issuer:     %s\n", ToUtf8(crl->GetIssuerStringX500().c_str()).c_str());
    std::printf("thisUpdate: %s\n", UtcText(crl->GetThisUpdate()).c_str());
    std::printf("nextUpdate: %s\n", UtcText(crl->GetNextUpdate()).c_str());
    std::printf("Entries:    %d\n", entries ? sk_X509_REVOKED_num(entries) : 0);
    if (!o.out.empty()) {
        const tarnstd::TarnArray<unsigned char> der = crl->Export();
        std::ofstream out(o.out, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(der.GetData()),
                  static_cast<std::streamsize>(der.GetSize()));
        if (!out) {
            std::fprintf(stderr, "tarn-crl: cannot write %s\n", o.out.c_str());
            return 1;
        }
        std::printf("CRL:        %s (%zu bytes, DER)\n", o.out.c_str(),
                    static_cast<size_t>(der.GetSize()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (Pellam_Initialize(0) != 1) {
        std::fputs("tarn-crl: Pellam_Initialize failed\n", stderr);
        return 1;
    }
    int rc = 1;
    try {
        rc = Run(options);
    } catch (const CrlException& e) {
        const std::string detail = ToUtf8(e.GetErrorMessage().c_str());
        std::fprintf(stderr, "tarn-crl: error %d: %s%s%s%s\n", e.GetErrorNumber(),
                     ToUtf8(e.GetErrorDescription().c_str()).c_str(), detail.empty() ? "" : " (",
                     detail.c_str(), detail.empty() ? "" : ")");
        rc = 1;
    }
    Pellam_Uninitialize();
    return rc;
}
