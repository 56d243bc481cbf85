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

#include <mirvan/TspTimeStamp.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/tools.h"
#include "support/cms_certificate_set.h"
#include "velcor_log.h"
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

// ---- the TSA signer's ats-hash-index -----------------------------------------

using Der = std::vector<unsigned char>;

// The one archive time-stamp check, reached through its protected slot.
struct ArchiveCheck : SignedCades2::SignerInfo
{
    static auto Slot() { return &ArchiveCheck::VerifyArchiveTimeStamp; }
};

// The element (header and content) starting at `at`, and the offset of
// its content. Definite lengths only: the tokens here are DER.
struct Element
{
    size_t start = 0, content = 0, end = 0;
};
Element ElementAt(const Der& der, size_t at)
{
    Element e;
    e.start = at;
    size_t p = at + 1;
    size_t n = der.at(p++);
    if (n & 0x80) {
        const size_t count = n & 0x7F;
        n = 0;
        for (size_t i = 0; i < count; ++i)
            n = (n << 8) | der.at(p++);
    }
    e.content = p;
    e.end = p + n;
    return e;
}

Der Tlv(unsigned char tag, const Der& content)
{
    Der out{tag};
    const size_t n = content.size();
    if (n >= 0x100) {
        out.push_back(0x82);
        out.push_back(static_cast<unsigned char>(n >> 8));
    } else if (n >= 0x80) {
        out.push_back(0x81);
    }
    out.push_back(static_cast<unsigned char>(n));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// 0.4.0.1733.2.5, the version-1 index
const Der kIndexV1Oid = {0x06, 0x06, 0x04, 0x00, 0x8D, 0x45, 0x02, 0x05};

// What a row does to the TSA signer's index attribute (the whole
// Attribute element of `token`): the bytes that replace it. Unsigned
// attributes of the TSA signer are not covered by its signature.
using IndexEdit = std::function<Der(const Der& token, const Element& attribute)>;

Der AsCarried(const Der& token, const Element& a)
{
    return Der(token.begin() + a.start, token.begin() + a.end);
}
Der Twice(const Der& token, const Element& a)
{
    Der once = AsCarried(token, a);
    Der out = once;
    out.insert(out.end(), once.begin(), once.end());
    return out;
}
Der Removed(const Der&, const Element&)
{
    return Der();
}
// A version-2 or 3 index rewritten as version 1 (its lists without the
// algorithm): version 1 means SHA-256.
Der AsVersion1(const Der& token, const Element& a)
{
    const Element type = ElementAt(token, a.content);
    const Element set = ElementAt(token, type.end);
    const Element value = ElementAt(token, set.content);
    const Element algorithm = ElementAt(token, value.content);
    const Der lists(token.begin() + algorithm.end, token.begin() + value.end);
    Der inner = kIndexV1Oid;
    const Der values = Tlv(0x31, Tlv(0x30, lists));
    inner.insert(inner.end(), values.begin(), values.end());
    return Tlv(0x30, inner);
}

struct IndexRow
{
    const char* name;
    std::string file;     // the signature, its first archive time stamp
    const char* content;  // a detached signature's content file; null: none set
    IndexEdit edit;
    int code;          // 0: the index and the imprint input pass (the token's own check follows)
    const char* line;  // the Error line the failure writes
};

std::string AtsFixture(const std::string& name)
{
    return tarntest::ReadFile(std::string(TARN_ATS_FIXTURE_DIR) + "/" + name);
}

// The index of every version, in real samples and in fixtures of the test
// PKI, read through the TSA signer's attributes; each refusal with its code
// and Error line. Codes from the token's own check (trust, chain) are not
// this table's: an intact row only has to get past the index and the
// imprint input.
TEST(SignedCades2Interop, ArchiveTimeStampIndexOfTheTsaSigner)
{
    tarntest::StartVelcorForTests();
    const std::string v3 = "0.4.0.19122.1.5";
    const IndexRow rows[] = {
        {"sample, version 1", Sample("Signature-C-B-LTA-10.p7m"), nullptr, AsCarried, 0, nullptr},
        {"sample, version 3", Sample("cades-lta-duplicated-atst.p7m"), nullptr, AsCarried, 0,
         nullptr},
        {"fixture, version 1", AtsFixture("lta-v1.p7m"), nullptr, AsCarried, 0, nullptr},
        {"fixture, version 2", AtsFixture("lta-v2.p7m"), nullptr, AsCarried, 0, nullptr},
        {"fixture, version 3", AtsFixture("lta-v3.p7m"), nullptr, AsCarried, 0, nullptr},
        {"fixture, detached with its content", AtsFixture("lta-detached.p7m"),
         "detached-content.txt", AsCarried, 0, nullptr},
        {"the index twice", AtsFixture("lta-v3.p7m"), nullptr, Twice, 157,
         "GetATSHashIndex: Unsigned attribute ats-hash-index (0.4.0.19122.1.5) occurs more than "
         "once."},
        {"no index", AtsFixture("lta-v3.p7m"), nullptr, Removed, 156,
         "GetATSHashIndex: Unsigned attribute ats-hash-index (0.4.0.19122.1.5) not found."},
        {"a version-1 index under a SHA-512 imprint", AtsFixture("lta-v3-sha512.p7m"), nullptr,
         AsVersion1, 162,
         "VerifyArchiveTimeStamp: atsHashIndexAttr.GetHashAlgorithm() != atsHashAlg"},
        {"detached without content or digest", AtsFixture("lta-detached.p7m"), nullptr, AsCarried,
         121, "VerifyArchiveTimeStamp: msg == NULL)"},
    };
    const VerifierCades verifier;
    for (const IndexRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_FALSE(row.file.empty());
        tarntest::VelcorLog log;  // before the objects: each logger reads the host at its making
        SignedCades2 cades;
        if (row.content)
            cades.SetContent(ToBytes(AtsFixture(row.content)));
        cades.Decode(ToBytes(row.file));
        SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
        ASSERT_NE(nullptr, signer);
        ASSERT_LT(0u, signer->GetArchiveTimeStampsV3().GetSize());

        // The first archive time stamp's token with its index edited.
        const MirvanLib::TspArray<unsigned char> carried =
            signer->GetArchiveTimeStampsV3()[0].GetTimeStamp().Encode(0);
        const Der token(carried.GetData(), carried.GetData() + carried.GetSize());
        CmsDerView view;
        ASSERT_TRUE(ReadCmsDerView(token.data(), token.size(), view));
        ASSERT_EQ(1u, view.signers.size());
        const CmsSignerView& tsa = view.signers[0];
        const CmsAttributeView* index = nullptr;
        for (const CmsAttributeView& attr : tsa.unsignedList) {
            const Der type(token.begin() + attr.type.offset + 2,
                           token.begin() + attr.type.offset + attr.type.length);
            if (type.size() >= 3 && type[0] == 0x04 && type[1] == 0x00 &&
                (type[2] == 0x8D || type[2] == 0x81))
                index = &attr;  // 0.4.0.1733.2.5 or 0.4.0.19122.1.x
        }
        ASSERT_NE(nullptr, index);
        const Element attribute = ElementAt(token, index->element.offset);
        const Der insert = row.edit(token, attribute);
        std::vector<unsigned char> edited;
        ASSERT_TRUE(SpliceCms(token.data(), token.size(), tsa.unsignedAttrs.offset, attribute.start,
                              attribute.end - attribute.start, insert.data(), insert.size(),
                              edited));
        MirvanLib::TspTimeStamp stamp;
        stamp.Decode(edited.data(), static_cast<unsigned int>(edited.size()));

        VelcorLib::TimeStampVerificationData data;
        data.SetTimeStamp(&stamp);
        ValidationDataStore store;
        int code = 0;
        try {
            (signer->*ArchiveCheck::Slot())(&data, verifier, &store, nullptr, nullptr);
        } catch (const VelcorLib::CryptException& e) {
            code = e.GetErrorNumber();
        } catch (...) {
            code = -1;  // the token's own check, from another library
        }
        if (row.code != 0) {
            EXPECT_EQ(row.code, code);
            EXPECT_TRUE(log.HasErrorStarting(row.line)) << row.line;
        } else {
            for (int indexCode : {156, 157, 159, 160, 161, 162, 121})
                EXPECT_NE(indexCode, code);
            EXPECT_FALSE(log.HasErrorStarting("GetATSHashIndex:"));
        }
    }
}

}  // namespace
