// Signature time stamps added to real signatures of the interop samples:
// one with signed attributes stored unsorted and an undecodable stamp
// already present, one in BER with a counter-signature. The new stamp is
// the only change: cut out again, the sample's bytes come back, and
// OpenSSL's verdict on the signature stays what it was.
#include <mirvan/TspHash.h>
#include <velcor/SignedCms.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/evp.h>

#include "interop/manifest.h"
#include "upgrade_test_util.h"
#include "velcor_start.h"

namespace {

using MirvanLib::TspHash;
using upgradetest::DigestHex;
using upgradetest::StatusOf;
using upgradetest::ToBytes;
using upgradetest::TokensOf;
using upgradetest::TokenVerdict;
using upgradetest::ToString;
using upgradetest::Tsa;
using upgradetest::WithoutLastUnsigned;
using VelcorLib::SignedCms;

// Integrity only: the samples' chains end at anchors of their own.
int CmsVerdict(const std::string& der)
{
    const std::string file = tarntest::WriteTempFile("sample.p7m", der);
    return StatusOf("openssl cms -verify -noverify -binary -inform DER -in " + file +
                    " -out /dev/null");
}

struct SampleRow
{
    const char* path;
    TspHash::tspHashAlgorithm chosen;  // the signer's digest, taken by the unset client
};

TEST(SignedCmsUpgradeInterop, SampleBytesStayAsTheyWere)
{
    const std::string dir = interop::SampleDir();
    if (dir.empty())
        GTEST_SKIP() << "the interop samples are not present (TARN_INTEROP_DIR)";
    const SampleRow rows[] = {
        {"cades/validation/Signature-C-DE_CRY-4.p7m", TspHash::tspHashSHA256},
        {"cades/validation/counterSig.p7m", TspHash::tspHashSHA1},
    };
    for (const SampleRow& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string original = tarntest::ReadFile(dir + "/" + row.path);
        const size_t tokensBefore = TokensOf(original, 0).size();
        Tsa tsa;
        SignedCms cms;
        cms.Decode(ToBytes(original));
        cms.Upgrade(SignedCms::cptCmsTimeStamped, &tsa.client);
        EXPECT_EQ(row.chosen, tsa.client.GetHashAlgorithm());

        const std::string upgraded = ToString(cms.Encode());
        const std::vector<std::string> tokens = TokensOf(upgraded, 0);
        ASSERT_EQ(tokensBefore + 1, tokens.size());
        const EVP_MD* md = row.chosen == TspHash::tspHashSHA1 ? EVP_sha1() : EVP_sha256();
        EXPECT_EQ(0, TokenVerdict(tokens.back(),
                                  DigestHex(md, cms.GetSignerInfo(0)->GetSignatureValue())));
        EXPECT_EQ(SignedCms::cptCmsTimeStamped, cms.GetSignerInfo(0)->GetCadesType());

        EXPECT_EQ(original, WithoutLastUnsigned(upgraded, 0));
        EXPECT_EQ(CmsVerdict(original), CmsVerdict(upgraded));
    }
}

}  // namespace
