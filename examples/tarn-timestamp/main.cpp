// Obtains an RFC 3161 time stamp for a file from a time-stamp authority,
// as a host of libmirvan would: the file is hashed, a TspClient sends the
// hash through the libcurl transport, the token is checked and written.
//
//   tarn-timestamp --url URL --in FILE [--hash sha1|sha224|sha256|sha384|sha512]
//                  [--ca CA.pem ...] [--untrusted CERTS.pem] [--out TOKEN.der]
//
// Every reply must answer its request (imprint and nonce). With --ca the
// token is verified in full: policy, time, TSA certificate, signature and
// the TSA's chain up to one of the given roots for the time-stamping
// purpose; the same roots are trusted for an https URL. --untrusted offers
// intermediate certificates the token may lack; they help build the chain
// but are never trusted themselves (self-signed ones are refused). Prints
// the time, serial number, policy and TSA name; exits 1 with the error's
// number and text on any failure, 2 for a bad command line.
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
#include <fstream>
#include <string>
#include <vector>

#include "common/host_text.h"

using namespace MirvanLib;

namespace {

using example::ReadFile;
using example::ToUtf16;
using example::ToUtf8;
using example::UtcText;

struct Options
{
    std::string url;
    std::string in;
    std::string hash = "sha256";
    std::vector<std::string> cas;
    std::string untrusted;
    std::string out;
};

const char kUsage[] =
    "usage: tarn-timestamp --url URL --in FILE [--hash sha1|sha224|sha256|sha384|sha512]\n"
    "                      [--ca CA.pem ...] [--untrusted CERTS.pem] [--out TOKEN.der]\n";

bool Parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (arg == "--url")
            o.url = value;
        else if (arg == "--in")
            o.in = value;
        else if (arg == "--hash")
            o.hash = value;
        else if (arg == "--ca")
            o.cas.push_back(value);
        else if (arg == "--untrusted")
            o.untrusted = value;
        else if (arg == "--out")
            o.out = value;
        else
            return false;
    }
    return !o.url.empty() && !o.in.empty();
}

// Every certificate of a PEM file, in order.
bool LoadPem(const std::string& path, TspVector<TspCertificate>& into, std::string& why)
{
    std::string text;
    if (!ReadFile(path, text)) {
        why = "cannot read " + path;
        return false;
    }
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    size_t count = 0;
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at)) {
        size_t stop = text.find(end, at);
        if (stop == std::string::npos)
            break;
        stop += end.size();
        into.Add(TspCertificate(text.substr(at, stop - at).c_str()));
        ++count;
        at = stop;
    }
    if (count == 0)
        why = path + " holds no PEM certificate";
    return count > 0;
}

// The file's hash, read in pieces.
TspArray<unsigned char> HashFile(const std::string& path, TspHash::tspHashAlgorithm algorithm,
                                 std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    TspArray<unsigned char> digest;
    if (!in) {
        why = "cannot read " + path;
        return digest;
    }
    TspHash hash(algorithm);
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize n = in.gcount();
        if (n > 0)
            hash.Update(reinterpret_cast<const unsigned char*>(buffer.data()),
                        static_cast<size_t>(n));
    }
    hash.Finish(digest);
    return digest;
}

int Run(const Options& o)
{
    TspHash::tspHashAlgorithm algorithm = TspHash::GetHashAlgorithmByName(o.hash.c_str());
    std::string why;
    TspVector<TspCertificate> trusted;
    for (const std::string& path : o.cas) {
        if (!LoadPem(path, trusted, why)) {
            std::fprintf(stderr, "tarn-timestamp: %s\n", why.c_str());
            return 2;
        }
    }
    if (!o.untrusted.empty()) {
        TspVector<TspCertificate> intermediates;
        if (!LoadPem(o.untrusted, intermediates, why)) {
            std::fprintf(stderr, "tarn-timestamp: %s\n", why.c_str());
            return 2;
        }
        // The library's store never accepts a chain that ends below one of
        // the trusted roots, so intermediates beside the roots only help
        // build the chain; a self-signed certificate would be a root.
        for (size_t i = 0; i < intermediates.GetSize(); ++i) {
            if (intermediates.GetAt(i).IsSelfSigned()) {
                std::fprintf(stderr,
                             "tarn-timestamp: %s: a self-signed certificate is no "
                             "intermediate; give roots with --ca\n",
                             o.untrusted.c_str());
                return 2;
            }
            trusted.Add(intermediates.GetAt(i));
        }
    }
    const TspArray<unsigned char> digest = HashFile(o.in, algorithm, why);
    if (digest.IsEmpty()) {
        std::fprintf(stderr, "tarn-timestamp: %s\n", why.c_str());
        return 2;
    }

    CurlHttpClient http;
    http.SetTimeout(60);
    if (!trusted.IsEmpty())
        http.SetCACertificates(&trusted);
    TspClient client;
    client.SetHttpClient(&http);
    client.SetTsaAddress(StlStringW(ToUtf16(o.url).c_str()));
    client.SetHashAlgorithm(algorithm);
    client.SetUseNonce(1);
    const bool verify = !o.cas.empty();
    if (verify)
        client.SetCACertificates(&trusted);

    TspTimeStamp token = client.TimeStamp(digest, verify ? 1 : 0);

    const TspCertificate* tsa = token.GetTsaCertificate();
    std::printf("Time:          %s (%s)\n", token.GetGeneralizedTime().c_str(),
                UtcText(token.GetTime()).c_str());
    std::printf("Serial number: %s\n", token.GetSerialNumberStringHex().c_str());
    std::printf("Policy:        %s\n", token.GetPolicyId().c_str());
    std::printf("TSA:           %s\n",
                tsa ? ToUtf8(tsa->GetSubjectStringX500(0).c_str()).c_str() : "(not in the token)");
    std::printf("Verified:      %s\n",
                verify ? "yes: imprint, nonce, policy, time, signature and chain"
                       : "imprint and nonce only (no --ca given)");
    if (!o.out.empty()) {
        const TspArray<unsigned char> der = token.Encode(0);
        std::ofstream out(o.out, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(der.GetData()),
                  static_cast<std::streamsize>(der.GetSize()));
        if (!out) {
            std::fprintf(stderr, "tarn-timestamp: cannot write %s\n", o.out.c_str());
            return 1;
        }
        std::printf("Token:         %s (%zu bytes, DER)\n", o.out.c_str(), der.GetSize());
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
    if (Mirvan_Initialize(1) != 1) {
        std::fprintf(stderr, "tarn-timestamp: Mirvan_Initialize failed\n");
        return 1;
    }
    int rc = 1;
    try {
        rc = Run(options);
    } catch (const TspException& e) {
        const char16_t* detail = e.GetErrorMessage();
        std::fprintf(stderr, "tarn-timestamp: error %d: %s%s%s\n", e.GetErrorNumber(),
                     ToUtf8(e.GetErrorDescription()).c_str(), detail ? " " : "",
                     detail ? ToUtf8(detail).c_str() : "");
        rc = 1;
    }
    Mirvan_Uninitialize();
    return rc;
}
