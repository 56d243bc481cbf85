// OcspClient with the libcurl transport against `openssl ocsp` as a
// responder: the front's one-shot routes in every responder variant, and a
// long-running `openssl ocsp -port` whose own HTTP/1.0 answers the client
// reads and whose record of the request shows what went on the wire.
#include <dostel/CurlHttpClient.h>
#include <dostel/Dostel.h>
#include <dostel/OcspClient.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspSingleResponse.h>
#include <dostel/TarnHttpClient.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/tools.h"
#include "dostel_test_util.h"
#include "peers/LocalPeers.h"
#include "peers/PeerTools.h"
#include "peers/Peers.h"

namespace {

using namespace dosteltest;
using DostelLib::CurlHttpClient;
using DostelLib::OcspClient;
using DostelLib::OcspHash;
using DostelLib::OcspResponse;
using DostelLib::OcspSingleResponse;
using tarntest::Peers;

const Peers& P()
{
    return Peers::ForThisRun();
}

std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
        out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return out + "\"";
}

// A one-shot responder behind the front's /ocsp/<name>.
std::string RouteSpec(const std::string& index, const std::string& ca, const std::string& signer,
                      const std::vector<std::string>& args)
{
    std::string spec = "{\"index\": " + JsonText(index) +
                       ", \"ca\": " + JsonText(P().Pki().Path(ca + ".cert.pem")) +
                       ", \"rsigner\": " + JsonText(P().Pki().Path(signer + ".cert.pem")) +
                       ", \"rkey\": " + JsonText(P().Pki().Path(signer + ".key.pem")) +
                       ", \"args\": [";
    for (size_t i = 0; i < args.size(); ++i)
        spec += (i ? ", " : "") + JsonText(args[i]);
    return spec + "]}";
}

struct Row
{
    const char* name;
    const char* cert;
    std::string ca;  // the CA database and -CA
    std::string signer;
    std::vector<std::string> args;
    std::optional<int> expected;
    OcspSingleResponse::ocspCertificateStatus status;
    bool emptyIndex = false;
};

constexpr auto kGood = OcspSingleResponse::ocspCertStatusGood;
constexpr auto kRevoked = OcspSingleResponse::ocspCertStatusRevoked;
constexpr auto kUnknown = OcspSingleResponse::ocspCertStatusUnknown;

TEST(OcspClientNet, ResponderVariants)
{
    const std::string emptyIndex = tarntest::PerTestDir() + "/empty-index.txt";
    std::ofstream(emptyIndex).close();
    const Row rows[] = {
        {"good", "leafA", "int", "ocsp", {}, std::nullopt, kGood},
        {"revoked", "leafR", "int", "ocsp", {}, std::nullopt, kRevoked},
        {"unknown", "leafA", "int", "ocsp", {}, std::nullopt, kUnknown, true},
        {"by key", "leafA", "int", "ocsp", {"-resp_key_id"}, std::nullopt, kGood},
        {"CA-signed", "leafA", "int", "int", {}, std::nullopt, kGood},
        {"CA-signed without certificates",
         "leafA",
         "int",
         "int",
         {"-resp_no_certs"},
         std::nullopt,
         kGood},
        {"delegated without certificates",
         "leafA",
         "int",
         "ocsp",
         {"-resp_no_certs"},
         OcspException::kErrResponseVerification,
         kGood},
        {"bad signature",
         "leafA",
         "int",
         "ocsp",
         {"-badsig"},
         OcspException::kErrInvalidSignature,
         kGood},
        {"CertID with SHA-256",
         "leafSHA1",
         "int",
         "ocsp",
         {"-rcid", "sha256"},
         OcspException::kErrResponseVerification,
         kGood},
        {"an unrelated CA answers",
         "leafA",
         "other",
         "other",
         {},
         OcspException::kErrResponseVerification,
         kGood},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string index =
            row.emptyIndex ? emptyIndex : P().Pki().Path("ocsp." + row.ca + ".index");
        const std::string name = tarntest::TestToken() + "-" + std::to_string(++n);
        tarntest::OcspRoute route(P(), name, RouteSpec(index, row.ca, row.signer, row.args));
        CurlHttpClient transport;
        transport.SetTimeout(20);
        OcspClient client;
        client.SetHttpClient(&transport);
        client.SetUrl(W(P().Url("front.http", "/ocsp/" + name)));
        client.SetIssuerCertificates(Certs(P().Pki(), {"int", "root"}));
        client.SetCACertificates(Certs(P().Pki(), {"root", "int", "other"}));
        OcspResponse response;
        EXPECT_EQ(row.expected,
                  CodeOf([&] { client.SendRequest(Cert(P().Pki(), row.cert), response, 1); }));
        EXPECT_EQ(200u, transport.GetStatusCode());
        if (row.expected)
            continue;
        ASSERT_EQ(1u, response.GetSingleResponses().GetSize());
        EXPECT_EQ(row.status, response.GetSingleResponses().GetAt(0).GetCertificateStatus());
    }
}

// `openssl ocsp -port` itself: HTTP/1.0 with a lower-case "Content-type",
// the nonce echoed, nextUpdate with -nmin. Its -reqout holds exactly the
// bytes received: one Request, the chosen digest, a 16-byte nonce.
TEST(OcspClientNet, TheToolsOwnServer)
{
    const std::string received = tarntest::PerTestDir() + "/received.der";
    tarntest::OcspResponder::Options options;
    options.index = P().Pki().Path("ocsp.int.index");
    options.ca = P().Pki().Path("int.cert.pem");
    options.rsigner = P().Pki().Path("ocsp.cert.pem");
    options.rkey = P().Pki().Path("ocsp.key.pem");
    options.extraArgs = {"-nmin", "5", "-reqout", received};
    tarntest::OcspResponder responder(options);

    CurlHttpClient transport;
    transport.SetTimeout(20);
    LogCapture log;
    OcspClient client;
    client.SetHttpClient(&transport);
    client.SetUrl(W(responder.Url()));
    client.SetHashAlgorithm(OcspHash::ocspHashSHA384);
    client.SetIssuerCertificates(Certs(P().Pki(), {"int"}));
    client.SetCACertificates(Certs(P().Pki(), {"root", "int"}));
    OcspResponse response;
    ASSERT_EQ(std::nullopt,
              CodeOf([&] { client.SendRequest(Cert(P().Pki(), "leafR"), response, 1); }))
        << log.All();
    const OcspSingleResponse& single = response.GetSingleResponses().GetAt(0);
    EXPECT_EQ(OcspSingleResponse::ocspCertStatusRevoked, single.GetCertificateStatus());
    EXPECT_EQ(OcspSingleResponse::ocspReasonKeyCompromise, single.GetRevocationReason());
    EXPECT_GT(single.GetNextUpdate(), single.GetThisUpdate());
    EXPECT_FALSE(log.HasLine("debug", "SendRequest: nonce not echoed")) << log.All();

    const std::string text = tarntest::RunTool("openssl ocsp -reqin '" + received + "' -req_text");
    EXPECT_EQ(1u, [&] {
        size_t count = 0;
        for (size_t at = text.find("Certificate ID:"); at != std::string::npos;
             at = text.find("Certificate ID:", at + 1))
            ++count;
        return count;
    }());
    EXPECT_NE(std::string::npos, text.find("Hash Algorithm: sha384")) << text;
    EXPECT_NE(std::string::npos, text.find("OCSP Nonce:")) << text;
    const size_t nonce = text.find("OCSP Nonce:");
    EXPECT_NE(std::string::npos, text.find("0410", nonce)) << text;
}

// The same exchange over the raw-socket transport, against the front's
// shared responder for int.
TEST(OcspClientNet, OverTheRawSocketTransport)
{
    for (const char* name : {"leafA", "leafR"}) {
        SCOPED_TRACE(name);
        DostelLib::TarnHttpClient transport;
        transport.SetTimeout(20);
        OcspClient client;
        client.SetHttpClient(&transport);
        client.SetUrl(W(P().Url("front.http", "/ocsp/int")));
        client.SetIssuerCertificates(Certs(P().Pki(), {"int"}));
        client.SetCACertificates(Certs(P().Pki(), {"root", "int"}));
        OcspResponse response;
        ASSERT_EQ(std::nullopt,
                  CodeOf([&] { client.SendRequest(Cert(P().Pki(), name), response, 1); }));
        EXPECT_EQ(200u, transport.GetStatusCode());
        EXPECT_EQ(std::string(name) == "leafA" ? kGood : kRevoked,
                  response.GetSingleResponses().GetAt(0).GetCertificateStatus());
    }
}

// Initialize, Uninitialize, Initialize: the clean-up left OpenSSL able to
// run a TLS exchange and verify an answer.
TEST(OcspClientNet, ExchangeAfterARestart)
{
    ASSERT_EQ(1, Dostel_Initialize(1));
    ASSERT_EQ(1, Dostel_Uninitialize());
    ASSERT_EQ(1, Dostel_Initialize(1));
    OcspVector<OcspCertificate> roots = Certs(P().Pki(), {"root"});
    CurlHttpClient transport;
    transport.SetTimeout(20);
    transport.SetCACertificates(&roots);
    OcspClient client;
    client.SetHttpClient(&transport);
    client.SetUrl(W(P().Url("front.https", "/ocsp/int")));
    client.SetIssuerCertificates(Certs(P().Pki(), {"int"}));
    client.SetCACertificates(Certs(P().Pki(), {"root", "int"}));
    OcspResponse response;
    EXPECT_EQ(std::nullopt,
              CodeOf([&] { client.SendRequest(Cert(P().Pki(), "leafA"), response, 1); }));
    EXPECT_EQ(1, Dostel_Uninitialize());
}

}  // namespace
