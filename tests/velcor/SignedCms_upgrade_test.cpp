// Signature time stamps added to signatures that `openssl cms -sign` makes
// at test time, against the shared peers' TSA (`openssl ts -reply` behind
// the front). Every token is checked by `openssl ts -verify -digest` over
// the hash of the signature value, the front's log counts the exchanges,
// and the upgraded signatures still pass `openssl cms -verify`.
#include <mirvan/CurlHttpClient.h>
#include <mirvan/TspClient.h>
#include <mirvan/TspException.h>
#include <mirvan/TspHash.h>
#include <velcor/CryptException.h>
#include <velcor/SignedCms.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/evp.h>

#include "upgrade_test_util.h"
#include "velcor_start.h"

namespace {

using MirvanLib::TspHash;
using upgradetest::Bytes;
using upgradetest::CodeOf;
using upgradetest::DigestHex;
using upgradetest::P;
using upgradetest::StatusOf;
using upgradetest::ToBytes;
using upgradetest::TokensOf;
using upgradetest::TokenVerdict;
using upgradetest::ToString;
using upgradetest::Tsa;
using VelcorLib::SignedCms;

const char kContent[] = "content whose signature gets a time stamp";

std::string KeyOf(const std::string& role)
{
    return P().Pki().Dir() + "/keys/" + role + ".key.pem";
}

// `openssl cms -sign` over kContent by `role` with `md`, embedded, with the
// intermediate certificate.
std::string OpensslSign(const std::string& role, const std::string& md)
{
    const std::string data = tarntest::WriteTempFile("content.txt", kContent);
    const std::string out = tarntest::WriteTempFile(role + "-" + md + ".p7s", "");
    tarntest::RunTool("openssl cms -sign -nodetach -binary -nosmimecap -md " + md + " -in " + data +
                      " -signer " + P().Pki().Path(role + ".cert.pem") + " -inkey " + KeyOf(role) +
                      " -certfile " + P().Pki().Path("int.cert.pem") + " -outform DER -out " + out);
    return tarntest::ReadFile(out);
}

// `der` with a second signer `role` added by `openssl cms -resign`.
std::string OpensslResign(const std::string& der, const std::string& role)
{
    const std::string in = tarntest::WriteTempFile("resign-in.p7s", der);
    const std::string out = tarntest::WriteTempFile("resign-out.p7s", "");
    tarntest::RunTool("openssl cms -resign -binary -nosmimecap -md sha256 -inform DER -in " + in +
                      " -signer " + P().Pki().Path(role + ".cert.pem") + " -inkey " + KeyOf(role) +
                      " -outform DER -out " + out);
    return tarntest::ReadFile(out);
}

// `openssl cms -verify` of an embedded signature against the peers' root.
int CmsVerdict(const std::string& der)
{
    const std::string file = tarntest::WriteTempFile("verify.p7s", der);
    return StatusOf("openssl cms -verify -binary -inform DER -in " + file + " -CAfile " +
                    P().Pki().Path("root.cert.pem") + " -purpose any -out /dev/null");
}

size_t Exchanges(tarntest::LogCursor& log, size_t expected)
{
    return log.AwaitRecords(tarntest::TestToken(), expected).size();
}

const EVP_MD* MdOf(TspHash::tspHashAlgorithm algorithm)
{
    return algorithm == TspHash::tspHashSHA1 ? EVP_sha1() : EVP_sha256();
}

struct ClientRow
{
    const char* name;
    bool wholeSignature;                  // SignedCms::Upgrade, else the entry's own
    TspHash::tspHashAlgorithm preset;     // the host's setting before
    TspHash::tspHashAlgorithm requested;  // what the request must carry
};

// One exchange; the token's imprint is the hash of the signature value
// with the client's algorithm, or with the signer's digest when the host
// left the client unset, which the client then keeps.
TEST(SignedCmsUpgrade, TokenCoversTheSignatureValue)
{
    const ClientRow rows[] = {
        {"entry, client unset", false, TspHash::tspHashNone, TspHash::tspHashSHA256},
        {"entry, client SHA-1", false, TspHash::tspHashSHA1, TspHash::tspHashSHA1},
        {"whole signature, client unset", true, TspHash::tspHashNone, TspHash::tspHashSHA256},
        {"whole signature, client SHA-1", true, TspHash::tspHashSHA1, TspHash::tspHashSHA1},
    };
    const std::string original = OpensslSign("leafA", "sha256");
    for (const ClientRow& row : rows) {
        SCOPED_TRACE(row.name);
        Tsa tsa;
        tsa.client.SetHashAlgorithm(row.preset);
        SignedCms cms;
        cms.Decode(ToBytes(original));
        SignedCms::SignerInfo* signer = cms.GetSignerInfo(0);
        ASSERT_NE(nullptr, signer);
        EXPECT_EQ(SignedCms::cptCmsSigned, signer->GetCadesType());

        tarntest::LogCursor log(P().LogPath("front"));
        if (row.wholeSignature)
            cms.Upgrade(SignedCms::cptCmsTimeStamped, &tsa.client);
        else
            signer->Upgrade(SignedCms::cptCmsTimeStamped, &tsa.client);
        EXPECT_EQ(1u, Exchanges(log, 1));
        EXPECT_EQ(row.requested, tsa.client.GetHashAlgorithm());

        // The entry the caller holds shows the new state.
        ASSERT_EQ(signer, cms.GetSignerInfo(0));
        EXPECT_EQ(SignedCms::cptCmsTimeStamped, signer->GetCadesType());
        EXPECT_EQ(1u, signer->GetSignatureTimeStamps().GetSize());

        const std::string upgraded = ToString(cms.Encode());
        const std::vector<std::string> tokens = TokensOf(upgraded, 0);
        ASSERT_EQ(1u, tokens.size());
        const Bytes value = signer->GetSignatureValue();
        EXPECT_EQ(0, TokenVerdict(tokens[0], DigestHex(MdOf(row.requested), value)));
        const EVP_MD* other = row.requested == TspHash::tspHashSHA1 ? EVP_sha256() : EVP_sha1();
        EXPECT_NE(0, TokenVerdict(tokens[0], DigestHex(other, value)));
        EXPECT_EQ(0, CmsVerdict(upgraded));
    }
}

// Each type-2 upgrade adds one more stamp; other levels add nothing and
// leave the client alone. A copy of the entry writes itself back.
TEST(SignedCmsUpgrade, LevelsAndRepeatedUpgrades)
{
    const std::string original = OpensslSign("leafA", "sha256");
    Tsa tsa;
    SignedCms cms;
    cms.Decode(ToBytes(original));

    tarntest::LogCursor log(P().LogPath("front"));
    cms.Upgrade(SignedCms::cptCmsSigned, &tsa.client);
    cms.GetSignerInfo(0)->Upgrade(SignedCms::cptCmsSigned, &tsa.client);
    EXPECT_EQ(0, CodeOf([&] { cms.Upgrade(SignedCms::cptCmsNone, &tsa.client); }));
    EXPECT_EQ(0, CodeOf([&] { cms.GetSignerInfo(0)->Upgrade(SignedCms::cptCmsNone, nullptr); }));
    EXPECT_EQ(original, ToString(cms.Encode()));
    EXPECT_EQ(TspHash::tspHashNone, tsa.client.GetHashAlgorithm());
    EXPECT_TRUE(log.NewRecords(tarntest::TestToken()).empty());

    cms.Upgrade(SignedCms::cptCmsTimeStamped, &tsa.client);
    SignedCms::SignerInfo copy(*cms.GetSignerInfo(0));
    copy.Upgrade(SignedCms::cptCmsTimeStamped, &tsa.client);
    EXPECT_EQ(2u, Exchanges(log, 2));
    EXPECT_EQ(2u, copy.GetSignatureTimeStamps().GetSize());
    EXPECT_EQ(2u, cms.GetSignerInfo(0)->GetSignatureTimeStamps().GetSize());

    const std::string upgraded = ToString(cms.Encode());
    const std::vector<std::string> tokens = TokensOf(upgraded, 0);
    ASSERT_EQ(2u, tokens.size());
    EXPECT_NE(tokens[0], tokens[1]);
    const std::string imprint = DigestHex(EVP_sha256(), cms.GetSignerInfo(0)->GetSignatureValue());
    for (const std::string& token : tokens)
        EXPECT_EQ(0, TokenVerdict(token, imprint));
    EXPECT_EQ(0, CmsVerdict(upgraded));

    // A decode of the upgraded bytes sees the same two stamps.
    SignedCms again;
    again.Decode(ToBytes(upgraded));
    EXPECT_EQ(2u, again.GetSignerInfo(0)->GetSignatureTimeStamps().GetSize());
    EXPECT_EQ(upgraded, ToString(again.Encode()));
}

// Two signers: two exchanges, and each stamp covers its own signer's
// signature value.
TEST(SignedCmsUpgrade, EverySignerGetsItsOwnExchange)
{
    const std::string original = OpensslResign(OpensslSign("leafA", "sha256"), "leafEC");
    Tsa tsa;
    SignedCms cms;
    cms.Decode(ToBytes(original));
    ASSERT_EQ(2u, cms.GetSignerInfoCount());

    tarntest::LogCursor log(P().LogPath("front"));
    cms.Upgrade(SignedCms::cptCmsTimeStamped, &tsa.client);
    EXPECT_EQ(2u, Exchanges(log, 2));

    const std::string upgraded = ToString(cms.Encode());
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::vector<std::string> tokens = TokensOf(upgraded, i);
        ASSERT_EQ(1u, tokens.size());
        EXPECT_EQ(0, TokenVerdict(tokens[0], DigestHex(EVP_sha256(),
                                                       cms.GetSignerInfo(i)->GetSignatureValue())));
        EXPECT_EQ(SignedCms::cptCmsTimeStamped, cms.GetSignerInfo(i)->GetCadesType());
    }
    EXPECT_EQ(0, CmsVerdict(upgraded));
}

// A transport that sends its second request to the replay route: the
// reply is the first one again, which does not answer the request.
class ReplayOnSecond : public MirvanLib::CurlHttpClient
{
public:
    using CurlHttpClient::Post;
    MirvanLib::TspArray<unsigned char> Post(const MirvanLib::StlStringW& url,
                                            const MirvanLib::TspArray<unsigned char>& data) override
    {
        if (++posts == 2)
            return CurlHttpClient::Post(
                MirvanLib::StlStringW(
                    tarntest::ToUtf16(P().Url("front.http", "/tsa/tsa_default/replay")).c_str()),
                data);
        return CurlHttpClient::Post(url, data);
    }
    int posts = 0;
};

// A replayed token is refused and changes nothing; when the second of two
// exchanges fails, the first signer keeps its stamp and the failure still
// reaches the caller.
TEST(SignedCmsUpgrade, ReplayedTokens)
{
    const std::string single = OpensslSign("leafA", "sha256");
    {
        // The replay route answers with this test's previous reply.
        Tsa first;
        SignedCms warmUp;
        warmUp.Decode(ToBytes(single));
        warmUp.Upgrade(SignedCms::cptCmsTimeStamped, &first.client);
    }
    Tsa replay("/tsa/tsa_default/replay");
    SignedCms cms;
    cms.Decode(ToBytes(single));
    EXPECT_EQ(MirvanLib::TspException::kErrNonceMismatch,
              CodeOf([&] { cms.Upgrade(SignedCms::cptCmsTimeStamped, &replay.client); }));
    EXPECT_EQ(MirvanLib::TspException::kErrNonceMismatch, CodeOf([&] {
                  cms.GetSignerInfo(0)->Upgrade(SignedCms::cptCmsTimeStamped, &replay.client);
              }));
    EXPECT_EQ(single, ToString(cms.Encode()));
    EXPECT_EQ(SignedCms::cptCmsSigned, cms.GetSignerInfo(0)->GetCadesType());

    const std::string two = OpensslResign(single, "leafEC");
    ReplayOnSecond http;
    http.SetTimeout(30);
    MirvanLib::TspClient client;
    client.SetHttpClient(&http);
    client.SetTsaAddress(MirvanLib::StlStringW(
        tarntest::ToUtf16(P().Url("front.http", "/tsa/tsa_default")).c_str()));
    SignedCms both;
    both.Decode(ToBytes(two));
    // The first signer's token again: its imprint is not the second's.
    EXPECT_EQ(MirvanLib::TspException::kErrHashMismatch,
              CodeOf([&] { both.Upgrade(SignedCms::cptCmsTimeStamped, &client); }));
    EXPECT_EQ(2, http.posts);
    const std::string kept = ToString(both.Encode());
    EXPECT_EQ(1u, TokensOf(kept, 0).size());
    EXPECT_EQ(0u, TokensOf(kept, 1).size());
    EXPECT_EQ(SignedCms::cptCmsTimeStamped, both.GetSignerInfo(0)->GetCadesType());
    EXPECT_EQ(SignedCms::cptCmsSigned, both.GetSignerInfo(1)->GetCadesType());
    EXPECT_EQ(0, CmsVerdict(kept));
}

// Refusals before any exchange, each leaving the bytes and the client as
// they were.
TEST(SignedCmsUpgrade, RefusalsBeforeTheExchange)
{
    const std::string sha256 = OpensslSign("leafA", "sha256");
    const std::string sha3 = OpensslSign("leafA", "sha3-256");
    Tsa tsa;
    tarntest::LogCursor log(P().LogPath("front"));

    SignedCms empty;
    EXPECT_EQ(115, CodeOf([&] { empty.Upgrade(SignedCms::cptCmsTimeStamped, &tsa.client); }));

    struct Row
    {
        const char* name;
        const std::string* der;
        bool nullClient;
        bool wholeSignature;
    };
    const Row rows[] = {
        {"null client, whole signature", &sha256, true, true},
        {"null client, entry", &sha256, true, false},
        {"digest the client has no number for, whole", &sha3, false, true},
        {"digest the client has no number for, entry", &sha3, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignedCms cms;
        cms.Decode(ToBytes(*row.der));
        const MirvanLib::TspClient* client = row.nullClient ? nullptr : &tsa.client;
        EXPECT_EQ(VelcorLib::CryptException::kErrBadParameter, CodeOf([&] {
                      if (row.wholeSignature)
                          cms.Upgrade(SignedCms::cptCmsTimeStamped, client);
                      else
                          cms.GetSignerInfo(0)->Upgrade(SignedCms::cptCmsTimeStamped, client);
                  }));
        EXPECT_EQ(*row.der, ToString(cms.Encode()));
        EXPECT_EQ(TspHash::tspHashNone, tsa.client.GetHashAlgorithm());
    }
    EXPECT_TRUE(log.NewRecords(tarntest::TestToken()).empty());
}

}  // namespace
