// CAdES-T against the shared peers' TSA: Sign, SignDigest and CoSign of
// type T end with a token over the new signer's signature value, Upgrade
// adds one per call for T and none for a higher type on a stamped signer,
// the estimate holds room for the token, and a real signature comes back
// as its input plus one attribute.
#include <velcor/CryptKey.h>
#include <velcor/SignedCades.h>
#include <velcor/SignerCades.h>
#include <velcor/VerifierCades.h>
#include <velcor/X509Certificate.h>

#include <gtest/gtest.h>

#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "java/bc_check.h"
#include "upgrade_test_util.h"
#include "velcor_start.h"

namespace {

using upgradetest::Bytes;
using upgradetest::CodeOf;
using upgradetest::DigestHex;
using upgradetest::P;
using upgradetest::ToBytes;
using upgradetest::TokensOf;
using upgradetest::TokenVerdict;
using upgradetest::ToString;
using upgradetest::Tsa;
using VelcorLib::CryptHash;
using VelcorLib::CryptKey;
using VelcorLib::SignedCades;
using VelcorLib::SignerCades;
using VelcorLib::SignerCms;
using VelcorLib::X509Certificate;

const char kContent[] = "CAdES-T content";

X509Certificate WithKey(const std::string& role)
{
    X509Certificate cert(P().Pki().Text(role + ".cert.pem").c_str());
    const std::string pem = tarntest::ReadFile(P().Pki().Dir() + "/keys/" + role + ".key.pem");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    CryptKey* wrapped = CryptKey::CreateKey(key);
    cert.SetPrivateKey(wrapped);
    delete wrapped;
    EVP_PKEY_free(key);
    return cert;
}

void OpenSslVerifiesCades(const Bytes& der, bool detached)
{
    const std::string trust = tarntest::WriteTempFile(
        "cades-t.trust", P().Pki().Text("root.cert.pem") + P().Pki().Text("int.cert.pem"));
    std::string cmd = "openssl cms -verify -cades -binary -inform DER -in " +
                      tarntest::WriteTempFile("cades-t.der", ToString(der)) + " -CAfile " + trust +
                      " -purpose any -out /dev/null";
    if (detached)
        cmd += " -content " + tarntest::WriteTempFile("cades-t.txt", kContent);
    tarntest::RunTool(cmd + " 2>&1");
}

SignerCades SignerOf(const std::string& role, Tsa& tsa)
{
    SignerCades signer(WithKey(role));
    signer.SetHashAlgorithm(CryptHash::cptHashSHA256);
    signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
    signer.SetAttributeOption(SignerCms::cptAttributesStandard);
    signer.SetTspClient(&tsa.client);
    return signer;
}

void ExpectTokenOverSignature(const SignedCades& cms, size_t signer, size_t tokens)
{
    const std::vector<std::string> found = TokensOf(ToString(cms.Encode()), signer);
    ASSERT_EQ(tokens, found.size());
    const SignedCades::SignerInfo* info = cms.GetSignerInfo(signer);
    for (const std::string& token : found)
        EXPECT_EQ(0, TokenVerdict(token, DigestHex(EVP_sha256(), info->GetSignatureValue())));
    EXPECT_EQ(SignedCades::cptCadesT, info->GetCadesType());
}

// Types T and above (4: "a time stamp when there is none") on a new
// signature, over content and over a digest; each passes both oracles and
// fits its estimate.
TEST(SignedCadesNet, NewSignaturesOfTypeTCarryOneToken)
{
    tarntest::StartVelcorForTests();
    std::string list;
    int count = 0;
    for (int type : {3, 4}) {
        for (int form = 0; form < 3; ++form) {
            SCOPED_TRACE("type " + std::to_string(type) + " form " + std::to_string(form));
            Tsa tsa;
            SignerCades signer = SignerOf("leafA", tsa);
            SignedCades cms(ToBytes(kContent));
            const auto cadesType = static_cast<SignedCades::cptCadesType>(type);
            if (form == 2) {
                unsigned char md[EVP_MAX_MD_SIZE];
                unsigned n = 0;
                EVP_Digest(kContent, sizeof kContent - 1, md, &n, EVP_sha256(), nullptr);
                cms.SignDigest(signer, cadesType, Bytes(md, n));
            } else {
                cms.Sign(signer, cadesType, form);
            }
            ExpectTokenOverSignature(cms, 0, 1);
            const bool detached = form != 0;
            OpenSslVerifiesCades(cms.Encode(), detached);
            EXPECT_GE(cms.EstimateSize(signer, cadesType, detached ? 1 : 0),
                      cms.Encode().GetSize());
            const std::string name = "cades-t-" + std::to_string(count++);
            list += tarntest::WriteTempFile(name + ".der", ToString(cms.Encode()));
            if (detached)
                list += "\t" + tarntest::WriteTempFile(name + ".content", kContent);
            list += "\n";
        }
    }
    ASSERT_TRUE(tarntest::BcCheckAvailable());
    const tarntest::BcRun run =
        tarntest::BcVerifyBatch(tarntest::WriteTempFile("cades-t.list", list));
    EXPECT_EQ(0, run.status) << run.output;
}

// Upgrade(T) adds a token each time; a higher type leaves a stamped
// signer as it is and succeeds; CoSign of type T stamps the new signer
// only.
TEST(SignedCadesNet, UpgradeAndCoSignStampOnlyWhatTheyShould)
{
    tarntest::StartVelcorForTests();
    Tsa tsa;
    SignedCades cms(ToBytes(kContent));
    cms.Sign(SignerOf("leafA", tsa), SignedCades::cptCadesBES, 0);
    cms.Upgrade(SignedCades::cptCadesT, &tsa.client);
    ExpectTokenOverSignature(cms, 0, 1);
    cms.Upgrade(SignedCades::cptCadesT, &tsa.client);
    ExpectTokenOverSignature(cms, 0, 2);
    const std::string twice = ToString(cms.Encode());
    cms.Upgrade(static_cast<SignedCades::cptCadesType>(4), &tsa.client);
    EXPECT_EQ(twice, ToString(cms.Encode()));
    const auto& levels = cms.GetSignerInfo(0)->GetCadesLevelEstimate();
    EXPECT_EQ(4u, levels.GetSize());  // one T pair, however many tokens

    cms.CoSign(SignerOf("leafEC", tsa), SignedCades::cptCadesT);
    ASSERT_EQ(2u, cms.GetSignerInfoCount());
    ExpectTokenOverSignature(cms, 0, 2);
    ExpectTokenOverSignature(cms, 1, 1);
    EXPECT_NE(std::string::npos, ToString(cms.Encode()).find(twice.substr(twice.size() - 200)));
    OpenSslVerifiesCades(cms.Encode(), false);

    // The signature and ESS checks still pass on every signer.
    VelcorLib::VerifierCades verifier;
    verifier.SetVerifyOption(VelcorLib::VerifierCades::cptVerifyNone);
    cms.Verify(verifier, SignedCades::cptCadesBES);
    EXPECT_EQ(0x15u, cms.GetSignerInfo(0)->GetVerifyInfo());
    EXPECT_EQ(0x15u, cms.GetSignerInfo(1)->GetVerifyInfo());
}

// A real signature (unsorted signed attributes and certificates) comes
// back as its input plus one attribute.
TEST(SignedCadesNet, RealSignatureGainsOneAttributeOnly)
{
    tarntest::StartVelcorForTests();
    const std::string original = tarntest::ReadFile(std::string(TARN_INTEROP_DIR) +
                                                    "/cades/validation/Signature-C-DE_CRY-4.p7m");
    const size_t before = TokensOf(original, 0).size();
    Tsa tsa;
    SignedCades cms;
    cms.Decode(ToBytes(original));
    cms.Upgrade(SignedCades::cptCadesT, &tsa.client);
    const std::string upgraded = ToString(cms.Encode());
    EXPECT_EQ(before + 1, TokensOf(upgraded, 0).size());
    EXPECT_EQ(original, upgradetest::WithoutLastUnsigned(upgraded, 0));
    EXPECT_EQ(SignedCades::cptCadesT, cms.GetSignerInfo(0)->GetCadesType());
}

}  // namespace
