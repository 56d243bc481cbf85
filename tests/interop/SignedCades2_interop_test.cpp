// CAdES baseline levels on the real-world samples: the type each signer
// gets, and the archive time stamps verified one by one (option 0, no
// chain): a failed one is recorded in its own record and never fails the
// signature, and 0x20 stays unset unless every one verified.
#include <velcor/CryptException.h>
#include <velcor/SignedCades2.h>
#include <velcor/ValidationDataStore.h>
#include <velcor/VerificationData.h>
#include <velcor/VerifierCades.h>
#include <velcor/X509ChainPolicy.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tools.h"
#include "velcor_start.h"

namespace {

using VelcorLib::SignedCades2;
using VelcorLib::ValidationDataStore;
using VelcorLib::VerifierCades;
using Bytes = tarnstd::TarnArray<unsigned char>;

std::string Sample(const std::string& path)
{
    return tarntest::ReadFile(std::string(TARN_INTEROP_DIR) + "/cades/validation/" + path);
}

Bytes ToBytes(const std::string& s)
{
    return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

const char kLtaEvidence[] =
    "evidence-record/Signature-C-LTA-d233a2d9-a257-40dc-bcdb-bf4516b6d1da.p7m";

// Type 0 stands for the signer's own type.
TEST(SignedCades2Interop, BaselineTypeOfEverySample)
{
    tarntest::StartVelcorForTests();
    struct Row
    {
        const char* path;
        SignedCades2::cptCadesType type;
    };
    const Row rows[] = {
        {"evidence-record/C-B-B-basic.p7m", SignedCades2::cptCadesB},
        // A policy identifier and no time stamp: level B as well.
        {"dss-728/CADES-B-DETACHED-withpolicy1586434883385020407.cades", SignedCades2::cptCadesB},
        {"evidence-record/CAdES-BpT.p7m", SignedCades2::cptCadesT},
        {"Signature-CBp-LT-2.p7m", SignedCades2::cptCadesLT},
        {"Signature-C-B-LTA-10.p7m", SignedCades2::cptCadesLTA},
        {"Signature-C-A-XL-1.p7m", SignedCades2::cptCadesLTA},
        {"cades-extended-a.pkcs7", SignedCades2::cptCadesLTA},
        {"counterSignedLTA.p7s", SignedCades2::cptCadesLTA},
        {"cades-lta-duplicated-atst.p7m", SignedCades2::cptCadesLTA},
        {"cades-lta-copied-atst.p7m", SignedCades2::cptCadesLTA},
        {kLtaEvidence, SignedCades2::cptCadesLTA},
        {"dss-2011/cades-lta-detached.pkcs7", SignedCades2::cptCadesLTA},
        {"cades-ats-v3-rev-val-crl.p7s", SignedCades2::cptCadesLTA},
        {"cades-ats-v3-wrong-ocsp.p7s", SignedCades2::cptCadesLTA},
        {"dss-1220/CAdES-BpLTA_removed_ocsp.p7m", SignedCades2::cptCadesLTA},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        SignedCades2 cades;
        cades.Decode(ToBytes(Sample(row.path)));
        ASSERT_LE(1u, cades.GetSignerInfoCount());
        EXPECT_EQ(row.type, cades.GetSignerInfo(0)->GetCadesType());
        // The baseline list and the CMS list describe the same signers.
        EXPECT_EQ(cades.SignedCms::GetSignerInfoCount(), cades.GetSignerInfoCount());
    }
    SignedCades2 lta;
    lta.Decode(ToBytes(Sample("cades-lta-duplicated-atst.p7m")));
    EXPECT_EQ(2u, lta.GetSignerInfo(0)->GetArchiveTimeStampsV3().GetSize());
}

// Archive time stamps whose index does not hold: each record carries the
// index rule's code, the signature's own checks still run, 0x20 is not set
// and nothing the failed stamp covers gets an earlier time.
TEST(SignedCades2Interop, FailedArchiveTimeStampsAreRecordedNotThrown)
{
    tarntest::StartVelcorForTests();
    struct Row
    {
        const char* path;
        const char* content;  // detached content, or null
        int code;
    };
    const Row rows[] = {
        {"cades-ats-v3-rev-val-crl.p7s", "dss-1469/screenshot2.png", 160},
        {"cades-ats-v3-rev-val-ocsp.p7s", "dss-1469/screenshot2.png", 160},
        {"dss-1220/CAdES-BpLTA_removed_ocsp.p7m", nullptr, 159},
        {"cades-lta-copied-atst.p7m", nullptr, 156},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        SignedCades2 cades(row.content ? ToBytes(Sample(row.content)) : Bytes());
        cades.Decode(ToBytes(Sample(row.path)));
        SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
        VerifierCades verifier;
        verifier.SetVerifyOption(VerifierCades::cptVerifyNone);
        verifier.SetVerifyTime(1800000000);
        ValidationDataStore store;
        try {
            signer->Verify(verifier, &store, SignedCades2::cptCadesNone);
        } catch (...) {
            // The signature time stamps decide the signature's outcome.
        }
        EXPECT_EQ(0x1u, signer->GetVerifyInfo() & 0x1u);
        EXPECT_EQ(0u, signer->GetVerifyInfo() & 0x20u);
        const auto* records = signer->GetArchiveTimeStampsV3VerificationData();
        ASSERT_NE(nullptr, records);
        ASSERT_EQ(signer->GetArchiveTimeStampsV3().GetSize(), records->GetSize());
        for (size_t i = 0; i < records->GetSize(); ++i) {
            const tarnstd::TarnException* failure = (*records)[i].GetVerificationException();
            ASSERT_NE(nullptr, failure);
            EXPECT_EQ(row.code, failure->GetErrorNumber());
            ASSERT_NE(nullptr, (*records)[i].GetTimeStamp());
        }
    }
}

// Archive time stamps that hold (option 0, a default chain policy): every
// record is clean, 0x20 and 0x8 are set and the signature passes. Each
// verified stamp lowers the signature value's time to its own.
TEST(SignedCades2Interop, VerifiedArchiveTimeStamps)
{
    tarntest::StartVelcorForTests();
    struct Row
    {
        const char* path;
        const char* content;  // detached content, or null
        size_t stamps;
    };
    const Row rows[] = {
        {"Signature-C-B-LTA-10.p7m", nullptr, 1},
        {"Signature-C-A-XL-1.p7m", nullptr, 1},
        {"cades-extended-a.pkcs7", nullptr, 1},
        {"counterSignedLTA.p7s", nullptr, 1},
        {"cades-lta-duplicated-atst.p7m", nullptr, 2},
        {kLtaEvidence, nullptr, 1},
        {"dss-2011/cades-lta-detached.pkcs7", "Hello World", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        SignedCades2 cades(row.content ? ToBytes(row.content) : Bytes());
        cades.Decode(ToBytes(Sample(row.path)));
        SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
        VelcorLib::X509ChainPolicy policy;
        policy.SetChainBuildMode(VelcorLib::X509ChainPolicy::cptChainBuildSuppliedValData);
        VerifierCades verifier;
        verifier.SetVerifyOption(VerifierCades::cptVerifyNone);
        verifier.SetChainPolicy(&policy);
        ValidationDataStore store;
        int code = 0;
        try {
            signer->Verify(verifier, &store, SignedCades2::cptCadesNone);
        } catch (const VelcorLib::CryptException& e) {
            code = e.GetErrorNumber();
        } catch (const tarnstd::TarnException& e) {
            code = -e.GetErrorNumber();
        }
        EXPECT_EQ(0, code);
        const auto* records = signer->GetArchiveTimeStampsV3VerificationData();
        ASSERT_NE(nullptr, records);
        ASSERT_EQ(row.stamps, records->GetSize());
        int64_t oldest = 0;
        for (size_t i = 0; i < records->GetSize(); ++i) {
            const tarnstd::TarnException* failure = (*records)[i].GetVerificationException();
            EXPECT_EQ(nullptr, failure) << i << ": " << (failure ? failure->GetErrorNumber() : 0);
            ASSERT_NE(nullptr, (*records)[i].GetTimeStamp());
            const int64_t t = (*records)[i].GetTimeStamp()->GetTime();
            EXPECT_LE(oldest, t);  // oldest first
            oldest = t;
        }
        EXPECT_EQ(0x20u, signer->GetVerifyInfo() & 0x20u);
        // The signature value's time is at most the oldest archive time
        // stamp's (the signature time stamp may lower it further).
        int64_t poe = 0;
        ASSERT_EQ(1, store.GetPOEHash(&signer->GetSignatureValue(), &poe));
        EXPECT_LE(poe, (*records)[0].GetTimeStamp()->GetTime());
    }
}

}  // namespace
