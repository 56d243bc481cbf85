// TspClient over a transport of the test's own that serves prepared
// replies: the preconditions (before anything is sent), the status and
// token rules, the checks every reply must pass, and the value semantics.
// The real TSA over libcurl is in TspClientNet_test.cpp.
#include <mirvan/HttpClient.h>
#include <mirvan/Mirvan.h>
#include <mirvan/TspClient.h>
#include <mirvan/TspException.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificate_files.h"
#include "common/tools.h"
#include "fake_log_host.h"
#include "pki/TestPki.h"
#include "support/logger.h"
#include "timestamp_files.h"

#include <openssl/evp.h>

using certtest::NumberOf;
using MirvanLib::HttpClient;
using MirvanLib::StlString;
using MirvanLib::StlStringW;
using MirvanLib::TspArray;
using MirvanLib::TspClient;
using MirvanLib::TspException;
using MirvanLib::TspHash;
using MirvanLib::TspTimeStamp;

namespace {

// SHA-`n` of the ts_tokens fixture's data, which every fixture token
// stamps (with SHA-256).
std::vector<unsigned char> DataHashWith(const EVP_MD* md)
{
    const std::string data = tarntest::ReadFile(tstest::TokenPath("data.txt"));
    std::vector<unsigned char> out(static_cast<size_t>(EVP_MD_get_size(md)));
    unsigned int n = 0;
    EXPECT_EQ(1, EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr));
    return out;
}

// The Debug lines TspTimeStamp writes when it takes a token (the fake
// host gives every channel the same handle, so the lines are told by their
// text) among the events from `from` on.
std::vector<std::u16string> TimeStampDebugLines(const FakeLogHost& host, size_t from)
{
    std::vector<std::u16string> lines;
    for (size_t i = from; i < host.events.size(); ++i) {
        const LogEvent& e = host.events[i];
        if (e.slot == "debug" && (e.text.rfind(u"Decode(token size:", 0) == 0 ||
                                  e.text.rfind(u"Decoded token SN:", 0) == 0 ||
                                  e.text.rfind(u"UTCTime from time_t:", 0) == 0))
            lines.push_back(e.text);
    }
    return lines;
}

// Answers every Post with `reply` and counts the calls.
class CannedTransport : public HttpClient
{
public:
    TspArray<unsigned char> Get(const char16_t*) override { return {}; }
    TspArray<unsigned char> Get(const StlStringW&) override { return {}; }
    TspArray<unsigned char> Post(const char16_t*, const unsigned char* data,
                                 unsigned int length) override
    {
        ++posts;
        sent = TspArray<unsigned char>(data, length);
        return reply;
    }
    TspArray<unsigned char> Post(const StlStringW& url,
                                 const TspArray<unsigned char>& data) override
    {
        return Post(url.c_str(), data.GetData(), static_cast<unsigned int>(data.GetSize()));
    }

    TspArray<unsigned char> reply;
    TspArray<unsigned char> sent;
    int posts = 0;
};

// A client set up for the tokens of the ts_tokens fixture, which answer a
// SHA-256 hash of the fixture's data.
struct Rig
{
    CannedTransport transport;
    TspClient client;
    std::vector<unsigned char> hash = tstest::DataHash();

    explicit Rig(const std::string& replyFile = "status1.tsr")
    {
        transport.reply = tstest::TokenArray(replyFile);
        client.SetHttpClient(&transport);
        client.SetTsaAddress(StlStringW(u"http://127.0.0.1:9/tsa"));
        client.SetHashAlgorithm(TspHash::tspHashSHA256);
        client.SetUseNonce(0);
    }

    std::optional<int> Ask(int verify, TspTimeStamp* out = nullptr)
    {
        return NumberOf([&] {
            TspTimeStamp ts =
                client.TimeStamp(hash.data(), static_cast<unsigned int>(hash.size()), verify);
            if (out)
                *out = ts;
        });
    }
};

}  // namespace

struct PreconditionRow
{
    const char* name;
    void (*edit)(Rig&);
    bool nullHash;
    std::optional<int> expected;
    const char* detail;
};

// Each precondition fails in its order, before the transport is touched.
TEST(TspClient, PreconditionsComeFirstAndSendNothing)
{
    const PreconditionRow rows[] = {
        {"null hash with nothing set", [](Rig& s) { s.client.Reset(); }, true,
         TspException::kErrBadParameter, "pHashedData=NULL"},
        {"no HTTP client", [](Rig& s) { s.client.SetHttpClient(nullptr); }, false,
         TspException::kErrBadParameter, "m_pClient=NULL"},
        {"no address", [](Rig& s) { s.client.SetTsaAddress(StlStringW(u"")); }, false,
         TspException::kErrBadParameter, "m_wszTsaAddress is empty"},
        {"algorithm 0", [](Rig& s) { s.client.SetHashAlgorithm(TspHash::tspHashNone); }, false,
         TspException::kErrBadParameter, "m_eHashAlg is none"},
        {"algorithm 6",
         [](Rig& s) { s.client.SetHashAlgorithm(static_cast<TspHash::tspHashAlgorithm>(6)); },
         false, TspException::kErrAlgorithmNotSupported, "(null)"},
        {"SHA-1 with 32 bytes", [](Rig& s) { s.client.SetHashAlgorithm(TspHash::tspHashSHA1); },
         false, TspException::kErrHashSize, "(null)"},
        {"SHA-512 with 32 bytes", [](Rig& s) { s.client.SetHashAlgorithm(TspHash::tspHashSHA512); },
         false, TspException::kErrHashSize, "(null)"},
        {"a policy that is no OID",
         [](Rig& s) { s.client.SetTsaPolicyId(StlString("tsa_policy1")); }, false,
         TspException::kErrAsn1Encoding, "(null)"},
    };
    for (const PreconditionRow& row : rows) {
        SCOPED_TRACE(row.name);
        Rig s;
        row.edit(s);
        std::string detail;
        EXPECT_EQ(
            row.expected,
            NumberOf([&] { s.client.TimeStamp(row.nullHash ? nullptr : s.hash.data(), 32, 1); },
                     &detail));
        EXPECT_EQ(row.detail, detail);
        EXPECT_EQ(0, s.transport.posts);
    }
}

// The array form takes 32-bit lengths: an array of 4 GiB or more is no
// hash (138) and nothing is sent, however its first bytes read.
TEST(TspClient, HashArraysOf4GiBOrMoreAreRefused)
{
    struct Row
    {
        size_t extra;  // added to the 32 real bytes
        std::optional<int> expected;
    };
    const Row rows[] = {
        {0, std::nullopt},
        {size_t{1} << 32, TspException::kErrHashSize},
        {size_t{1} << 40, TspException::kErrHashSize},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extra);
        Rig s;
        TspArray<unsigned char> hash(s.hash.data(), s.hash.size());
        tstest::ClaimedSize claim(hash, hash.GetSize() + row.extra);
        EXPECT_EQ(row.expected, NumberOf([&] { s.client.TimeStamp(hash, 0); }));
        EXPECT_EQ(row.expected ? 0 : 1, s.transport.posts);
    }
}

struct ReplyRow
{
    const char* name;
    const char* reply;  // a file of the ts_tokens fixture or, with "pki:", of the test PKI
    int useNonce;
    int verify;
    std::optional<int> expected;
};

// What comes back decides: only granted (with or without modifications)
// replies with a token that answers this request give a time stamp.
TEST(TspClient, RepliesThatDoNotAnswerAreRefused)
{
    const ReplyRow rows[] = {
        {"granted with mods, no nonce", "status1.tsr", 0, 0, std::nullopt},
        {"granted, no nonce", "nononce.tsr", 0, 0, std::nullopt},
        {"granted without token", "pki:tsa.granted-notoken.tsr", 0, 0, TspException::kErrNoToken},
        {"rejection", "pki:tsa.badpolicy.tsr", 0, 0, TspException::kErrInvalidResponseStatus},
        {"status 6", "pki:tsa.status6.tsr", 0, 0, TspException::kErrUnexpectedResponse},
        {"a bare token, not a response", "real.token.der", 0, 0, TspException::kErrNoToken},
        // The token carries a nonce this request did not send: another
        // request's reply, with or without verify.
        {"someone else's reply, verify 0", "real.tsr", 0, 0, TspException::kErrNonceMismatch},
        {"someone else's reply, verify 1", "real.tsr", 0, 1, TspException::kErrNonceMismatch},
        {"a fresh nonce is never in an old reply", "real.tsr", 1, 0,
         TspException::kErrNonceMismatch},
        {"sent a nonce, none came back", "status1.tsr", 1, 0, TspException::kErrNonceMismatch},
    };
    for (const ReplyRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = row.reply;
        Rig s(file.rfind("pki:", 0) == 0 ? "status1.tsr" : file);
        if (file.rfind("pki:", 0) == 0)
            s.transport.reply =
                tstest::ArrayOf(tarntest::TestPki::ForThisRun().Bytes(file.substr(4)));
        s.client.SetUseNonce(row.useNonce);
        EXPECT_EQ(row.expected, s.Ask(row.verify));
        EXPECT_EQ(1, s.transport.posts);
    }
    // The imprint of another hash, with or without verify: another
    // document's, or the same document's under another algorithm (the
    // TSA answered SHA-256).
    struct ImprintRow
    {
        const char* name;
        TspHash::tspHashAlgorithm algorithm;
        std::vector<unsigned char> hash;
    };
    std::vector<unsigned char> flipped = tstest::DataHash();
    flipped[0] ^= 1;
    const ImprintRow imprints[] = {
        {"one byte of the SHA-256 hash differs", TspHash::tspHashSHA256, flipped},
        {"the data hashed with SHA-384", TspHash::tspHashSHA384, DataHashWith(EVP_sha384())},
        {"the data hashed with SHA-512", TspHash::tspHashSHA512, DataHashWith(EVP_sha512())},
    };
    for (const ImprintRow& row : imprints) {
        SCOPED_TRACE(row.name);
        Rig other;
        other.client.SetHashAlgorithm(row.algorithm);
        other.hash = row.hash;
        EXPECT_EQ(TspException::kErrHashMismatch, other.Ask(0));
        EXPECT_EQ(TspException::kErrHashMismatch, other.Ask(1));
        EXPECT_EQ(2, other.transport.posts);
    }
    // The same document under SHA-256 is answered.
    Rig same;
    EXPECT_EQ(DataHashWith(EVP_sha256()), same.hash);
    EXPECT_EQ(std::nullopt, same.Ask(0));
}

// What TimeStamp returns is what TspTimeStamp::Decode makes of the token's
// DER: the same fields, certificate and checks, and the same Debug lines
// on the TspTimeStamp channel.
TEST(TspClient, TheResultIsTheTokenAsDecodeReadsIt)
{
    FakeLogHost host;
    ASSERT_EQ(1, Mirvan_InitializeLogging(host.Table()));
    TspTimeStamp returned;
    size_t mark = 0;
    {
        Rig s("nononce.tsr");
        ASSERT_EQ(std::nullopt, s.Ask(0, &returned));
    }
    const std::vector<std::u16string> clientLines = TimeStampDebugLines(host, mark);
    mark = host.events.size();
    TspTimeStamp decoded;
    decoded.Decode(returned.Encode(0));
    const std::vector<std::u16string> decodeLines = TimeStampDebugLines(host, mark);
    Mirvan_InitializeLogging(nullptr);

    EXPECT_EQ(tstest::TokenArray("nononce.token.der"), returned.Encode(0));
    EXPECT_EQ(decoded.Encode(1), returned.Encode(1));
    EXPECT_STREQ(decoded.GetSerialNumberStringHex().c_str(),
                 returned.GetSerialNumberStringHex().c_str());
    EXPECT_STREQ(decoded.GetNonceStringHex().c_str(), returned.GetNonceStringHex().c_str());
    EXPECT_STREQ(decoded.GetPolicyId().c_str(), returned.GetPolicyId().c_str());
    EXPECT_STREQ(decoded.GetGeneralizedTime().c_str(), returned.GetGeneralizedTime().c_str());
    EXPECT_EQ(decoded.GetTime(), returned.GetTime());
    EXPECT_EQ(decoded.GetMessageImprint().hashAlgorithm,
              returned.GetMessageImprint().hashAlgorithm);
    EXPECT_EQ(decoded.GetMessageImprint().hashedMessage,
              returned.GetMessageImprint().hashedMessage);
    ASSERT_NE(nullptr, returned.GetTsaCertificate());
    EXPECT_EQ(1, returned.GetTsaCertificate()->Equals(*decoded.GetTsaCertificate()));
    MirvanLib::TspVector<MirvanLib::TspCertificate> anchors;
    anchors.Add(certtest::Load(certtest::Pki("root.cert.pem")));
    EXPECT_EQ(std::nullopt, NumberOf([&] { returned.VerifySignature(&anchors); }));
    const TspTimeStamp copy(returned);
    EXPECT_EQ(returned.Encode(0), copy.Encode(0));

    ASSERT_EQ(3u, decodeLines.size());
    EXPECT_EQ(decodeLines, clientLines);
}

// The token comes back as the TSA sent it, and the transport keeps the
// two content types the client set.
TEST(TspClient, ReturnsTheTokenAndLeavesTheContentTypesSet)
{
    Rig s("nononce.tsr");
    TspTimeStamp ts;
    ASSERT_EQ(std::nullopt, s.Ask(0, &ts));
    EXPECT_EQ(tstest::TokenArray("nononce.token.der"), ts.Encode(0));
    EXPECT_TRUE(s.transport.GetContentTypeQuery().equals(u"application/timestamp-query"));
    EXPECT_TRUE(s.transport.GetContentTypeReply().equals(u"application/timestamp-reply"));
    // The request sent: what the client was asked for.
    EXPECT_FALSE(s.transport.sent.IsEmpty());
}

// A refused status names the PKI status, the failure and the TSA's own
// text on one Error line.
TEST(TspClient, RejectionsAreLoggedWithTheStatusText)
{
    FakeLogHost host;
    ASSERT_EQ(1, Mirvan_InitializeLogging(host.Table()));
    {
        Rig s;
        s.transport.reply =
            tstest::ArrayOf(tarntest::TestPki::ForThisRun().Bytes("tsa.badpolicy.tsr"));
        EXPECT_EQ(TspException::kErrInvalidResponseStatus, s.Ask(0));
    }
    Mirvan_InitializeLogging(nullptr);
    const std::vector<LogEvent> errors = host.Of("error");
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(0u, errors[0].text.rfind(u"ResponseStatus: invalid (2:PKIS_rejection, 15: "
                                       u"PKIFI_unacceptedPolicy, Status: Rejected.",
                                       0))
        << tarntest::ToUtf8(errors[0].text.c_str());
    EXPECT_NE(std::u16string::npos, errors[0].text.find(u"Requested policy is not supported."));
}

// Copies hold the same settings and loggers of their own; either may be
// destroyed first (ASan under scripts/test --sanitize).
TEST(TspClient, CopiesShareSettingsNotLoggers)
{
    CannedTransport transport;
    auto original = std::make_unique<TspClient>();
    original->SetHttpClient(&transport);
    original->SetTsaAddress(StlStringW(u"http://127.0.0.1:9/tsa"));
    original->SetTsaPolicyId(StlString("1.2.3.4.5"));
    original->SetHashAlgorithm(TspHash::tspHashSHA384);
    original->SetUseNonce(0);
    auto copy = std::make_unique<TspClient>(*original);
    original.reset();
    EXPECT_EQ(&transport, copy->GetHttpClient());
    EXPECT_TRUE(copy->GetTsaAddress().equals(u"http://127.0.0.1:9/tsa"));
    EXPECT_STREQ("1.2.3.4.5", copy->GetTsaPolicyId().c_str());
    EXPECT_EQ(TspHash::tspHashSHA384, copy->GetHashAlgorithm());
    EXPECT_EQ(0, copy->GetUseNonce());

    TspClient assigned;
    assigned = *copy;
    copy.reset();
    EXPECT_EQ(TspHash::tspHashSHA384, assigned.GetHashAlgorithm());
    assigned.Reset();
    EXPECT_EQ(nullptr, assigned.GetHttpClient());
    EXPECT_TRUE(assigned.GetTsaAddress().empty());
    EXPECT_EQ(TspHash::tspHashNone, assigned.GetHashAlgorithm());
    EXPECT_EQ(1, assigned.GetUseNonce());
    EXPECT_EQ(nullptr, assigned.GetCACertificates());
}
