// Signatures of type 2: Sign and SignDigest end with a signature time
// stamp from the shared peers' TSA. The tokens pass `openssl ts -verify`
// over the hash of the signature value, the signatures pass `openssl cms
// -verify` and BouncyCastle, and a failed exchange keeps the finished
// signature without a stamp.
#include <mirvan/TspHash.h>
#include <velcor/CryptKey.h>
#include <velcor/SignedCms.h>
#include <velcor/SignerCms.h>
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
using VelcorLib::CryptKey;
using VelcorLib::SignedCms;
using VelcorLib::SignerCms;
using VelcorLib::X509Certificate;

const char kContent[] = "content signed with a time stamp";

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
    EXPECT_EQ(1, cert.HasPrivateKey()) << role;
    return cert;
}

// `openssl cms -verify` (content given for a detached signature) against
// the peers' root, with int among the trusted certificates.
void OpenSslVerifies(const Bytes& der, bool detached)
{
    const std::string trust = tarntest::WriteTempFile(
        "trust.pem", P().Pki().Text("root.cert.pem") + P().Pki().Text("int.cert.pem"));
    std::string cmd = "openssl cms -verify -binary -inform DER -in " +
                      tarntest::WriteTempFile("sig.der", ToString(der)) + " -CAfile " + trust +
                      " -purpose any -out /dev/null";
    if (detached)
        cmd += " -content " + tarntest::WriteTempFile("content.txt", kContent);
    tarntest::RunTool(cmd + " 2>&1");
}

enum class Op
{
    Embedded,
    Detached,
    Digest,
};

TEST(SignedCmsSignTimeStamped, TypeTwoEndsWithATokenOverTheSignatureValue)
{
    tarntest::StartVelcorForTests();
    std::string list;
    int count = 0;
    for (const char* role : {"leafA", "leafEC"}) {
        for (Op op : {Op::Embedded, Op::Detached, Op::Digest}) {
            const std::string what = std::string(role) + (op == Op::Embedded   ? " embedded"
                                                          : op == Op::Detached ? " detached"
                                                                               : " digest");
            SCOPED_TRACE(what);
            Tsa tsa;
            SignerCms signer(WithKey(role));
            signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
            signer.SetAttributeOption(SignerCms::cptAttributesStandard);
            signer.SetTspClient(&tsa.client);
            SignedCms cms(ToBytes(kContent));
            if (op == Op::Digest) {
                unsigned char md[EVP_MAX_MD_SIZE];
                unsigned n = 0;
                ASSERT_EQ(1,
                          EVP_Digest(kContent, sizeof kContent - 1, md, &n, EVP_sha256(), nullptr));
                cms.SignDigest(signer, SignedCms::cptCmsTimeStamped, Bytes(md, n));
            } else {
                cms.Sign(signer, SignedCms::cptCmsTimeStamped, op == Op::Detached ? 1 : 0);
            }
            ASSERT_EQ(1u, cms.GetSignerInfoCount());
            const SignedCms::SignerInfo* info = cms.GetSignerInfo(0);
            EXPECT_EQ(SignedCms::cptCmsTimeStamped, info->GetCadesType());
            EXPECT_EQ(1u, info->GetSignatureTimeStamps().GetSize());
            // The client was unset: the signer's digest chose the imprint.
            EXPECT_EQ(MirvanLib::TspHash::tspHashSHA256, tsa.client.GetHashAlgorithm());

            const std::string der = ToString(cms.Encode());
            const auto tokens = TokensOf(der, 0);
            ASSERT_EQ(1u, tokens.size());
            EXPECT_EQ(0,
                      TokenVerdict(tokens[0], DigestHex(EVP_sha256(), info->GetSignatureValue())));
            OpenSslVerifies(cms.Encode(), op != Op::Embedded);

            const std::string name = "ts-" + std::to_string(count++);
            list += tarntest::WriteTempFile(name + ".der", der);
            if (op != Op::Embedded)
                list += "\t" + tarntest::WriteTempFile(name + ".content", kContent);
            list += "\n";
        }
    }
    ASSERT_TRUE(tarntest::BcCheckAvailable());
    const tarntest::BcRun run = tarntest::BcVerifyBatch(tarntest::WriteTempFile("ts.list", list));
    EXPECT_EQ(0, run.status) << run.output;
}

// The signature is finished before the stamp is asked for: when the
// exchange fails (no client, a TSA that answers garbage) the failure passes
// on and the object holds the finished signature without a stamp.
TEST(SignedCmsSignTimeStamped, AFailedTimeStampKeepsTheFinishedSignature)
{
    tarntest::StartVelcorForTests();
    Tsa garbage("/tsa/tsa_default/garbage");
    for (const MirvanLib::TspClient* client :
         {static_cast<MirvanLib::TspClient*>(nullptr), &garbage.client}) {
        SCOPED_TRACE(client ? "garbage" : "no client");
        SignerCms signer(WithKey("leafA"));
        signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
        signer.SetAttributeOption(SignerCms::cptAttributesStandard);
        signer.SetTspClient(const_cast<MirvanLib::TspClient*>(client));
        SignedCms cms(ToBytes(kContent));
        EXPECT_NE(0, CodeOf([&] { cms.Sign(signer, SignedCms::cptCmsTimeStamped, 0); }));
        ASSERT_EQ(1u, cms.GetSignerInfoCount());
        EXPECT_EQ(SignedCms::cptCmsSigned, cms.GetSignerInfo(0)->GetCadesType());
        EXPECT_TRUE(TokensOf(ToString(cms.Encode()), 0).empty());
        OpenSslVerifies(cms.Encode(), false);
    }
}

}  // namespace
