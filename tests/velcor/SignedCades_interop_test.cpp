// CAdES on the real-world samples: the type each signer parses to, the
// verdicts the ESS and policy steps give without a chain (the manifest's
// expectations), and the refusal to add a signature time stamp behind an
// archive time stamp of any version.
#include <velcor/CryptException.h>
#include <velcor/SignaturePolicy.h>
#include <velcor/SignedCades.h>
#include <velcor/VerifierCades.h>
#include <velcor/X509ChainPolicy.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "cms_test_util.h"
#include "common/tools.h"
#include "velcor_start.h"

namespace {

using cmstest::Failure;
using cmstest::FailureOf;
using cmstest::ToBytes;

using VelcorLib::CryptException;
using VelcorLib::SignaturePolicy;
using VelcorLib::SignedCades;
using VelcorLib::VerifierCades;
using Bytes = tarnstd::TarnArray<unsigned char>;

std::string ToString(const Bytes& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

std::string Sample(const std::string& path)
{
    return tarntest::ReadFile(std::string(TARN_INTEROP_DIR) + "/" + path);
}

// The manifest gives this signature's content only as its SHA-256
// (base64 CPp2OwWzeZg/KAo4QFQuwtYttnH/HlN2xCxgLkrn/7g=).
Bytes DoubleSigningCertificateDigest()
{
    unsigned char out[32];
    const char b64[] = "CPp2OwWzeZg/KAo4QFQuwtYttnH/HlN2xCxgLkrn/7g=";
    EXPECT_EQ(33, EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(b64), 44));
    return Bytes(out, 32);
}

const char kValidation[] = "cades/validation/";

// Without a chain (option 0) and without policy checking unless the row
// asks: the type parsed, the code and the flags the run leaves.
TEST(SignedCadesInterop, VerdictTable)
{
    tarntest::StartVelcorForTests();
    struct Row
    {
        const char* path;
        const char* content;  // detached content, or null
        bool digestForm;      // verified over the manifest's digest
        SignedCades::cptCadesType type;
        int checkPolicy;
        int code;
        uint32_t flags;
    };
    const Row rows[] = {
        {"cades-extended-bes.pkcs7", nullptr, false, SignedCades::cptCadesBES, 0, 0, 0x15},
        {"cades-extended-epes.pkcs7", nullptr, false, SignedCades::cptCadesEPES, 0, 0, 0x15},
        // Policy checking asked for, no document and no client.
        {"cades-extended-epes.pkcs7", nullptr, false, SignedCades::cptCadesEPES, 1, 153, 0x15},
        // No ESS attribute at all.
        {"dss-1188/Test.bin.sig", "dss-1188/Test.bin", false, SignedCades::cptCadesNone, 0, 134,
         0x5},
        // Two signingCertificateV2 attributes: the decode records them, the
        // ESS step refuses them.
        {"cades-double-signing-certificate.p7m", nullptr, true, SignedCades::cptCadesNone, 0, 135,
         0x5},
        {"evidence-record/CAdES-BpT.p7m", nullptr, false, SignedCades::cptCadesT, 0, -1, 0},
        // SHA-3 digests: the content is hashed through the signer's own
        // digestAlgorithm, not the hash enumeration of the interfaces.
        {"dss-1419/CAdES-BpB-att-SHA3_256-SHA3_256withRSA.p7m", nullptr, false,
         SignedCades::cptCadesBES, 0, 0, 0x15},
        {"dss-1419/CAdES-BpB-att-SHA3_512-SHA3_512withRSA.p7m", nullptr, false,
         SignedCades::cptCadesBES, 0, 0, 0x15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " policy " + std::to_string(row.checkPolicy));
        SignedCades cms;
        if (row.content)
            cms.SetContent(ToBytes(Sample(std::string(kValidation) + row.content)));
        cms.Decode(ToBytes(Sample(std::string(kValidation) + row.path)));
        ASSERT_EQ(1u, cms.GetSignerInfoCount());
        EXPECT_EQ(row.type, cms.GetSignerInfo(0)->GetCadesType());
        if (row.code < 0)
            continue;  // a parse row: its time stamp needs the token verifier
        VerifierCades verifier;
        verifier.SetVerifyOption(VerifierCades::cptVerifyNone);
        verifier.SetCheckSignaturePolicy(row.checkPolicy);
        const Failure f = FailureOf([&] {
            if (row.digestForm)
                cms.VerifyDigest(verifier, DoubleSigningCertificateDigest(),
                                 SignedCades::cptCadesNone);
            else
                cms.Verify(verifier, SignedCades::cptCadesNone);
        });
        EXPECT_EQ(row.code, f.code) << f.message;
        EXPECT_EQ(row.flags, cms.GetSignerInfo(0)->GetVerifyInfo());
    }
}

// The level estimate is a list of (CAdES, baseline) pairs.
TEST(SignedCadesInterop, LevelEstimates)
{
    tarntest::StartVelcorForTests();
    SignedCades bes;
    bes.Decode(ToBytes(Sample(std::string(kValidation) + "cades-extended-bes.pkcs7")));
    const auto& b = bes.GetSignerInfo(0)->GetCadesLevelEstimate();
    ASSERT_EQ(2u, b.GetSize());
    EXPECT_EQ(SignedCades::cptLevelCadesBES, b.GetAt(0));
    EXPECT_EQ(SignedCades::cptLevelBaselineB, b.GetAt(1));
    SignedCades t;
    t.Decode(ToBytes(Sample(std::string(kValidation) + "evidence-record/CAdES-BpT.p7m")));
    const auto& l = t.GetSignerInfo(0)->GetCadesLevelEstimate();
    ASSERT_EQ(4u, l.GetSize());
    EXPECT_EQ(SignedCades::cptLevelCadesT, l.GetAt(2));
    EXPECT_EQ(SignedCades::cptLevelBaselineT, l.GetAt(3));
}

// Time-stamp tokens are signed data too: a token whose first ESS
// identifier names no carried certificate fails the ESS step, one whose
// identifiers hold both versions is read through version 1.
TEST(SignedCadesInterop, TokensThroughTheEssStep)
{
    tarntest::StartVelcorForTests();
    struct Row
    {
        const char* path;
        int code;
        uint32_t flags;
    };
    const Row rows[] = {
        {"validation/tst-two-refs.tst", 144, 0x5},
        {"spi/disig.tst", 0, 0x15},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        VerifierCades verifier;
        verifier.SetVerifyOption(VerifierCades::cptVerifyNone);
        verifier.SetCheckSignaturePolicy(1);  // never for a token
        std::unique_ptr<SignedCades> token(verifier.CreateSignatureObject());
        token->Decode(ToBytes(Sample(row.path)));
        EXPECT_STREQ("1.2.840.113549.1.9.16.1.4", token->GetContentType().c_str());
        const Failure f = FailureOf([&] { token->Verify(verifier, SignedCades::cptCadesNone); });
        EXPECT_EQ(row.code, f.code) << f.message;
        EXPECT_EQ(row.flags, token->GetSignerInfo(0)->GetVerifyInfo());
        EXPECT_EQ(nullptr, token->GetSignerInfo(0)->GetLoadedSignaturePolicy());
    }
}

// The sample policy document is not the one the sample EPES signature
// names (its OID is 1.2.3.4.5.6): 176.
TEST(SignedCadesInterop, SamplePolicyUnderAnotherOid)
{
    tarntest::StartVelcorForTests();
    SignaturePolicy policy(ToBytes(Sample("spi/signature-policy-example.der")));
    SignedCades cms;
    cms.Decode(ToBytes(Sample(std::string(kValidation) + "cades-extended-epes.pkcs7")));
    VerifierCades verifier;
    verifier.SetVerifyOption(VerifierCades::cptVerifyNone);
    verifier.SetCheckSignaturePolicy(1);
    verifier.SetSignaturePolicy(&policy);
    EXPECT_EQ(176, FailureOf([&] { cms.Verify(verifier, SignedCades::cptCadesNone); }).code);
    EXPECT_EQ(0x15u, cms.GetSignerInfo(0)->GetVerifyInfo());
    EXPECT_EQ(nullptr, cms.GetSignerInfo(0)->GetLoadedSignaturePolicy());
}

// Any archive time stamp (RFC 5126 v1 and v2, ETSI v3) blocks a new
// signature time stamp; the refusal comes before any exchange and leaves
// the held bytes as they were.
TEST(SignedCadesInterop, ArchiveTimeStampsBlockUpgrade)
{
    tarntest::StartVelcorForTests();
    const char* const paths[] = {
        "dss-646/CAdES_A_DETACHED.csig",  // 1.2.840.113549.1.9.16.2.27
        "dss-1401/sig_with_atsv2.p7s",    // 1.2.840.113549.1.9.16.2.48
        "Signature-C-B-LTA-10.p7m",       // 0.4.0.1733.2.4
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        SignedCades cms;
        const Failure decoded =
            FailureOf([&] { cms.Decode(ToBytes(Sample(std::string(kValidation) + path))); });
        ASSERT_EQ(0, decoded.code) << decoded.message;
        const std::string before = ToString(cms.Encode());
        const Failure f = FailureOf([&] { cms.Upgrade(SignedCades::cptCadesT, nullptr); });
        EXPECT_EQ(102, f.code);
        EXPECT_EQ("", f.message);  // not the missing client's refusal
        EXPECT_EQ(before, ToString(cms.Encode()));
    }
}

// Every cades sample of the manifest: the decode either succeeds or
// throws the library's code, and each decoded signer runs through the
// whole verification (with its content when the manifest names a file),
// ending in a verdict and never a crash. Every sample decodes: a real
// file we cannot read is a finding.
TEST(SignedCadesInterop, EverySampleDecodesAndVerifiesWithoutHarm)
{
    tarntest::StartVelcorForTests();
    std::ifstream manifest(std::string(TARN_INTEROP_DIR) + "/MANIFEST.tsv");
    ASSERT_TRUE(manifest.good());
    std::string line;
    size_t rows = 0, decoded = 0;
    std::string refused;
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string f; std::getline(split, f, '\t');)
            fields.push_back(f);
        if (fields.size() < 4 || fields[1] != "cades")
            continue;
        ++rows;
        SCOPED_TRACE(fields[0]);
        SignedCades cms;
        const std::string& content = fields[3];
        if (content.find('/') != std::string::npos && content.find(' ') == std::string::npos)
            cms.SetContent(ToBytes(Sample(content)));
        const Failure f = FailureOf([&] { cms.Decode(ToBytes(Sample(fields[0]))); });
        if (f.code != 0) {
            refused += fields[0] + " (" + std::to_string(f.code) + ")\n";
            EXPECT_EQ(0u, cms.Encode().GetSize());
            continue;
        }
        ++decoded;
        EXPECT_EQ(Sample(fields[0]), ToString(cms.Encode()));
        VelcorLib::X509ChainPolicy chain;
        VerifierCades verifier;
        verifier.SetVerifyOption(VerifierCades::cptVerifyNone);
        verifier.SetChainPolicy(&chain);
        for (size_t i = 0; i < cms.GetSignerInfoCount(); ++i) {
            try {
                cms.GetSignerInfo(i)->Verify(verifier, SignedCades::cptCadesBES);
            } catch (...) {
                // A verdict of any kind is fine here; the rows above pin them.
            }
        }
    }
    EXPECT_EQ(67u, rows);
    EXPECT_EQ(rows, decoded) << refused;
}

}  // namespace
