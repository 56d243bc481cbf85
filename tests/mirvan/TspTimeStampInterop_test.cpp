// Time-stamp tokens of other implementations, read in place from the
// real-world samples: the bare tokens of the manifest and the tokens real
// signatures carry.
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "certificate_files.h"
#include "common/tools.h"
#include "timestamp_files.h"

using certtest::NumberOf;
using MirvanLib::TspArray;
using MirvanLib::TspException;
using MirvanLib::TspTimeStamp;

// Tokens of other implementations, read in place; their verdicts and
// fields come from the samples' manifest.
// Tokens of other implementations, read in place; their verdicts and
// fields come from the samples' manifest.
TEST(TspTimeStamp, RealWorldTokens)
{
    if (!certtest::HaveInterop())
        GTEST_SKIP() << "the real-world samples (shared/testdata/interop) were not found";
    const std::vector<tstest::InteropToken> tokens = tstest::InteropTokens();
    ASSERT_FALSE(tokens.empty());
    for (const tstest::InteropToken& t : tokens) {
        SCOPED_TRACE(t.path);
        const std::string bytes = tarntest::ReadFile(certtest::Interop(t.path));
        TspTimeStamp ts;
        ASSERT_EQ(std::nullopt, NumberOf([&] {
                      ts.Decode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<unsigned int>(bytes.size()));
                  }));
        // The manifest cuts OID texts at 127 characters (ending in ".").
        const std::string policy = ts.GetPolicyId().c_str();
        const bool cut = !t.policy.empty() && t.policy.back() == '.';
        EXPECT_EQ(t.policy, cut ? policy.substr(0, t.policy.size()) : policy);
        EXPECT_EQ(t.serialHex, std::string(ts.GetSerialNumberStringHex().c_str()));
        const TspArray<unsigned char>& imprint = ts.GetMessageImprint().hashedMessage;
        EXPECT_EQ(t.imprintHex, tstest::Hex(imprint.GetData(), imprint.GetSize()));
        EXPECT_NE(nullptr, ts.GetTsaCertificate());
        EXPECT_EQ(t.verifies ? std::nullopt
                             : std::optional<int>(TspException::kErrSignatureVerification),
                  NumberOf([&] { ts.VerifySignature(nullptr); }));
        const TspArray<unsigned char> same = ts.Encode(0);
        EXPECT_EQ(bytes.size(), same.GetSize());
    }
}

namespace {

constexpr const char* kSignatureTimeStampToken = "1.2.840.113549.1.9.16.2.14";
constexpr const char* kArchiveTimeStampV3 = "0.4.0.1733.2.4";

struct SignatureTokenRow
{
    const char* signature;  // path below the samples
    int signer;
    const char* attribute;
    const char* noncePrefix;  // the start of GetNonceStringHex
    int nonceBytes;           // the magnitude's length
};

}  // namespace

// Real TSAs (D-Trust, PostSignum, BOSA) encode random nonces with the top
// bit set, which reads as a negative INTEGER. The tokens decode, keep the
// nonce with its sign (as `openssl ts -text` prints it), re-encode byte
// for byte and verify.
TEST(TspTimeStamp, RealSignaturesTokensWithNegativeNonces)
{
    if (!certtest::HaveInterop())
        GTEST_SKIP() << "the real-world samples (shared/testdata/interop) were not found";
    const SignatureTokenRow rows[] = {
        // The token inside an OCTET STRING of the attribute.
        {"cades/validation/Signature-C-DE_CRY-3.p7m", 0, kSignatureTimeStampToken,
         "-0C4C20FB3C9290A5", 64},
        {"cades/validation/Signature-C-DE_CRY-4.p7m", 0, kSignatureTimeStampToken,
         "-4E51038E9ABC9719", 64},
        {"cades/validation/dss-1401/sig_with_atsv2.p7s", 0, kSignatureTimeStampToken,
         "-717961CC2F40104E", 8},
        {"cades/validation/evidence-record/Double-C-E-ERS.p7m", 1, kSignatureTimeStampToken,
         "-396084DDB64DF895", 32},
        {"cades/validation/evidence-record/"
         "Signature-C-LTA-d233a2d9-a257-40dc-bcdb-bf4516b6d1da.p7m",
         0, kArchiveTimeStampV3, "-04CB4758E59E0F5B", 32},
    };
    for (const SignatureTokenRow& row : rows) {
        SCOPED_TRACE(row.signature);
        const std::vector<unsigned char> token = tstest::SignatureTokenBytes(
            certtest::Interop(row.signature), row.signer, row.attribute);
        ASSERT_FALSE(token.empty());
        TspTimeStamp ts;
        ASSERT_EQ(std::nullopt, NumberOf([&] { ts.Decode(tstest::ArrayOf(token)); }));
        const std::string nonce = ts.GetNonceStringHex().c_str();
        EXPECT_EQ(row.noncePrefix, nonce.substr(0, std::string(row.noncePrefix).size()));
        EXPECT_EQ(row.nonceBytes, ts.GetNonce().length);
        EXPECT_EQ(tstest::ArrayOf(token), ts.Encode(0));
        EXPECT_NE(nullptr, ts.GetTsaCertificate());
        EXPECT_EQ(std::nullopt, NumberOf([&] { ts.VerifySignature(nullptr); }));
    }
}
