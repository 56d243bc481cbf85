// Asks an OCSP responder about one certificate, as a host of libdostel
// would, and prints the verified answer. Builds against the installed
// headers and libraries only.
//
//   tarn-ocsp --url URL --cert CERT.pem --issuer ISSUER.pem [--ca CA.pem ...]
//             [--nonce] [--hash sha1|sha256]
//
// Exit status: 0 good, 1 revoked, 2 unknown, 3 failure (the error's number
// and text on standard error), 4 bad command line.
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
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/host_text.h"

namespace {

using example::ReadFile;
using example::ToUtf16;
using example::ToUtf8;
using example::UtcText;

using namespace DostelLib;

constexpr int kExitFailure = 3;
constexpr int kExitUsage = 4;

std::string Time(int64_t seconds)
{
    return seconds == 0 ? "(none)" : UtcText(seconds);
}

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
    return "other";
}

// Every certificate of a PEM file (a bundle holds several).
std::vector<OcspCertificate> LoadCertificates(const std::string& path)
{
    std::string text;
    if (!ReadFile(path, text))
        throw std::runtime_error("cannot read " + path);
    static const std::string kEnd = "-----END CERTIFICATE-----";
    std::vector<OcspCertificate> out;
    for (size_t begin = text.find("-----BEGIN CERTIFICATE-----"); begin != std::string::npos;
         begin = text.find("-----BEGIN CERTIFICATE-----", begin + 1)) {
        const size_t end = text.find(kEnd, begin);
        if (end == std::string::npos)
            break;
        out.emplace_back(text.substr(begin, end + kEnd.size() - begin).c_str());
    }
    if (out.empty())
        throw std::runtime_error("no PEM certificate in " + path);
    return out;
}

int Usage()
{
    std::fprintf(
        stderr, "usage: tarn-ocsp --url URL --cert CERT.pem --issuer ISSUER.pem [--ca CA.pem ...]\n"
                "                 [--nonce] [--hash sha1|sha256]\n"
                "The response is verified against the --ca certificates (the root and the\n"
                "intermediate CAs of the responder's chain); without --ca, against the issuer.\n");
    return kExitUsage;
}

// One exchange and its report; the exit status.
int Run(const std::string& url, const std::string& certPath, const std::string& issuerPath,
        const std::vector<std::string>& caPaths, bool nonce, OcspHash::ocspHashAlgorithm hash)
{
    try {
        const std::vector<OcspCertificate> certs = LoadCertificates(certPath);
        OcspVector<OcspCertificate> issuers;
        for (const OcspCertificate& c : LoadCertificates(issuerPath))
            issuers.Add(c);
        OcspVector<OcspCertificate> cas;
        for (const std::string& path : caPaths)
            for (const OcspCertificate& c : LoadCertificates(path))
                cas.Add(c);
        if (cas.IsEmpty())
            cas = issuers;

        CurlHttpClient transport;
        transport.SetConnectTimeout(10);
        transport.SetTimeout(30);
        OcspClient client;
        client.SetHttpClient(&transport);
        client.SetUrl(StlStringW(ToUtf16(url).c_str()));
        client.SetHashAlgorithm(hash);
        client.SetUseNonce(nonce ? 1 : 0);
        client.SetIssuerCertificates(issuers);
        client.SetCACertificates(cas);

        OcspResponse response;
        client.SendRequest(certs.front(), response, 1);
        const OcspSingleResponse& single = response.GetSingleResponses().GetAt(0);
        int exitCode = 2;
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
            exitCode = 1;
            break;
        default:
            std::printf("unknown\n");
            break;
        }
        std::printf("thisUpdate: %s\nnextUpdate: %s\n", Time(single.GetThisUpdate()).c_str(),
                    Time(single.GetNextUpdate()).c_str());
        return exitCode;
    } catch (const OcspException& e) {
        std::string text = ToUtf8(e.GetErrorDescription());
        const std::string detail = ToUtf8(e.GetErrorMessage());
        if (!detail.empty())
            text += " (" + detail + ")";
        std::fprintf(stderr, "error %d: %s\n", e.GetErrorNumber(), text.c_str());
        return kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return kExitFailure;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string url, certPath, issuerPath;
    std::vector<std::string> caPaths;
    bool nonce = false;
    OcspHash::ocspHashAlgorithm hash = OcspHash::ocspHashNone;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--url" && hasValue) {
            url = argv[++i];
        } else if (arg == "--cert" && hasValue) {
            certPath = argv[++i];
        } else if (arg == "--issuer" && hasValue) {
            issuerPath = argv[++i];
        } else if (arg == "--ca" && hasValue) {
            caPaths.push_back(argv[++i]);
        } else if (arg == "--nonce") {
            nonce = true;
        } else if (arg == "--hash" && hasValue) {
            const std::string name = argv[++i];
            if (name == "sha1")
                hash = OcspHash::ocspHashSHA1;
            else if (name == "sha256")
                hash = OcspHash::ocspHashSHA256;
            else
                return Usage();
        } else {
            return Usage();
        }
    }
    if (url.empty() || certPath.empty() || issuerPath.empty())
        return Usage();

    if (Dostel_Initialize(0) != 1) {
        std::fprintf(stderr, "error: Dostel_Initialize failed\n");
        return kExitFailure;
    }
    const int status = Run(url, certPath, issuerPath, caPaths, nonce, hash);
    Dostel_Uninitialize();
    return status;
}
