// OcspClient through a transport that answers from memory: each request
// the client builds goes to `openssl ocsp` run offline with the responder
// variant of the row, so nonces, CertIDs and signatures are real; crafted
// answers (tryLater, garbage, another request's response) test the checks
// after decoding. None of the hostile answers may come back as a status.
#include <dostel/OcspClient.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspSingleResponse.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/objects.h>
#include <openssl/ocsp.h>

#include "common/tools.h"
#include "dostel_test_util.h"

namespace {

using namespace dosteltest;
using DostelLib::OcspClient;
using DostelLib::OcspHash;
using DostelLib::OcspResponse;
using DostelLib::OcspSingleResponse;
using tarntest::TestPki;

const TestPki& Pki()
{
    return TestPki::ForThisRun();
}

std::string Edge(const std::string& file)
{
    return std::string(TARN_EDGE_DIR) + "/" + file;
}

OcspCertificate EdgeCert(const std::string& file)
{
    return OcspCertificate(tarntest::ReadFile(Edge(file)).c_str());
}

const std::string kTryLater("\x30\x03\x0A\x01\x03", 5);

// The response with its responseType id-pkix-ocsp-basic (1.3.6.1.5.5.7.48.1.1)
// turned into id-pkix-ocsp-nonce (...48.1.2): same length, valid DER, and no
// BasicOCSPResponse any more.
std::string WithOtherResponseType(std::string der)
{
    const std::string basic("\x06\x09\x2B\x06\x01\x05\x05\x07\x30\x01\x01", 11);
    const size_t at = der.find(basic);
    EXPECT_NE(std::string::npos, at);
    if (at != std::string::npos)
        der[at + basic.size() - 1] = '\x02';
    return der;
}

// The response with its signature emptied (a zero-length BIT STRING), all
// else as signed.
std::string Unsigned(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<OCSP_RESPONSE, decltype(&OCSP_RESPONSE_free)> response(
        d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())), OCSP_RESPONSE_free);
    std::unique_ptr<OCSP_BASICRESP, decltype(&OCSP_BASICRESP_free)> basic(
        response ? OCSP_response_get1_basic(response.get()) : nullptr, OCSP_BASICRESP_free);
    if (!basic) {
        ADD_FAILURE() << "not a basic response";
        return der;
    }
    ASN1_BIT_STRING* signature =
        const_cast<ASN1_BIT_STRING*>(OCSP_resp_get0_signature(basic.get()));
    EXPECT_EQ(1, ASN1_BIT_STRING_set(signature, nullptr, 0));
    std::unique_ptr<OCSP_RESPONSE, decltype(&OCSP_RESPONSE_free)> rebuilt(
        OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()), OCSP_RESPONSE_free);
    unsigned char* out = nullptr;
    const int length = rebuilt ? i2d_OCSP_RESPONSE(rebuilt.get(), &out) : -1;
    EXPECT_GT(length, 0);
    std::string result(reinterpret_cast<const char*>(out), length > 0 ? length : 0);
    OPENSSL_free(out);
    return result;
}

// A client ready for an exchange about a certificate of `int`.
struct Rig
{
    MemoryTransport transport;
    OcspClient client;

    explicit Rig(MemoryTransport::Answer answer) : transport(std::move(answer))
    {
        client.SetHttpClient(&transport);
        client.SetUrl(W("http://127.0.0.1:9/ocsp"));
        client.SetIssuerCertificates(Certs(Pki(), {"int"}));
        // The chain of the responder's issuer: the delegated responder's
        // certificate is all the response carries.
        client.SetCACertificates(Certs(Pki(), {"root", "int"}));
    }
};

MemoryTransport::Answer Answering(const Responder& responder)
{
    return
        [responder](const std::string& request) { return MakeResponse(Pki(), request, responder); };
}

// The digest of the one CertID of a request, by OpenSSL's short name.
std::string CertIdDigest(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<OCSP_REQUEST, decltype(&OCSP_REQUEST_free)> request(
        d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(der.size())), OCSP_REQUEST_free);
    if (!request || OCSP_request_onereq_count(request.get()) != 1)
        return "(not one CertID)";
    ASN1_OBJECT* md = nullptr;
    OCSP_id_get0_info(nullptr, &md, nullptr, nullptr,
                      OCSP_onereq_get0_id(OCSP_request_onereq_get0(request.get(), 0)));
    return OBJ_nid2sn(OBJ_obj2nid(md));
}

TEST(OcspClient, PreconditionsInOrder)
{
    struct Row
    {
        const char* name;
        void (*spoil)(OcspClient&, OcspCertificate&);
        const char* line;
        const char* detail;
    };
    const Row rows[] = {
        {"no certificate", [](OcspClient&, OcspCertificate& c) { c.Reset(); },
         "SendRequest: Certificate not set.", "cert is none"},
        {"no issuers",
         [](OcspClient& client, OcspCertificate&) {
             client.SetIssuerCertificates(OcspVector<OcspCertificate>());
         },
         "SendRequest: Issuer certificates not set.", "m_vIssuerCerts is empty"},
        {"no CA certificates",
         [](OcspClient& client, OcspCertificate&) {
             client.SetCACertificates(OcspVector<OcspCertificate>());
         },
         "SendRequest: CA certificates not set.", "m_vCACerts is empty"},
        {"no transport",
         [](OcspClient& client, OcspCertificate&) { client.SetHttpClient(nullptr); },
         "SendRequest: HTTP client not set.", "m_pClient is null"},
        {"no URL", [](OcspClient& client, OcspCertificate&) { client.SetUrl(W("")); },
         "SendRequest: URL not set.", "m_wszUrl is empty"},
    };
    for (int verify : {1, 0}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " verify " + std::to_string(verify));
            LogCapture log;
            Rig s(Answering(Responder()));
            OcspCertificate cert = Cert(Pki(), "leafA");
            row.spoil(s.client, cert);
            OcspResponse response;
            std::string detail;
            EXPECT_EQ(OcspException::kErrBadParameter,
                      CodeOf([&] { s.client.SendRequest(cert, response, verify); }, &detail));
            EXPECT_EQ(row.detail, detail);
            EXPECT_TRUE(log.HasLine("error", row.line)) << log.All();
            EXPECT_TRUE(s.transport.requests.empty());
        }
    }
}

// The first candidate OpenSSL's issuer test accepts is used: int-samedn has
// int's name but another key (its key identifier differs).
TEST(OcspClient, IssuerCandidates)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> candidates;
        std::optional<int> expected;
        const char* detail;
    };
    const Row rows[] = {
        {"the issuer alone", {"int"}, std::nullopt, ""},
        {"the second of two", {"int-samedn", "int"}, std::nullopt, ""},
        {"later candidates ignored", {"int", ""}, std::nullopt, ""},
        {"an empty candidate ahead",
         {"", "int"},
         OcspException::kErrInternal,
         "next.GetX509() is null"},
        {"none fits",
         {"root", "int-samedn"},
         OcspException::kErrIssuerNotFound,
         "issuer not found"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig s(Answering(Responder()));
        s.client.SetIssuerCertificates(Certs(Pki(), row.candidates));
        OcspResponse response;
        std::string detail;
        EXPECT_EQ(
            row.expected,
            CodeOf([&] { s.client.SendRequest(Cert(Pki(), "leafA"), response, 1); }, &detail));
        EXPECT_EQ(row.detail, detail);
        EXPECT_EQ(row.expected ? 0u : 1u, s.transport.requests.size());
    }
}

// Without a nonce the request is exactly what `openssl ocsp -reqout` writes:
// no version, no requestorName, one Request, no extensions.
TEST(OcspClient, RequestMatchesTheOpensslTool)
{
    struct Row
    {
        const char* cert;
        OcspHash::ocspHashAlgorithm hash;
        std::vector<std::string> toolArgs;
    };
    const Row rows[] = {
        {"leafA", OcspHash::ocspHashSHA1, {"-no_nonce"}},
        {"leafA", OcspHash::ocspHashSHA256, {"-no_nonce", "-sha256"}},
        {"leafA", OcspHash::ocspHashNone, {"-no_nonce", "-sha256"}},  // sha256WithRSAEncryption
        {"leafSHA1", OcspHash::ocspHashNone, {"-no_nonce"}},
        {"leafR", OcspHash::ocspHashSHA512, {"-no_nonce", "-sha512"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.cert) + " " + std::to_string(row.hash));
        Rig s([](const std::string&) { return kTryLater; });
        s.client.SetUseNonce(0);
        s.client.SetHashAlgorithm(row.hash);
        OcspResponse response;
        EXPECT_EQ(OcspException::kErrInvalidResponseStatus,
                  CodeOf([&] { s.client.SendRequest(Cert(Pki(), row.cert), response, 1); }));
        ASSERT_EQ(1u, s.transport.requests.size());
        EXPECT_EQ(Hex(reinterpret_cast<const unsigned char*>(
                          MakeRequest(Pki(), row.cert, "int", row.toolArgs).data()),
                      MakeRequest(Pki(), row.cert, "int", row.toolArgs).size()),
                  Hex(reinterpret_cast<const unsigned char*>(s.transport.requests[0].data()),
                      s.transport.requests[0].size()));
    }
}

// With a nonce: the openssl tool reads an OCSP Nonce extension holding an
// OCTET STRING of 16 bytes; two requests differ in exactly those bytes.
TEST(OcspClient, NonceIsSixteenFreshBytes)
{
    Rig s([](const std::string&) { return kTryLater; });
    OcspResponse response;
    for (int i = 0; i < 2; ++i)
        CodeOf([&] { s.client.SendRequest(Cert(Pki(), "leafA"), response, 1); });
    ASSERT_EQ(2u, s.transport.requests.size());
    const std::string& a = s.transport.requests[0];
    const std::string& b = s.transport.requests[1];
    ASSERT_EQ(a.size(), b.size());
    size_t differing = 0;
    size_t first = a.size();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) {
            ++differing;
            first = std::min(first, i);
        }
    EXPECT_GE(differing, 12u);  // 16 random bytes, a few may agree by chance
    EXPECT_LE(a.size() - first, 16u) << "the differences lie in the last 16 bytes";
    EXPECT_EQ(std::string("\x04\x10", 2), a.substr(a.size() - 18, 2));

    const std::string path = tarntest::WriteTempFile("nonce-request", a);
    const std::string text = tarntest::RunTool("openssl ocsp -reqin '" + path + "' -req_text");
    EXPECT_NE(std::string::npos, text.find("OCSP Nonce:")) << text;
    EXPECT_NE(std::string::npos, text.find("0410")) << text;
    EXPECT_EQ(std::string::npos, text.find("critical")) << text;
    EXPECT_EQ(std::string::npos, text.find("Requestor Name")) << text;
}

// The CertID digest: the one chosen, or the digest of the subject's own
// signature algorithm; none that OpenSSL's SHA-1/SHA-2 names cover: 109.
TEST(OcspClient, CertIdDigest)
{
    const std::string cnf =
        tarntest::WriteTempFile("sha384.cnf", "[req]\ndistinguished_name=d\n[d]\n");
    const std::string sha384 = cnf + ".cert.pem";
    tarntest::RunTool("openssl req -new -key '" + Pki().Path("leafA.key.pem") +
                      "' -subj /CN=SHA384 -config '" + cnf + "' | openssl x509 -req -sha384 -CA '" +
                      Pki().Path("int.cert.pem") + "' -CAkey '" + Pki().Path("int.key.pem") +
                      "' -set_serial 0x5384 -days 30 -out '" + sha384 + "' 2>/dev/null");
    struct Subject
    {
        const char* name;
        OcspCertificate cert;
        OcspCertificate issuer;
        const char* ownDigest;  // nullptr: 109 with hash algorithm 0
    };
    const Subject subjects[] = {
        {"sha1RSA", Cert(Pki(), "leafSHA1"), Cert(Pki(), "int"), "SHA1"},
        {"sha256RSA", Cert(Pki(), "leafA"), Cert(Pki(), "int"), "SHA256"},
        {"sha384RSA", OcspCertificate(tarntest::ReadFile(sha384).c_str()), Cert(Pki(), "int"),
         "SHA384"},
        {"ecdsa-with-SHA256", EdgeCert("ec.cert.pem"), EdgeCert("ec.cert.pem"), "SHA256"},
        {"RSASSA-PSS SHA-256", Cert(Pki(), "leafPSS"), Cert(Pki(), "int"), "SHA256"},
        {"Ed25519", EdgeCert("ed25519.cert.pem"), EdgeCert("ed25519.cert.pem"), nullptr},
    };
    const struct
    {
        int number;
        const char* digest;  // nullptr: the subject's own
    } hashes[] = {{0, nullptr}, {1, "SHA1"}, {3, "SHA256"}, {5, "SHA512"}, {7, ""}};
    for (const Subject& subject : subjects) {
        for (const auto& hash : hashes) {
            SCOPED_TRACE(std::string(subject.name) + " hash " + std::to_string(hash.number));
            Rig s([](const std::string&) { return kTryLater; });
            OcspVector<OcspCertificate> issuers;
            issuers.Add(subject.issuer);
            s.client.SetIssuerCertificates(issuers);
            s.client.SetHashAlgorithm(static_cast<OcspHash::ocspHashAlgorithm>(hash.number));
            const char* expected = hash.digest ? hash.digest : subject.ownDigest;
            const bool refused = !expected || !*expected;
            OcspResponse response;
            EXPECT_EQ(refused ? OcspException::kErrAlgorithmNotSupported
                              : OcspException::kErrInvalidResponseStatus,
                      CodeOf([&] { s.client.SendRequest(subject.cert, response, 1); }));
            if (refused) {
                EXPECT_TRUE(s.transport.requests.empty());
                continue;
            }
            ASSERT_EQ(1u, s.transport.requests.size());
            EXPECT_EQ(expected, CertIdDigest(s.transport.requests[0]));
        }
    }
}

struct ExchangeRow
{
    const char* name;
    Responder responder;
    std::optional<int> expected;
    OcspSingleResponse::ocspCertificateStatus status;
    OcspSingleResponse::ocspRevocationReason reason;
    const char* cert = "leafA";
    std::vector<std::string> cas = {"root", "int"};
    int verify = 1;
};

Responder R(std::vector<std::string> args = {}, std::string signer = "ocsp",
            std::string fakeTime = "", std::string ca = "int")
{
    Responder r;
    r.args = std::move(args);
    r.signer = std::move(signer);
    r.fakeTime = std::move(fakeTime);
    r.ca = std::move(ca);
    return r;
}

void RunExchanges(const std::vector<ExchangeRow>& rows)
{
    for (const ExchangeRow& row : rows) {
        SCOPED_TRACE(row.name);
        Rig s(Answering(row.responder));
        s.client.SetCACertificates(Certs(Pki(), row.cas));
        OcspResponse response;
        EXPECT_EQ(row.expected, CodeOf([&] {
                      s.client.SendRequest(Cert(Pki(), row.cert), response, row.verify);
                  }));
        EXPECT_EQ(1u, s.transport.requests.size());
        if (row.expected)
            continue;
        ASSERT_EQ(1u, response.GetSingleResponses().GetSize());
        const OcspSingleResponse& single = response.GetSingleResponses().GetAt(0);
        EXPECT_EQ(row.status, single.GetCertificateStatus());
        EXPECT_EQ(row.reason, single.GetRevocationReason());
        EXPECT_EQ(row.status == OcspSingleResponse::ocspCertStatusRevoked,
                  single.GetRevocationTime() != 0);
        EXPECT_EQ(0, single.GetNextUpdate());
    }
}

constexpr auto kGood = OcspSingleResponse::ocspCertStatusGood;
constexpr auto kRevoked = OcspSingleResponse::ocspCertStatusRevoked;
constexpr auto kUnknown = OcspSingleResponse::ocspCertStatusUnknown;
constexpr auto kNoReason = OcspSingleResponse::ocspReasonNone;

TEST(OcspClient, ResponderVariants)
{
    RunExchanges({
        {"good, delegated, by name", R(), std::nullopt, kGood, kNoReason},
        {"good, by key", R({"-resp_key_id"}), std::nullopt, kGood, kNoReason},
        {"good, CA-signed", R({}, "int"), std::nullopt, kGood, kNoReason},
        // RFC 6960 leaves certs out at the responder's choice: the CA's own
        // certificate comes from the caller's list.
        {"CA-signed without certificates", R({"-resp_no_certs"}, "int"), std::nullopt, kGood,
         kNoReason},
        {"revoked, keyCompromise", R(), std::nullopt, kRevoked,
         OcspSingleResponse::ocspReasonKeyCompromise, "leafR"},
        {"on hold", R(), std::nullopt, kRevoked, OcspSingleResponse::ocspReasonCertificateHold,
         "leafH"},
        {"same CA twice", R(), std::nullopt, kGood, kNoReason, "leafA", {"root", "int", "root"}},
        {"the issuing CA missing from the chain",
         R(),
         OcspException::kErrResponseVerification,
         kGood,
         kNoReason,
         "leafA",
         {"root"}},
        {"delegated without certificates", R({"-resp_no_certs"}),
         OcspException::kErrResponseVerification, kGood, kNoReason},
        // RFC 6960 section 4.2.2.2: a delegated responder's certificate
        // carries id-kp-OCSPSigning. leafA is issued by the same CA, without it.
        {"delegated to a certificate without OCSPSigning", R({}, "leafA"),
         OcspException::kErrResponseVerification, kGood, kNoReason},
        {"bad signature", R({"-badsig"}), OcspException::kErrInvalidSignature, kGood, kNoReason},
        {"bad signature, not verified",
         R({"-badsig"}),
         std::nullopt,
         kGood,
         kNoReason,
         "leafA",
         {"root", "int"},
         0},
        {"CertID with SHA-256 for a SHA-1 request", R({"-rcid", "sha256"}),
         OcspException::kErrResponseVerification, kGood, kNoReason, "leafSHA1"},
        {"an unrelated CA answers",
         R({}, "other", "", "other"),
         OcspException::kErrResponseVerification,
         kGood,
         kNoReason,
         "leafA",
         {"root", "int", "other"}},
        {"signer chains to no CA given",
         R(),
         OcspException::kErrResponseVerification,
         kGood,
         kNoReason,
         "leafA",
         {"other"}},
        {"thisUpdate 200 s ahead", R({}, "ocsp", "+200s"), std::nullopt, kGood, kNoReason},
        {"thisUpdate 400 s ahead", R({}, "ocsp", "+400s"), OcspException::kErrResponseNotTimeValid,
         kGood, kNoReason},
        {"nextUpdate in the past", R({"-ndays", "1"}, "ocsp", "-2d"),
         OcspException::kErrResponseNotTimeValid, kGood, kNoReason},
        {"years old, no nextUpdate", R({}, "ocsp", "@2022-06-15 12:00:00"), std::nullopt, kGood,
         kNoReason},
    });
}

TEST(OcspClient, UnknownAndUnreasonedRevocation)
{
    // A serial the CA database does not hold (issued by int elsewhere).
    {
        Rig s(Answering(R()));
        OcspResponse response;
        ASSERT_EQ(std::nullopt,
                  CodeOf([&] { s.client.SendRequest(EdgeCert("current.cert.pem"), response, 1); }));
        EXPECT_EQ(kUnknown, response.GetSingleResponses().GetAt(0).GetCertificateStatus());
    }
    // leafR revoked without a reason: the database line without ",keyCompromise".
    const std::string index = tarntest::WriteTempFile("index-noreason", [] {
        std::string text = tarntest::ReadFile(Pki().Path("ocsp.int.index"));
        const size_t at = text.find(",keyCompromise");
        text.erase(at, std::string(",keyCompromise").size());
        return text;
    }());
    Responder r;
    r.index = index;
    Rig s(Answering(r));
    OcspResponse response;
    ASSERT_EQ(std::nullopt,
              CodeOf([&] { s.client.SendRequest(Cert(Pki(), "leafR"), response, 1); }));
    const OcspSingleResponse& single = response.GetSingleResponses().GetAt(0);
    EXPECT_EQ(kRevoked, single.GetCertificateStatus());
    EXPECT_EQ(kNoReason, single.GetRevocationReason());
    EXPECT_EQ(Pki().Time("R"), single.GetRevocationTime());
}

// Answers that are not the answer to this request. Each fails with its
// number; the response keeps the bytes for the caller.
TEST(OcspClient, AnswersThatAreNoAnswer)
{
    const std::string otherNonce =
        MakeResponse(Pki(), MakeRequest(Pki(), "leafA", "int", {"-nonce"}));
    const std::string noNonce =
        MakeResponse(Pki(), MakeRequest(Pki(), "leafA", "int", {"-no_nonce", "-sha256"}));
    const std::string aboutLeafR =
        MakeResponse(Pki(), MakeRequest(Pki(), "leafR", "int", {"-no_nonce", "-sha256"}));
    struct Row
    {
        const char* name;
        std::string answer;
        int useNonce;
        std::optional<int> expected;
        OcspResponse::ocspResponseStatus status;
    };
    const Row rows[] = {
        {"tryLater", kTryLater, 1, OcspException::kErrInvalidResponseStatus,
         OcspResponse::ocspRespStatusTryLater},
        {"garbage", "not DER at all", 1, OcspException::kErrInvalidResponse,
         OcspResponse::ocspRespStatusSuccessful},
        {"truncated", otherNonce.substr(0, otherNonce.size() / 2), 1,
         OcspException::kErrInvalidResponse, OcspResponse::ocspRespStatusSuccessful},
        {"bytes after the response", noNonce + std::string("\0", 1), 0,
         OcspException::kErrInvalidResponse, OcspResponse::ocspRespStatusSuccessful},
        {"another request's nonce", otherNonce, 1, OcspException::kErrNonceMismatch,
         OcspResponse::ocspRespStatusSuccessful},
        {"nonce not echoed", noNonce, 1, std::nullopt, OcspResponse::ocspRespStatusSuccessful},
        {"nonce not asked for, none given", noNonce, 0, std::nullopt,
         OcspResponse::ocspRespStatusSuccessful},
        {"about another certificate", aboutLeafR, 0, OcspException::kErrResponseVerification,
         OcspResponse::ocspRespStatusSuccessful},
        {"not a basic response", WithOtherResponseType(noNonce), 0,
         OcspException::kErrInvalidResponse, OcspResponse::ocspRespStatusSuccessful},
        {"unsigned", Unsigned(noNonce), 0, OcspException::kErrInvalidSignature,
         OcspResponse::ocspRespStatusSuccessful},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log;
        const std::string answer = row.answer;
        Rig s([answer](const std::string&) { return answer; });
        s.client.SetUseNonce(row.useNonce);
        OcspResponse response;
        EXPECT_EQ(row.expected,
                  CodeOf([&] { s.client.SendRequest(Cert(Pki(), "leafA"), response, 1); }));
        EXPECT_EQ(row.answer, Text(response.Encode()));
        EXPECT_EQ(row.status, response.GetStatus());
        if (row.expected == OcspException::kErrInvalidResponseStatus) {
            EXPECT_TRUE(log.HasLine("error", "ResponseStatus: invalid (trylater)")) << log.All();
        }
        if (row.name == std::string("nonce not echoed")) {
            EXPECT_TRUE(log.HasLine("debug", "SendRequest: nonce not echoed")) << log.All();
        }
    }
}

TEST(OcspClient, InfoLineAndContentTypes)
{
    LogCapture log;
    Rig s(Answering(R()));
    OcspResponse response;
    ASSERT_EQ(std::nullopt,
              CodeOf([&] { s.client.SendRequest(Cert(Pki(), "leafA"), response, 0); }));
    const std::string serial =
        std::to_string(std::stoul(Pki().Cert("leafA").serialHex, nullptr, 16));
    EXPECT_TRUE(log.HasLine(
        "info", "SendRequest(CertSubject:C=XX,O=Tarn Test,CN=Tarn Leaf A CertSN:" + serial +
                    " CertIssuer:C=XX,O=Tarn Test,CN=Tarn Test Int CA "
                    "Verify:FALSE)"))
        << log.All();
    EXPECT_TRUE(log.HasLine("info", "ResponseStatus: successful")) << log.All();
    EXPECT_EQ(u"application/ocsp-request",
              std::u16string(s.transport.GetContentTypeQuery().c_str()));
    EXPECT_EQ(u"application/ocsp-response",
              std::u16string(s.transport.GetContentTypeReply().c_str()));
    EXPECT_EQ(u"http://127.0.0.1:9/ocsp", s.transport.urls.at(0));
    const std::vector<std::u16string> opened = log.Opened();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(u"Dostel.OcspClient", opened[0]);
}

// Copies share the transport and nothing else (sanitizer build: each
// releases only its own logger and certificates).
TEST(OcspClient, CopiesAndReset)
{
    auto original = std::make_unique<Rig>(Answering(R()));
    original->client.SetHashAlgorithm(OcspHash::ocspHashSHA256);
    original->client.SetUseNonce(0);
    auto copy = std::make_unique<OcspClient>(original->client);
    OcspClient assigned;
    assigned = *copy;
    OcspClient& alias = assigned;
    assigned = alias;
    copy.reset();
    EXPECT_EQ(&original->transport, assigned.GetHttpClient());
    EXPECT_EQ(OcspHash::ocspHashSHA256, assigned.GetHashAlgorithm());
    EXPECT_EQ(0, assigned.GetUseNonce());
    EXPECT_EQ(1u, assigned.GetIssuerCertificates().GetSize());
    OcspResponse response;
    ASSERT_EQ(std::nullopt,
              CodeOf([&] { assigned.SendRequest(Cert(Pki(), "leafA"), response, 1); }));
    assigned.Reset();
    EXPECT_EQ(nullptr, assigned.GetHttpClient());
    EXPECT_EQ(OcspHash::ocspHashNone, assigned.GetHashAlgorithm());
    EXPECT_EQ(1, assigned.GetUseNonce());
    EXPECT_EQ(0u, assigned.GetCACertificates().GetSize());
    original.reset();
}

}  // namespace
