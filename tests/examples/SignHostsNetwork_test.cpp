// tarn-sign and tarn-verify against the shared peers: CAdES signatures at
// level B and T that `openssl cms -verify -cades` and tarn-verify both
// accept, changes
// that tarn-verify must find, and the network failures of the time-stamp
// exchange, each with the URL and the library's number, text and cause.
// See host_rows.h for what every row checks besides its own pattern.
#include "host_rows.h"

#include "common/tools.h"
#include "peers/LocalPeers.h"
#include "peers/Peers.h"
#include "peers/Process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using tarntest::CheckRow;
using tarntest::HostRow;
using tarntest::Places;
using tarntest::Stream;

Places PeerPlaces()
{
    const tarntest::Peers& peers = tarntest::Peers::ForThisRun();
    const tarntest::TestPki& pki = peers.Pki();
    const std::string dir = tarntest::PerTestDir();
    Places places;
    places["dir"] = dir;
    places["front"] = peers.Url("front.http", "");
    places["hostile"] = peers.Url("hostile.http", "");
    // Free a moment ago; nothing listens there.
    places["closed"] =
        "http://127.0.0.1:" + std::to_string(tarntest::ProbeFreeLoopbackPort()) + "/closed";
    places["root"] = pki.Path("root.cert.pem");
    places["int"] = pki.Path("int.cert.pem");
    places["leafA"] = pki.Path("leafA.cert.pem");
    places["leafA.key"] = pki.Path("leafA.key.enc.pem");
    places["leafA.pass"] =
        tarntest::WriteTempFile("signnet-leafA.pass", pki.Password("leafA.key.enc.pem") + "\n");
    places["leafEC"] = pki.Path("leafEC.cert.pem");
    places["leafEC.key"] = pki.Path("leafEC.key.pem");
    places["doc"] = dir + "/document.txt";
    std::ofstream(places["doc"]) << "a document worth a signature\n";
    places["other"] = dir + "/other.txt";
    std::ofstream(places["other"]) << "a document worth a signature!\n";
    return places;
}

std::string Filled(std::string text, const Places& places)
{
    for (const auto& [name, value] : places)
        for (size_t at; (at = text.find("{" + name + "}")) != std::string::npos;)
            text.replace(at, name.size() + 2, value);
    return text;
}

struct SignCase
{
    const char* name;
    std::vector<std::string> signArgs;  // besides --in {doc} and --out
    bool detached;
    bool timeStamped;
    const char* hash;  // the digest the signer makes
};

// Each signature passes OpenSSL's verifier with its ESS check, the content
// and the chain up to the root, and tarn-verify's checks; a time stamp's
// imprint matches and its token's CMS signature holds.
TEST(SignHostsNet, SignaturesPassBothVerifiers)
{
    const SignCase cases[] = {
        {"B, RSA, encrypted key, embedded",
         {"--cert", "{leafA}", "--key", "{leafA.key}", "--pass-file", "{leafA.pass}", "--chain",
          "{int}"},
         false,
         false,
         "sha256"},
        {"B, ECDSA, SHA-384, detached",
         {"--cert", "{leafEC}", "--key", "{leafEC.key}", "--chain", "{int}", "--hash", "sha384",
          "--detached"},
         true,
         false,
         "sha384"},
        {"T, RSA, embedded",
         {"--cert", "{leafA}", "--key", "{leafA.key}", "--pass-file", "{leafA.pass}", "--chain",
          "{int}", "--level", "T", "--tsa", "{front}/tsa/tsa_default", "--timeout", "30"},
         false,
         true,
         "sha256"},
        {"T, ECDSA, detached",
         {"--cert", "{leafEC}", "--key", "{leafEC.key}", "--chain", "{int}", "--level", "T",
          "--tsa", "{front}/tsa/tsa_default", "--detached"},
         true,
         true,
         "sha256"},
    };
    Places places = PeerPlaces();
    int n = 0;
    for (const SignCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = places.at("dir") + "/sig" + std::to_string(++n) + ".p7s";
        places["out"] = out;
        std::vector<std::string> args = {"--in", "{doc}", "--out", "{out}"};
        args.insert(args.end(), c.signArgs.begin(), c.signArgs.end());
        const tarntest::HostResult signedRun =
            CheckRow({"sign", "tarn-sign", args, 0, Stream::Out, "^Signed: "}, places);
        EXPECT_NE(std::string::npos,
                  signedRun.out.find(c.timeStamped ? "Form:   CAdES-T (baseline T)"
                                                   : "Form:   CAdES-BES (baseline B)"))
            << signedRun.out;

        tarntest::RunTool(Filled("openssl cms -verify -cades -binary -inform DER -in {out} "
                                 "-CAfile {root} -purpose any -out /dev/null",
                                 places) +
                          (c.detached ? Filled(" -content {doc}", places) : ""));
        // Baseline B: signing time and signing-certificate-v2 beside the
        // content type and the message digest; T: one signature time stamp.
        const std::string printed =
            tarntest::RunTool(Filled("openssl cms -cmsout -print -inform DER -in {out}", places));
        for (const char* attribute : {"signingTime", "id-smime-aa-signingCertificateV2"})
            EXPECT_NE(std::string::npos, printed.find(attribute)) << attribute << printed;
        EXPECT_EQ(c.timeStamped, printed.find("id-smime-aa-timeStampToken") != std::string::npos)
            << printed;

        std::vector<std::string> verify = {"--in", "{out}"};
        if (c.detached)
            verify.insert(verify.end(), {"--content", "{doc}"});
        const tarntest::HostResult r = CheckRow(
            {"verify", "tarn-verify", verify, 0, Stream::Out, "^Result: every check holds$"},
            places);
        EXPECT_NE(std::string::npos, r.out.find("Signature value:      intact")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("Message digest:       matches")) << r.out;
        EXPECT_EQ(c.timeStamped, r.out.find("imprint:            matches") != std::string::npos)
            << r.out;
        EXPECT_NE(std::string::npos,
                  r.out.find("Signing certificate:  matches (signing-certificate-v2, its first "
                             "identifier)"))
            << r.out;
        if (c.timeStamped) {
            EXPECT_NE(std::string::npos,
                      r.out.find("token signature:    intact (one TSA signer, its timeStamping "
                                 "purpose, signature value, content type, signing certificate"))
                << r.out;
        }

        if (c.detached) {
            // The same signature over another document: the digest differs.
            CheckRow({"other content",
                      "tarn-verify",
                      {"--in", "{out}", "--content", "{other}"},
                      1,
                      Stream::Out,
                      "^  Message digest: +DOES NOT MATCH \\(error 122: "},
                     places);
            // The digest of the document, given instead of the document;
            // then one byte off, and one of another length.
            places["digest"] = out + ".digest";
            places["hash"] = c.hash;
            tarntest::RunTool(Filled("openssl dgst -{hash} -binary -out {digest} {doc}", places));
            std::string digest = tarntest::ReadFile(places.at("digest"));
            const size_t size = digest.size();
            digest[0] = static_cast<char>(digest[0] ^ 0x80);
            places["baddigest"] = tarntest::WriteTempFile("signnet-bad.digest", digest);
            const struct
            {
                const char* name;
                const char* file;
                const char* alg;
                int status;
                Stream stream;
                std::string pattern;
            } digestRows[] = {
                {"digest", "{digest}", c.hash, 0, Stream::Out, "^  Message digest: +matches$"},
                {"digest one byte off", "{baddigest}", c.hash, 1, Stream::Out,
                 "^  Message digest: +DOES NOT MATCH \\(error 136: "},
                {"digest of another length", "{digest}", "sha512", 3, Stream::Err,
                 "^tarn-verify: {digest}: holds " + std::to_string(size) +
                     " bytes; a sha512 digest has 64$"},
            };
            for (const auto& d : digestRows)
                CheckRow({d.name,
                          "tarn-verify",
                          {"--in", "{out}", "--digest-file", d.file, "--digest-alg", d.alg},
                          d.status,
                          d.stream,
                          d.pattern},
                         places);
        }
    }
}

// The token's own signature line over tokens the TSA makes differently:
// ESS version 1, and no certificate at all (the query's certReq dropped on
// the way). Without its certificate in the token the TSA signer cannot be
// verified (the program takes no certificates of its own): the token is
// not valid and the exit status is 1.
TEST(SignHostsNet, TokenSignatureFollowsTheToken)
{
    const struct
    {
        const char* name;
        const char* tsa;
        int status;
        const char* tokenLine;  // ECMAScript
        const char* result;
    } rows[] = {
        {"ESS v2 token", "{front}/tsa/tsa_default", 0,
         "^    token signature: +intact \\(one TSA signer, its timeStamping purpose, signature "
         "value, content type, signing certificate, time\\)$",
         "Result: every check holds"},
        {"ESS v1 token", "{front}/tsa/tsa_essv1", 0,
         "^    token signature: +intact \\(one TSA signer, its timeStamping purpose, signature "
         "value, content type, signing certificate, time\\)$",
         "Result: every check holds"},
        {"token without certificates", "{front}/tsa/tsa_default/nocertreq", 1,
         "^    token signature: +INVALID \\(the TSA signer: .*114.*\\)$", "Result: a check FAILED"},
    };
    Places places = PeerPlaces();
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        places["out"] = places.at("dir") + "/token" + std::to_string(++n) + ".p7s";
        CheckRow({"sign",
                  "tarn-sign",
                  {"--in", "{doc}", "--out", "{out}", "--cert", "{leafEC}", "--key", "{leafEC.key}",
                   "--level", "T", "--tsa", row.tsa},
                  0,
                  Stream::Out,
                  "^Form:   CAdES-T \\(baseline T\\)$"},
                 places);
        const tarntest::HostResult r = CheckRow(
            {"verify", "tarn-verify", {"--in", "{out}"}, row.status, Stream::Out, row.tokenLine},
            places);
        EXPECT_NE(std::string::npos, r.out.find(row.result)) << r.out;
    }
}

// The signature value and the time stamp's imprint each break on their own.
TEST(SignHostsNet, ChangedBytesAreFound)
{
    Places places = PeerPlaces();
    places["out"] = places.at("dir") + "/stamped.p7s";
    CheckRow({"sign",
              "tarn-sign",
              {"--in", "{doc}", "--out", "{out}", "--cert", "{leafEC}", "--key", "{leafEC.key}",
               "--level", "T", "--tsa", "{front}/tsa/tsa_default"},
              0,
              Stream::Out,
              "^Signed: "},
             places);
    const std::string der = tarntest::ReadFile(places.at("out"));
    // The ECDSA signature value is the only OCTET STRING of 70 to 72 bytes
    // that starts with a DER SEQUENCE of two INTEGERs; flip its last byte.
    size_t at = std::string::npos;
    for (size_t i = 0; i + 4 < der.size(); ++i) {
        const unsigned char len = static_cast<unsigned char>(der[i + 1]);
        if (der[i] == 0x04 && len >= 70 && len <= 72 && der[i + 2] == 0x30 &&
            static_cast<unsigned char>(der[i + 3]) == len - 2 && der[i + 4] == 0x02) {
            at = i + 1 + 1 + len - 1;
            break;
        }
    }
    ASSERT_NE(std::string::npos, at) << "no ECDSA signature value found";
    std::string broken = der;
    broken[at] = static_cast<char>(broken[at] ^ 0x01);
    places["broken"] = tarntest::WriteTempFile("signnet-broken.p7s", broken);
    const tarntest::HostResult r = CheckRow({"signature byte flipped",
                                             "tarn-verify",
                                             {"--in", "{broken}"},
                                             1,
                                             Stream::Out,
                                             "^  Signature value: +BROKEN \\(error 140: "},
                                            places);
    // The time stamp still covers the old signature value.
    EXPECT_NE(std::string::npos, r.out.find("imprint:            DOES NOT MATCH")) << r.out;
}

struct FailureRow
{
    HostRow row;        // run as it stands, then with -v
    const char* cause;  // what a --verbose log line, and the line kept
                        // without it, must say (ECMAScript)
};

// The time-stamp exchange's failures: the line names the TSA's URL and the
// library's number and text, nothing is written, and the cause follows it
// (the library's last Error line), or --verbose shows all of them.
TEST(SignHostsNet, NetworkFailuresShowTheirCause)
{
    auto args = [](const char* tsa) {
        return std::vector<std::string>{"--in",    "{doc}",    "--out", "{dir}/never.p7s",
                                        "--cert",  "{leafEC}", "--key", "{leafEC.key}",
                                        "--level", "T",        "--tsa", tsa};
    };
    const FailureRow rows[] = {
        {{"closed port", "tarn-sign", args("{closed}"), 3, Stream::Err,
          "^tarn-sign: {closed}: error 105: "},
         "Couldn't connect|Connection refused"},
        {{"reply past the size bound", "tarn-sign", args("{hostile}/huge-length"), 3, Stream::Err,
          "^tarn-sign: {hostile}/huge-length: error 105: "},
         "larger than|[Mm]aximum file size"},
        {{"HTTP status 404", "tarn-sign", args("{hostile}/status/404"), 3, Stream::Err,
          "^tarn-sign: {hostile}/status/404: error 126: "},
         "status (code )?404"},
    };
    const Places places = PeerPlaces();
    for (const FailureRow& f : rows) {
        // Without --verbose the library's last Error line follows the error
        // line, which then points nowhere else.
        HostRow quiet = f.row;
        quiet.pattern += "(?!.*--verbose shows the cause)";
        const tarntest::HostResult q = CheckRow(quiet, places);
        EXPECT_TRUE(std::regex_search(tarntest::KeptCause("tarn-sign", q.err), std::regex(f.cause)))
            << "no kept line says " << f.cause << "\n"
            << q.err;

        HostRow verbose = f.row;
        verbose.name = "with --verbose";
        verbose.args.push_back("--verbose");
        SCOPED_TRACE(f.row.name);
        const tarntest::HostResult r = tarntest::RunHost("tarn-sign", [&] {
            std::vector<std::string> filled;
            for (const std::string& a : verbose.args)
                filled.push_back(Filled(a, places));
            return filled;
        }());
        EXPECT_EQ(3, r.status) << r.err;
        bool found = false;
        for (const std::string& line : tarntest::LogLines("tarn-sign", r.err))
            found = found || std::regex_search(line, std::regex(f.cause));
        EXPECT_TRUE(found) << "no log line says " << f.cause << "\n" << r.err;
        std::ifstream never(places.at("dir") + "/never.p7s");
        EXPECT_FALSE(never.good()) << "a signature was written";
    }
}

// --timeout bounds the time-stamp exchange: a TSA that accepts and never
// answers fails with the library's time-out error after about that long.
TEST(SignHostsNet, TimeoutBoundsTheExchange)
{
    const HostRow row{"silent TSA",
                      "tarn-sign",
                      {"--in", "{doc}", "--out", "{dir}/never.p7s", "--cert", "{leafEC}", "--key",
                       "{leafEC.key}", "--level", "T", "--tsa", "{hostile}/silent", "--timeout",
                       "1"},
                      3,
                      Stream::Err,
                      "^tarn-sign: {hostile}/silent: error 127: "};
    const tarntest::HostResult r = CheckRow(row, PeerPlaces(), std::chrono::seconds(30));
    EXPECT_LT(r.took, std::chrono::seconds(10));
}

}  // namespace
