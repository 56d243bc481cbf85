// CAdES baseline verification with proof of existence against the test
// PKI: the baseline type of our own signatures, the store the run uses
// (the caller's only when the chain is built from validation data), the
// signer certificate found in that store, and the certificate checked at
// the time the store gives the signature value.
#include <velcor/ATSHashIndexAttributeBase.h>
#include <velcor/ATSHashIndexV3Attribute.h>
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/SignedCades.h>
#include <velcor/SignedCades2.h>
#include <velcor/SignedCms.h>
#include <velcor/SignerCades.h>
#include <velcor/SigningCertificateAttribute.h>
#include <velcor/TimeStampException.h>
#include <velcor/ValidationDataStore.h>
#include <velcor/VerificationData.h>
#include <velcor/VerifierCades.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Crl.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "cms_test_util.h"
#include "common/primitive_set.h"
#include "common/tools.h"
#include "common/vtable_slot.h"
#include "pki/TestPki.h"
#include "poe_fixture.h"
#include "velcor_log.h"
#include "velcor_start.h"

namespace {

using cmstest::Failure;
using cmstest::FailureOf;
using cmstest::ToBytes;

using tarntest::TestPki;
using VelcorLib::CryptException;
using VelcorLib::CryptHash;
using VelcorLib::CryptKey;
using VelcorLib::SignedCades;
using VelcorLib::SignedCades2;
using VelcorLib::SignerCades;
using VelcorLib::SignerCms;
using VelcorLib::ValidationDataStore;
using VelcorLib::VerifierCades;
using VelcorLib::X509Certificate;
using VelcorLib::X509ChainPolicy;
using Bytes = tarnstd::TarnArray<unsigned char>;

const char kContent[] = "content of a baseline signature";

X509Certificate WithKey(const std::string& role)
{
    return cmstest::CertWithKey(role, role);
}

// A B-level signature of leafA over kContent (signing time included).
Bytes SignB(SignerCms::cptIncludeOption include = SignerCms::cptIncludeSignerCert)
{
    SignerCades signer(WithKey("leafA"));
    signer.SetHashAlgorithm(CryptHash::cptHashSHA256);
    signer.SetIncludeOption(include);
    signer.SetAttributeOption(SignerCms::cptAttributesStandard);
    SignedCades cades(ToBytes(kContent));
    cades.Sign(signer, SignedCades::cptCadesBES, 0);
    return cades.Encode();
}

VerifierCades WithOption(VerifierCades::cptVerifyOption option, X509ChainPolicy* policy)
{
    VerifierCades verifier;
    verifier.SetVerifyOption(option);
    verifier.SetChainPolicy(policy);
    return verifier;
}

X509ChainPolicy PolicyWithMode(int mode)
{
    X509ChainPolicy policy;
    policy.SetChainBuildMode(static_cast<X509ChainPolicy::cptChainBuildMode>(mode));
    policy.SetRevocationOption(X509ChainPolicy::revOptNone);
    return policy;
}

constexpr uint32_t kSignatureChecks = 0x1 | 0x4 | 0x10;

TEST(SignedCades2, BLevelSignatureIsTypeBAndChecksNoTimeStamps)
{
    tarntest::StartVelcorForTests();
    SignedCades2 cades;
    cades.Decode(SignB());
    ASSERT_EQ(1u, cades.GetSignerInfoCount());
    SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
    EXPECT_EQ(SignedCades2::cptCadesB, signer->GetCadesType());
    EXPECT_EQ(0u, signer->GetArchiveTimeStampsV3().GetSize());

    const VerifierCades verifier = WithOption(VerifierCades::cptVerifyNone, nullptr);
    cades.Verify(verifier, nullptr, SignedCades2::cptCadesNone);
    EXPECT_EQ(kSignatureChecks, signer->GetVerifyInfo());
    EXPECT_EQ(nullptr, signer->GetSignatureTimeStampVerificationData());
    EXPECT_EQ(nullptr, signer->GetArchiveTimeStampsV3VerificationData());
    ASSERT_NE(nullptr, signer->GetVerificationData());

    // The digest form over the same content, and an empty digest.
    unsigned char hash[32];
    SHA256(reinterpret_cast<const unsigned char*>(kContent), sizeof kContent - 1, hash);
    cades.VerifyDigest(Bytes(hash, 32), verifier, nullptr, SignedCades2::cptCadesNone);
    EXPECT_EQ(kSignatureChecks, signer->GetVerifyInfo());
    EXPECT_EQ(121, FailureOf([&] {
                       cades.VerifyDigest(Bytes(), verifier, nullptr, SignedCades2::cptCadesNone);
                   }).code);
    hash[0] ^= 1;
    EXPECT_NE(0, FailureOf([&] {
                     cades.VerifyDigest(Bytes(hash, 32), verifier, nullptr,
                                        SignedCades2::cptCadesNone);
                 }).code);

    // A level the signer does not carry is refused (169) after the checks
    // of B, which hold.
    EXPECT_EQ(169, FailureOf([&] {
                       cades.Verify(verifier, nullptr, SignedCades2::cptCadesLTA);
                   }).code);
    EXPECT_EQ(kSignatureChecks, signer->GetVerifyInfo());
}

TEST(SignedCades2, MissingInputAndOptionTwoWithoutPolicy)
{
    tarntest::StartVelcorForTests();
    SignedCades2 empty;
    const VerifierCades none = WithOption(VerifierCades::cptVerifyNone, nullptr);
    EXPECT_EQ(115,
              FailureOf([&] { empty.Verify(none, nullptr, SignedCades2::cptCadesNone); }).code);
    EXPECT_EQ(115, FailureOf([&] {
                       empty.VerifyDigest(Bytes(), none, nullptr, SignedCades2::cptCadesNone);
                   }).code);
    EXPECT_EQ(115, FailureOf([&] { empty.VerifySignerCertificate(none, nullptr); }).code);

    // Option 2 without a chain policy is refused before any other check,
    // even with an empty digest.
    SignedCades2 cades;
    cades.Decode(SignB());
    const VerifierCades whole = WithOption(VerifierCades::cptVerifyWholeChain, nullptr);
    const Failure f =
        FailureOf([&] { cades.VerifyDigest(Bytes(), whole, nullptr, SignedCades2::cptCadesNone); });
    EXPECT_EQ(102, f.code);
    EXPECT_EQ("GetVerifyOption() == VerifierCades::cptVerifyWholeChain && GetChainPolicy() == NULL",
              f.message);
    EXPECT_EQ(0u, cades.GetSignerInfo(0)->GetVerifyInfo());
}

// The caller's store receives the run's items only when the chain is built
// from validation data; otherwise a private store lives for the call.
TEST(SignedCades2, CallersStoreOnlyWithValidationDataBuildModes)
{
    tarntest::StartVelcorForTests();
    SignedCades2 cades;
    cades.Decode(SignB());
    const Bytes& signature = cades.GetSignerInfo(0)->GetSignatureValue();
    const int64_t at = 1700000000;
    struct Row
    {
        int mode;
        bool remains;
    };
    const Row rows[] = {{0, false},
                        {X509ChainPolicy::cptChainBuildOnline, false},
                        {X509ChainPolicy::cptChainBuildValData, true},
                        {X509ChainPolicy::cptChainBuildSuppliedValData, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        X509ChainPolicy policy = PolicyWithMode(row.mode);
        VerifierCades verifier = WithOption(VerifierCades::cptVerifyNone, &policy);
        verifier.SetVerifyTime(at);
        ValidationDataStore store;
        cades.Verify(verifier, &store, SignedCades2::cptCadesNone);
        int64_t poe = 0;
        EXPECT_EQ(row.remains ? 1 : 0, store.GetPOEHash(&signature, &poe));
        EXPECT_EQ(row.remains ? 1u : 0u, store.GetCertificates().GetSize());
        if (row.remains) {
            EXPECT_EQ(at, poe);
            // A second run with an earlier time only ever lowers it.
            verifier.SetVerifyTime(at - 100);
            cades.Verify(verifier, &store, SignedCades2::cptCadesNone);
            EXPECT_EQ(1, store.GetPOEHash(&signature, &poe));
            EXPECT_EQ(at - 100, poe);
            verifier.SetVerifyTime(at + 100);
            cades.Verify(verifier, &store, SignedCades2::cptCadesNone);
            EXPECT_EQ(1, store.GetPOEHash(&signature, &poe));
            EXPECT_EQ(at - 100, poe);
        }
    }
}

// A signature that carries no certificate: found among the verifier's
// signer certificates (build mode 1) or the caller's store (modes 2 and
// 4), then attached to the signer.
TEST(SignedCades2, SignerCertificateFromVerifierOrStore)
{
    tarntest::StartVelcorForTests();
    const Bytes bare = SignB(SignerCms::cptIncludeNone);
    const X509Certificate leaf = tarntest::PkiCert("leafA");
    struct Row
    {
        int mode;
        bool inVerifier;
        bool inStore;
        int expected;
    };
    const Row rows[] = {
        {X509ChainPolicy::cptChainBuildOnline, true, false, 0},
        {X509ChainPolicy::cptChainBuildOnline, false, true, 139},
        {X509ChainPolicy::cptChainBuildSuppliedValData, false, true, 0},
        {X509ChainPolicy::cptChainBuildValData, false, true, 0},
        {X509ChainPolicy::cptChainBuildSuppliedValData, false, false, 139},
        {0, true, true, 139},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.mode << " " << row.inVerifier << row.inStore);
        SignedCades2 cades;
        cades.Decode(bare);
        X509ChainPolicy policy = PolicyWithMode(row.mode);
        VerifierCades verifier = WithOption(VerifierCades::cptVerifyNone, &policy);
        if (row.inVerifier) {
            tarnstd::TarnVector<X509Certificate> certs;
            certs.Add(leaf);
            verifier.SetSignerCertificates(certs);
        }
        ValidationDataStore store;
        if (row.inStore)
            store.AddCertificate(&leaf, 1600000000);
        const Failure f =
            FailureOf([&] { cades.Verify(verifier, &store, SignedCades2::cptCadesNone); });
        EXPECT_EQ(row.expected, f.code) << f.message;
        if (row.expected == 0) {
            EXPECT_EQ(kSignatureChecks, cades.GetSignerInfo(0)->GetVerifyInfo());
            // Attached: a run without any source finds it again.
            const VerifierCades plain = WithOption(VerifierCades::cptVerifyNone, nullptr);
            EXPECT_EQ(0, FailureOf([&] {
                             cades.Verify(plain, nullptr, SignedCades2::cptCadesNone);
                         }).code);
        }
    }
}

// Option 2: the chain is built at the time the store gives the signature
// value, which the caller may already have lowered.
TEST(SignedCades2, CertificateVerifiedAtProofOfExistenceOfSignatureValue)
{
    tarntest::StartVelcorForTests();
    SignedCades2 cades;
    cades.Decode(SignB());
    SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
    tarntest::PoeSetup setup({"root"}, {"int"});
    setup.policy.SetRevocationOption(X509ChainPolicy::revOptNone);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    VerifierCades verifier = WithOption(VerifierCades::cptVerifyWholeChain, &setup.policy);
    verifier.SetVerifyTime(now);
    // The signature carries leafA alone; the chain takes its intermediate
    // from the store.
    const X509Certificate intermediate = tarntest::PkiCert("int");
    const int64_t known = intermediate.GetNotBefore();
    // Chains built with proof of existence take their revocation data from
    // the store as well.
    const auto fill = [&](ValidationDataStore& store) {
        store.AddCertificate(&intermediate, known);
        const VelcorLib::X509Crl intCrl = tarntest::PkiCrl("int-now");
        const VelcorLib::X509Crl rootCrl = tarntest::PkiCrl("root-now");
        store.AddCrl(&intCrl, now - 3600);
        store.AddCrl(&rootCrl, now - 3600);
    };

    {
        ValidationDataStore store;
        fill(store);
        const Failure f =
            FailureOf([&] { cades.Verify(verifier, &store, SignedCades2::cptCadesNone); });
        EXPECT_EQ(0, f.code) << f.message;
        EXPECT_EQ(kSignatureChecks | 0x2, signer->GetVerifyInfo());
        ASSERT_NE(nullptr, signer->GetVerificationData()->GetVerifyTime());
        EXPECT_EQ(now, *signer->GetVerificationData()->GetVerifyTime());
        EXPECT_NE(nullptr, signer->GetVerificationData()->GetChain());
    }
    {
        // A proof of existence before leafA's validity: the chain is built
        // then, and the certificate is not yet valid.
        ValidationDataStore store;
        fill(store);
        const int64_t early = tarntest::PkiCert("leafA").GetNotBefore() - 86400;
        store.AddHash(&signer->GetSignatureValue(), early);
        const Failure f =
            FailureOf([&] { cades.Verify(verifier, &store, SignedCades2::cptCadesNone); });
        EXPECT_NE(0, f.code);
        EXPECT_EQ(kSignatureChecks, signer->GetVerifyInfo());
        ASSERT_NE(nullptr, signer->GetVerificationData()->GetVerifyTime());
        EXPECT_EQ(early, *signer->GetVerificationData()->GetVerifyTime());
    }
    {
        // The certificate alone: at the verification time.
        ValidationDataStore store;
        fill(store);
        const Failure f = FailureOf([&] { cades.VerifySignerCertificate(verifier, &store); });
        EXPECT_EQ(0, f.code) << f.message;
        ASSERT_NE(nullptr, signer->GetVerificationData()->GetVerifyTime());
        EXPECT_EQ(now, *signer->GetVerificationData()->GetVerifyTime());
    }
}

// Signing through a SignedCades2 gives the structure SignedCades gives,
// and the baseline list follows the new bytes.
TEST(SignedCades2, SigningThroughSignedCades2)
{
    tarntest::StartVelcorForTests();
    SignerCades signer(WithKey("leafA"));
    signer.SetHashAlgorithm(CryptHash::cptHashSHA256);
    signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
    signer.SetAttributeOption(SignerCms::cptAttributesStandard);
    SignedCades2 two(ToBytes(kContent));
    two.Sign(signer, SignedCades::cptCadesBES, 0);
    SignedCades one(ToBytes(kContent));
    one.Sign(signer, SignedCades::cptCadesBES, 0);
    ASSERT_EQ(1u, two.GetSignerInfoCount());
    EXPECT_EQ(SignedCades2::cptCadesB, two.GetSignerInfo(0)->GetCadesType());
    EXPECT_EQ(one.GetSignerInfo(0)->GetCadesType(),
              two.SignedCades::GetSignerInfo(0)->GetCadesType());
    EXPECT_EQ(one.GetCertificates().GetSize(), two.GetCertificates().GetSize());
    EXPECT_EQ(one.Encode().GetSize(), two.Encode().GetSize());

    two.CoSign(signer, SignedCades::cptCadesBES);
    ASSERT_EQ(2u, two.GetSignerInfoCount());
    const VerifierCades verifier = WithOption(VerifierCades::cptVerifyNone, nullptr);
    two.Verify(verifier, nullptr, SignedCades2::cptCadesNone);
    EXPECT_EQ(kSignatureChecks, two.GetSignerInfo(1)->GetVerifyInfo());

    // A copy decodes its own structure.
    SignedCades2 copy(two);
    ASSERT_EQ(2u, copy.GetSignerInfoCount());
    EXPECT_EQ(0, copy.GetSignerInfo(0)->Equals(*two.GetSignerInfo(0)));
    EXPECT_EQ(1, copy.GetSignerInfo(0)->Equals(*copy.GetSignerInfo(0)));
    SignedCades2::SignerInfo assigned(*copy.GetSignerInfo(1));
    assigned = *copy.GetSignerInfo(0);
    EXPECT_EQ(1, assigned.Equals(*copy.GetSignerInfo(0)));
}

// Each signer list reads the signer's version (1: issuer and serial) as
// the CMS list does, after a decode, a Sign and a CoSign. (The CAdES lists
// asked the CMS list through the virtual count, which is the derived
// list's own and still empty while that list is built: they read 0.)
template <class Cades>
void ExpectSignerVersions(const Cades& cades, size_t count)
{
    ASSERT_EQ(count, cades.GetSignerInfoCount());
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(nullptr, cades.VelcorLib::SignedCms::GetSignerInfo(i));
        EXPECT_EQ(1u, cades.VelcorLib::SignedCms::GetSignerInfo(i)->GetVersion());
        EXPECT_EQ(1u, cades.SignedCades::GetSignerInfo(i)->GetVersion());
        EXPECT_EQ(1u, cades.GetSignerInfo(i)->GetVersion());
    }
}

TEST(SignedCades2, EverySignerListReadsTheSignersVersion)
{
    tarntest::StartVelcorForTests();
    SignerCades signer(WithKey("leafA"));
    signer.SetHashAlgorithm(CryptHash::cptHashSHA256);
    signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
    signer.SetAttributeOption(SignerCms::cptAttributesStandard);
    const Bytes der = SignB();
    struct Row
    {
        const char* name;
        std::function<void(SignedCades&)> make;
        size_t count;
    };
    const Row rows[] = {
        {"decoded", [&](SignedCades& c) { c.Decode(der); }, 1},
        {"signed", [&](SignedCades& c) { c.Sign(signer, SignedCades::cptCadesBES, 0); }, 1},
        {"signed and co-signed",
         [&](SignedCades& c) {
             c.Sign(signer, SignedCades::cptCadesBES, 0);
             c.CoSign(signer, SignedCades::cptCadesBES);
         },
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignedCades one(ToBytes(kContent));
        row.make(one);
        {
            SCOPED_TRACE("SignedCades");
            ExpectSignerVersions(one, row.count);
        }
        SignedCades2 two(ToBytes(kContent));
        row.make(two);
        {
            SCOPED_TRACE("SignedCades2");
            ExpectSignerVersions(two, row.count);
        }
    }
}

// An LT signature (a signature time stamp, a CRL and OCSP responses in
// SignedData): with build mode 2 or 4 the SignedData's revocation data
// enter the caller's store at the verification time; otherwise nothing.
TEST(SignedCades2, LtRevocationDataReachTheStoreWithValidationDataModes)
{
    tarntest::StartVelcorForTests();
    SignedCades2 cades;
    cades.Decode(ToBytes(tarntest::ReadFile(std::string(TARN_CADES2_FIXTURE_DIR) + "/lta.p7m")));
    ASSERT_EQ(1u, cades.GetSignerInfoCount());
    ASSERT_LT(0u, cades.GetCrls().GetSize());
    ASSERT_LT(0u, cades.GetOcspResponses().GetSize());
    EXPECT_EQ(SignedCades2::cptCadesLTA, cades.GetSignerInfo(0)->GetCadesType());
    const int64_t at = 1800000000;
    struct Row
    {
        int mode;
        bool added;
    };
    const Row rows[] = {{X509ChainPolicy::cptChainBuildOnline, false},
                        {X509ChainPolicy::cptChainBuildValData, true},
                        {X509ChainPolicy::cptChainBuildSuppliedValData, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        X509ChainPolicy policy = PolicyWithMode(row.mode);
        VerifierCades verifier = WithOption(VerifierCades::cptVerifyNone, &policy);
        verifier.SetVerifyTime(at);
        ValidationDataStore store;
        try {
            cades.Verify(verifier, &store, SignedCades2::cptCadesLT);
        } catch (...) {
            // The outcome of the time stamps is not what this row checks.
        }
        EXPECT_EQ(row.added ? 1u : 0u, store.GetCrls().GetSize() > 0 ? 1u : 0u);
        EXPECT_EQ(row.added ? 1u : 0u, store.GetOcsps().GetSize() > 0 ? 1u : 0u);
        int64_t poe = 0;
        EXPECT_EQ(row.added ? 1 : 0, store.GetPOECrl(&cades.GetCrls()[0], &poe));
        if (row.added) {
            EXPECT_EQ(at, poe);
        }
        // Type LT asked: the archive time stamps are neither stored nor
        // checked.
        EXPECT_EQ(0u, store.GetArchiveTimeStamps().GetSize());
        EXPECT_EQ(nullptr, cades.GetSignerInfo(0)->GetArchiveTimeStampsV3VerificationData());
    }
}

Bytes Fixture(const char* dir, const std::string& name)
{
    return ToBytes(tarntest::ReadFile(std::string(dir) + "/" + name));
}

VerifierCades WithTimeStampTrust(X509ChainPolicy& policy)
{
    policy.SetChainBuildMode(X509ChainPolicy::cptChainBuildSuppliedValData);
    VerifierCades verifier = WithOption(VerifierCades::cptVerifyNone, &policy);
    verifier.SetVerifyTime(static_cast<int64_t>(std::time(nullptr)));
    return verifier;
}

// Two signature time stamps (T1 < T2): tried newest first, the first that
// verifies is the signer's time stamp and gives the signature value its
// time; when none does, the failure of the oldest (tried last) is thrown.
TEST(SignedCades2, SignatureTimeStampsNewestFirst)
{
    tarntest::StartVelcorForTests();
    const int64_t t1 = tarntest::Utc("2024-03-01 10:00:00");
    const int64_t t2 = tarntest::Utc("2025-03-01 10:00:00");
    struct Row
    {
        const char* file;
        int code;
        int64_t used;  // the time stamp kept, and the signature value's time
    };
    const Row rows[] = {
        {"t2-good.p7m", 0, t2}, {"t2-newest-bad.p7m", 0, t1}, {"t2-both-bad.p7m", 136, t1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        SignedCades2 cades;
        cades.Decode(Fixture(TARN_CADES2_FIXTURE_DIR, row.file));
        SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
        EXPECT_EQ(SignedCades2::cptCadesT, signer->GetCadesType());
        ASSERT_EQ(2u, signer->GetSignatureTimeStamps().GetSize());
        X509ChainPolicy policy;
        const VerifierCades verifier = WithTimeStampTrust(policy);
        ValidationDataStore store;
        int code = 0;
        bool asTimeStamp = false;
        try {
            cades.Verify(verifier, &store, SignedCades2::cptCadesNone);
        } catch (const VelcorLib::TimeStampException& e) {
            asTimeStamp = true;
            code = e.GetErrorNumber();
        } catch (const CryptException& e) {
            code = e.GetErrorNumber();
        }
        EXPECT_EQ(row.code, code);
        EXPECT_EQ(row.code != 0, asTimeStamp);
        EXPECT_EQ(row.code == 0 ? 0x8u : 0u, signer->GetVerifyInfo() & 0x8u);
        EXPECT_EQ(kSignatureChecks, signer->GetVerifyInfo() & kSignatureChecks);
        const VelcorLib::TimeStampVerificationData* data =
            signer->GetSignatureTimeStampVerificationData();
        ASSERT_NE(nullptr, data);
        ASSERT_NE(nullptr, data->GetTimeStamp());
        EXPECT_EQ(row.used, data->GetTimeStamp()->GetTime());
        int64_t poe = 0;
        ASSERT_EQ(1, store.GetPOEHash(&signer->GetSignatureValue(), &poe));
        EXPECT_EQ(row.code == 0 ? row.used : verifier.GetVerifyTime(), poe);
    }
}

// A level the signer does not reach is a failure (169) after the checks
// that could run, never a pass over checks with nothing to run on; the
// level a signer has passes.
TEST(SignedCades2, LevelNotReachedGives169)
{
    tarntest::StartVelcorForTests();
    const Bytes b = SignB();
    const Bytes t = Fixture(TARN_CADES2_FIXTURE_DIR, "t2-good.p7m");
    const Bytes lta = Fixture(TARN_CADES2_FIXTURE_DIR, "lta.p7m");
    struct Row
    {
        const char* name;
        const Bytes* der;
        SignedCades2::cptCadesType asked;
        int code;
    };
    const Row rows[] = {
        {"B asked for T", &b, SignedCades2::cptCadesT, 169},
        {"B asked for LT", &b, SignedCades2::cptCadesLT, 169},
        {"B asked for LTA", &b, SignedCades2::cptCadesLTA, 169},
        {"T asked for LTA", &t, SignedCades2::cptCadesLTA, 169},
        {"B asked for B", &b, SignedCades2::cptCadesB, 0},
        {"T asked for T", &t, SignedCades2::cptCadesT, 0},
        {"LTA asked for LTA", &lta, SignedCades2::cptCadesLTA, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignedCades2 cades;
        cades.Decode(*row.der);
        X509ChainPolicy policy;
        const VerifierCades verifier = WithTimeStampTrust(policy);
        ValidationDataStore store;
        const Failure f = FailureOf([&] { cades.Verify(verifier, &store, row.asked); });
        EXPECT_EQ(row.code, f.code) << f.message;
        // The signature's own checks ran and held.
        EXPECT_EQ(kSignatureChecks, cades.GetSignerInfo(0)->GetVerifyInfo() & kSignatureChecks);
    }
}

// `der` with the last octet of the first signer's signature value changed.
Bytes WithBrokenSignatureValue(const Bytes& der)
{
    const unsigned char* p = der.GetData();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.GetSize()));
    EXPECT_NE(nullptr, cms);
    CMS_SignerInfo* si = cms ? sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0) : nullptr;
    const ASN1_OCTET_STRING* sig = si ? CMS_SignerInfo_get0_signature(si) : nullptr;
    std::string bytes(reinterpret_cast<const char*>(der.GetData()), der.GetSize());
    if (sig) {
        const std::string value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sig)),
                                static_cast<size_t>(ASN1_STRING_length(sig)));
        const size_t at = bytes.find(value);
        EXPECT_NE(std::string::npos, at);
        if (at != std::string::npos)
            bytes[at + value.size() - 1] ^= 0x01;
    }
    CMS_ContentInfo_free(cms);
    return ToBytes(bytes);
}

// An archive time stamp's record is judged only when the verification
// reached it: one whose signer failed before the archive phase (a changed
// signature value, no signing-certificate attribute) stays unchecked and
// carries that failure, so it never reads as a passed one.
TEST(SignedCades2, ArchiveRecordsSayWhetherTheyWereJudged)
{
    tarntest::StartVelcorForTests();
    const Bytes lta = Fixture(TARN_CADES2_FIXTURE_DIR, "lta.p7m");
    const Bytes broken = WithBrokenSignatureValue(lta);
    const Bytes noEss = Fixture(TARN_ATS_FIXTURE_DIR, "lta-v3.p7m");
    struct Row
    {
        const char* name;
        const Bytes* der;
        int code;        // of the verification
        bool checked;    // every record judged
        int recordCode;  // each record's exception, 0 for none
    };
    const Row rows[] = {
        {"intact", &lta, 0, true, 0},
        {"signature value changed", &broken, 140, false, 140},
        {"no signing-certificate attribute", &noEss, 134, false, 134},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignedCades2 cades;
        cades.Decode(*row.der);
        SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
        ASSERT_EQ(SignedCades2::cptCadesLTA, signer->GetCadesType());
        X509ChainPolicy policy;
        const VerifierCades verifier = WithTimeStampTrust(policy);
        ValidationDataStore store;
        const Failure f =
            FailureOf([&] { cades.Verify(verifier, &store, SignedCades2::cptCadesLTA); });
        EXPECT_EQ(row.code, f.code) << f.message;
        const auto* records = signer->GetArchiveTimeStampsV3VerificationData();
        ASSERT_NE(nullptr, records);
        ASSERT_EQ(signer->GetArchiveTimeStampsV3().GetSize(), records->GetSize());
        for (size_t i = 0; i < records->GetSize(); ++i) {
            const VelcorLib::TimeStampVerificationData& record = (*records)[i];
            EXPECT_EQ(row.checked ? 1 : 0, record.IsChecked());
            EXPECT_NE(nullptr, record.GetTimeStamp());
            const tarnstd::TarnException* e = record.GetVerificationException();
            EXPECT_EQ(row.recordCode, e ? e->GetErrorNumber() : 0);
            // A copy says the same.
            const VelcorLib::TimeStampVerificationData copy(record);
            EXPECT_EQ(record.IsChecked(), copy.IsChecked());
        }
        EXPECT_EQ(row.checked ? 0x20u : 0u, signer->GetVerifyInfo() & 0x20u);
    }
}

// An archive time stamp over an LT signature verifies, and the items its
// index lists get its time; a CRL added after it keeps the verification
// time.
TEST(SignedCades2, ArchiveTimeStampsLowerWhatTheirIndexLists)
{
    tarntest::StartVelcorForTests();
    const char* const files[] = {"lta.p7m", "lta-later.p7m"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        SignedCades2 cades;
        cades.Decode(Fixture(TARN_CADES2_FIXTURE_DIR, file));
        EXPECT_EQ(SignedCades2::cptCadesLTA, cades.GetSignerInfo(0)->GetCadesType());
        SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
        X509ChainPolicy policy;
        const VerifierCades verifier = WithTimeStampTrust(policy);
        ValidationDataStore store;
        const Failure f =
            FailureOf([&] { cades.Verify(verifier, &store, SignedCades2::cptCadesNone); });
        EXPECT_EQ(0, f.code) << f.message;
        EXPECT_EQ(0x20u | 0x8u, signer->GetVerifyInfo() & (0x20u | 0x8u));
        const auto* records = signer->GetArchiveTimeStampsV3VerificationData();
        ASSERT_NE(nullptr, records);
        ASSERT_EQ(1u, records->GetSize());
        EXPECT_EQ(nullptr, (*records)[0].GetVerificationException());
        const int64_t archived = (*records)[0].GetTimeStamp()->GetTime();
        // The first CRL was there when the archive time stamp was made; a
        // second one came later.
        ASSERT_LE(1u, cades.GetCrls().GetSize());
        int64_t poe = 0;
        ASSERT_EQ(1, store.GetPOECrl(&cades.GetCrls()[0], &poe));
        EXPECT_EQ(archived, poe);
        if (cades.GetCrls().GetSize() > 1) {
            ASSERT_EQ(1, store.GetPOECrl(&cades.GetCrls()[1], &poe));
            EXPECT_EQ(verifier.GetVerifyTime(), poe);
        }
        EXPECT_EQ(tarntest::Utc("2025-09-01 10:00:00"), archived);
        // Both signature time stamps are covered by the archive time
        // stamp; the newest then verified and gave the signature value its
        // own time.
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(1, store.GetPOESignatureTimeStamp(
                             &signer->GetSignatureTimeStamps()[i].GetTimeStamp(), &poe));
            EXPECT_EQ(archived, poe);
        }
        ASSERT_EQ(1, store.GetPOEHash(&signer->GetSignatureValue(), &poe));
        EXPECT_EQ(tarntest::Utc("2025-03-01 10:00:00"), poe);
    }
}

// A detached SHA-256 signature under a SHA-512 archive time stamp: with
// the content set the imprint is computed and the stamp verifies; with the
// signer's digest alone it cannot be (121, recorded), and the signature
// itself still passes without 0x20.
TEST(SignedCades2, DetachedContentUnderAnotherAlgorithm)
{
    tarntest::StartVelcorForTests();
    const std::string content =
        tarntest::ReadFile(std::string(TARN_CADES2_FIXTURE_DIR) + "/detached-content.txt");
    const Bytes der = Fixture(TARN_CADES2_FIXTURE_DIR, "lta-detached.p7m");
    X509ChainPolicy policy;
    const VerifierCades verifier = WithTimeStampTrust(policy);
    {
        SignedCades2 cades(ToBytes(content));
        cades.Decode(der);
        SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
        ValidationDataStore store;
        const Failure f =
            FailureOf([&] { cades.Verify(verifier, &store, SignedCades2::cptCadesNone); });
        EXPECT_EQ(0, f.code) << f.message;
        ASSERT_NE(nullptr, signer->GetArchiveTimeStampsV3VerificationData());
        EXPECT_EQ(
            nullptr,
            (*signer->GetArchiveTimeStampsV3VerificationData())[0].GetVerificationException());
        EXPECT_EQ(0x20u, signer->GetVerifyInfo() & 0x20u);
    }
    {
        SignedCades2 cades;
        cades.Decode(der);
        SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
        unsigned char hash[32];
        SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), hash);
        ValidationDataStore store;
        const Failure f = FailureOf([&] {
            cades.VerifyDigest(Bytes(hash, 32), verifier, &store, SignedCades2::cptCadesNone);
        });
        EXPECT_EQ(0, f.code) << f.message;
        ASSERT_NE(nullptr, signer->GetArchiveTimeStampsV3VerificationData());
        const tarnstd::TarnException* failure =
            (*signer->GetArchiveTimeStampsV3VerificationData())[0].GetVerificationException();
        ASSERT_NE(nullptr, failure);
        EXPECT_EQ(121, failure->GetErrorNumber());
        EXPECT_EQ(0u, signer->GetVerifyInfo() & 0x20u);
        EXPECT_EQ(kSignatureChecks, signer->GetVerifyInfo() & kSignatureChecks);
        // A failed archive time stamp lowers nothing.
        int64_t poe = 0;
        ASSERT_EQ(1, store.GetPOEHash(&signer->GetSignatureValue(), &poe));
        EXPECT_EQ(verifier.GetVerifyTime(), poe);
    }
}

// The signature time stamps of a signer, as their tokens' bytes.
std::vector<std::string> StampTokens(const VelcorLib::SignedCms::SignerInfo* signer)
{
    std::vector<std::string> tokens;
    if (!signer)
        return tokens;
    const auto& stamps = signer->GetSignatureTimeStamps();
    for (size_t i = 0; i < stamps.GetSize(); ++i) {
        const MirvanLib::TspArray<unsigned char> der = stamps[i].GetTimeStamp().Encode(0);
        tokens.emplace_back(reinterpret_cast<const char*>(der.GetData()), der.GetSize());
    }
    return tokens;
}

// One object decodes signatures with two stamps (one of them bad), none,
// and an archive time stamp in turn: every signer list (CMS, CAdES,
// baseline) holds the stamps of the bytes decoded last, as a lone CMS
// decode of them reads them, never those of an earlier decode; a refused
// decode leaves them as they were.
TEST(SignedCades2, EverySignerListHoldsTheStampsOfTheLastDecode)
{
    tarntest::StartVelcorForTests();
    const Bytes lta = Fixture(TARN_CADES2_FIXTURE_DIR, "lta.p7m");
    const Bytes steps[] = {lta, SignB(), Fixture(TARN_CADES2_FIXTURE_DIR, "t2-newest-bad.p7m"),
                           lta};
    const size_t counts[] = {2, 0, 2, 2};
    SignedCades2 cades;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        cades.Decode(steps[i]);
        VelcorLib::SignedCms alone;
        alone.Decode(steps[i]);
        const std::vector<std::string> expected = StampTokens(alone.GetSignerInfo(0));
        ASSERT_EQ(counts[i], expected.size());
        EXPECT_EQ(expected, StampTokens(cades.SignedCms::GetSignerInfo(0)));
        EXPECT_EQ(expected, StampTokens(cades.SignedCades::GetSignerInfo(0)));
        EXPECT_EQ(expected, StampTokens(cades.GetSignerInfo(0)));
        if (i == 1) {
            EXPECT_EQ(SignedCades2::cptCadesB, cades.GetSignerInfo(0)->GetCadesType());
        }
    }
    EXPECT_NE(StampTokens(cades.GetSignerInfo(0))[0], StampTokens(cades.GetSignerInfo(0))[1]);
    const std::vector<std::string> before = StampTokens(cades.GetSignerInfo(0));
    Bytes cut(lta.GetData(), lta.GetSize() / 2);
    EXPECT_NE(0, FailureOf([&] { cades.Decode(cut); }).code);
    EXPECT_EQ(before, StampTokens(cades.SignedCms::GetSignerInfo(0)));
    EXPECT_EQ(before, StampTokens(cades.SignedCades::GetSignerInfo(0)));
    EXPECT_EQ(before, StampTokens(cades.GetSignerInfo(0)));
    EXPECT_EQ(SignedCades2::cptCadesLTA, cades.GetSignerInfo(0)->GetCadesType());
}

// ---- signatures made by OpenSSL with chosen attributes ---------------------

struct Made
{
    bool detached = false;
    bool noAttributes = false;  // no signed attributes at all
    bool ess = true;            // ESS signing-certificate-v2 naming leafA
    int policies = 0;           // signature-policy identifiers (dummy values)
    int mimeTypes = 0;          // mime-type attributes
    int contentTypes = 1;       // content-type attributes (the second added after signing)
    // The message-digest attribute's values SET tagged primitive after
    // signing; OpenSSL still verifies it (see PrimitiveAttributeSet).
    bool primitiveSet = false;
};

const char kPolicyOid[] = "1.2.840.113549.1.9.16.2.15";
const char kMimeTypeOid[] = "0.4.0.1733.2.1";

// SEQUENCE { OID 1.2.3.4 }: a value the parse need not understand.
const unsigned char kDummyPolicy[] = {0x30, 0x05, 0x06, 0x03, 0x2A, 0x03, 0x04};

void AddSigned(CMS_SignerInfo* si, const char* oid, int type, const void* data, int length)
{
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    ASSERT_NE(nullptr, obj);
    EXPECT_EQ(1, CMS_signed_add1_attr_by_OBJ(si, obj, type, data, length));
    ASN1_OBJECT_free(obj);
}

// leafA over kContent (SHA-256), with the attributes `m` names. Copies of
// an attribute beyond the first are added after signing: OpenSSL refuses
// to sign them, and the decodes these signatures are for refuse them
// before any signature is looked at.
Bytes MakeSignature(const Made& m)
{
    const TestPki& pki = TestPki::ForThisRun();
    BIO* in = BIO_new_file(pki.Path("leafA.cert.pem").c_str(), "r");
    X509* cert = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    in = BIO_new_file((pki.Dir() + "/keys/leafA.key.pem").c_str(), "r");
    EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    EXPECT_NE(nullptr, cert);
    EXPECT_NE(nullptr, key);
    BIO* data = BIO_new_mem_buf(kContent, sizeof kContent - 1);
    const unsigned int flags = CMS_BINARY | CMS_NOSMIMECAP | (m.detached ? CMS_DETACHED : 0u);
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, data, flags | CMS_PARTIAL);
    CMS_SignerInfo* si = cms ? CMS_add1_signer(cms, cert, key, EVP_sha256(),
                                               flags | (m.noAttributes ? CMS_NOATTR : 0u))
                             : nullptr;
    EXPECT_NE(nullptr, si);
    Bytes out;
    if (si) {
        if (m.ess && !m.noAttributes) {
            VelcorLib::SigningCertificateAttribute ess(X509Certificate(cert), nullptr,
                                                       CryptHash::cptHashSHA256);
            EXPECT_EQ(1, CMS_signed_add1_attr(si, ess.GetX509Attr()));
        }
        if (m.policies > 0)
            AddSigned(si, kPolicyOid, V_ASN1_SEQUENCE, kDummyPolicy, sizeof kDummyPolicy);
        if (m.mimeTypes > 0)
            AddSigned(si, kMimeTypeOid, V_ASN1_UTF8STRING, "text/plain", 10);
        EXPECT_EQ(1, CMS_final(cms, data, nullptr, flags));
        for (int i = 1; i < m.policies; ++i)
            AddSigned(si, kPolicyOid, V_ASN1_SEQUENCE, kDummyPolicy, sizeof kDummyPolicy);
        for (int i = 1; i < m.mimeTypes; ++i)
            AddSigned(si, kMimeTypeOid, V_ASN1_UTF8STRING, "text/html", 9);
        for (int i = 1; i < m.contentTypes; ++i)
            EXPECT_EQ(1, CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                                     OBJ_nid2obj(NID_pkcs7_data), -1));
        unsigned char* der = nullptr;
        const int length = i2d_CMS_ContentInfo(cms, &der);
        EXPECT_GT(length, 0);
        if (length > 0) {
            std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
            if (m.primitiveSet)
                bytes = tarntest::PrimitiveAttributeSet(bytes, tarntest::kMessageDigestOid);
            out = ToBytes(bytes);
        }
        OPENSSL_free(der);
    }
    CMS_ContentInfo_free(cms);
    BIO_free(data);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// ---- a refused decode changes nothing --------------------------------------

struct RefusedInput
{
    const char* name;
    Made made;
    // The code each class refuses it with; 0 where a class takes it.
    int cms, cades, cades2;
};

const RefusedInput kRefusedInputs[] = {
    {"no signed attributes", {false, true, false, 0, 0, 1}, 0, 114, 114},
    {"detached, no signed attributes", {true, true, false, 0, 0, 1}, 0, 114, 114},
    {"two signature-policy identifiers", {false, false, true, 2, 0, 1}, 0, 155, 155},
    {"two mime types", {false, false, true, 0, 2, 1}, 0, 166, 166},
    {"two content types", {false, false, true, 0, 0, 2}, 142, 142, 142},
    {"detached, two content types", {true, false, true, 0, 0, 2}, 142, 142, 142},
    {"message digest's SET tagged primitive", {false, false, true, 0, 0, 1, true}, 114, 114, 114},
};

std::string Text(const Bytes& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

int CodeOfVerify(const std::function<void()>& f)
{
    return FailureOf(f).code;
}

VelcorLib::VerifierCms CmsVerifier()
{
    VelcorLib::VerifierCms verifier;
    verifier.SetVerifyOption(VelcorLib::VerifierCms::cptVerifyNone);
    return verifier;
}

// Each class decodes an intact B signature, then every input it refuses:
// the held bytes, the content, every signer list and each entry a host
// took before stay as they were, and the signature still verifies through
// the object and through those entries, as a fresh decode of it does.
// (The entries used to point into the structure the refused decode had
// freed: the CAdES checks read freed memory and gave 113.)
template <class Cms, class VerifyAll>
void CheckRefusals(int RefusedInput::*code, const Bytes& good, VerifyAll verifyAll)
{
    for (const RefusedInput& input : kRefusedInputs) {
        if (input.*code == 0)
            continue;
        SCOPED_TRACE(input.name);
        Cms held(ToBytes(kContent));
        held.Decode(good);
        VelcorLib::SignedCms::SignerInfo* cmsEntry = held.SignedCms::GetSignerInfo(0);
        auto* own = held.GetSignerInfo(0);
        ASSERT_NE(nullptr, cmsEntry);
        ASSERT_NE(nullptr, own);
        const Bytes der = MakeSignature(input.made);
        ASSERT_NE(0u, der.GetSize());
        EXPECT_EQ(input.*code, FailureOf([&] { held.Decode(der); }).code);

        EXPECT_EQ(Text(good), Text(held.Encode()));
        EXPECT_EQ(std::string(kContent), Text(held.GetContent()));
        EXPECT_EQ(0, held.IsDetached());
        ASSERT_EQ(1u, held.GetSignerInfoCount());
        EXPECT_EQ(cmsEntry, held.SignedCms::GetSignerInfo(0));
        EXPECT_EQ(own, held.GetSignerInfo(0));
        EXPECT_EQ(0, CodeOfVerify([&] { verifyAll(held, cmsEntry, own); }));
    }
}

TEST(SignedCades2, RefusedDecodeLeavesEveryClassAsItWas)
{
    tarntest::StartVelcorForTests();
    const Bytes good = SignB();
    const VelcorLib::VerifierCms cmsVerifier = CmsVerifier();
    const VerifierCades verifier = WithOption(VerifierCades::cptVerifyNone, nullptr);
    {
        SCOPED_TRACE("SignedCms");
        CheckRefusals<VelcorLib::SignedCms>(
            &RefusedInput::cms, good,
            [&](VelcorLib::SignedCms& o, VelcorLib::SignedCms::SignerInfo* entry,
                VelcorLib::SignedCms::SignerInfo*) {
                o.Verify(cmsVerifier, VelcorLib::SignedCms::cptCmsNone);
                entry->Verify(cmsVerifier, VelcorLib::SignedCms::cptCmsNone);
            });
    }
    {
        SCOPED_TRACE("SignedCades");
        CheckRefusals<SignedCades>(&RefusedInput::cades, good,
                                   [&](SignedCades& o, VelcorLib::SignedCms::SignerInfo* entry,
                                       SignedCades::SignerInfo* own) {
                                       o.Verify(verifier, SignedCades::cptCadesNone);
                                       entry->Verify(cmsVerifier, VelcorLib::SignedCms::cptCmsNone);
                                       own->Verify(verifier, SignedCades::cptCadesNone);
                                       EXPECT_EQ(own, o.SignedCades::GetSignerInfo(0));
                                   });
    }
    {
        SCOPED_TRACE("SignedCades2");
        CheckRefusals<SignedCades2>(
            &RefusedInput::cades2, good,
            [&](SignedCades2& o, VelcorLib::SignedCms::SignerInfo* entry,
                SignedCades2::SignerInfo* own) {
                o.Verify(verifier, nullptr, SignedCades2::cptCadesNone);
                o.Verify(verifier, SignedCades::cptCadesNone);
                entry->Verify(cmsVerifier, VelcorLib::SignedCms::cptCmsNone);
                own->Verify(verifier, nullptr, SignedCades2::cptCadesNone);
                SignedCades::SignerInfo* cades = o.SignedCades::GetSignerInfo(0);
                ASSERT_NE(nullptr, cades);
                cades->Verify(verifier, SignedCades::cptCadesNone);
            });
    }
}

// A detached signature decoded after SetContent keeps that content: it is
// lent to the decode and comes back, whether the decode is taken or
// refused.
TEST(SignedCades2, DetachedDecodeKeepsTheCallersContent)
{
    tarntest::StartVelcorForTests();
    Made detached;
    detached.detached = true;
    const Bytes good = MakeSignature(detached);
    Made refused = detached;
    refused.contentTypes = 2;
    const Bytes bad = MakeSignature(refused);
    SignedCades2 cades;
    cades.SetContent(ToBytes(kContent));
    cades.Decode(good);
    EXPECT_EQ(1, cades.IsDetached());
    EXPECT_EQ(std::string(kContent), Text(cades.GetContent()));
    EXPECT_EQ(142, FailureOf([&] { cades.Decode(bad); }).code);
    EXPECT_EQ(std::string(kContent), Text(cades.GetContent()));
    EXPECT_EQ(Text(good), Text(cades.Encode()));
    const VerifierCades verifier = WithOption(VerifierCades::cptVerifyNone, nullptr);
    cades.Verify(verifier, nullptr, SignedCades2::cptCadesNone);
    // An embedded signature brings its own content.
    cades.Decode(SignB());
    EXPECT_EQ(0, cades.IsDetached());
    EXPECT_EQ(std::string(kContent), Text(cades.GetContent()));
}

// ---- the baseline type ------------------------------------------------------

// EN 319 122-1 B-B needs the ESS signing-certificate attribute: a policy
// identifier alone does not make a signer B.
TEST(SignedCades2, BaselineBNeedsTheSigningCertificateAttribute)
{
    tarntest::StartVelcorForTests();
    struct Row
    {
        const char* name;
        Made made;
        SignedCades::cptCadesType cades;
        SignedCades2::cptCadesType baseline;
    };
    const Row rows[] = {
        {"BES", {false, false, true, 0, 0, 1}, SignedCades::cptCadesBES, SignedCades2::cptCadesB},
        {"EPES with the attribute",
         {false, false, true, 1, 0, 1},
         SignedCades::cptCadesEPES,
         SignedCades2::cptCadesB},
        {"EPES without it",
         {false, false, false, 1, 0, 1},
         SignedCades::cptCadesEPES,
         SignedCades2::cptCadesNone},
        {"neither",
         {false, false, false, 0, 0, 1},
         SignedCades::cptCadesNone,
         SignedCades2::cptCadesNone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignedCades2 cades;
        cades.Decode(MakeSignature(row.made));
        ASSERT_EQ(1u, cades.GetSignerInfoCount());
        EXPECT_EQ(row.cades, cades.SignedCades::GetSignerInfo(0)->GetCadesType());
        EXPECT_EQ(row.baseline, cades.GetSignerInfo(0)->GetCadesType());
    }
}

// ---- the baseline container's own signer hooks ------------------------------

class Cades2Hooks : public SignedCades2
{
public:
    using SignedCades2::AddSignerCades;
    using SignedCades2::SignedCades2;
    using SignedCades2::UpdateSignerCades;
};

TEST(SignedCades2, AddAndUpdateSignerCadesOfTheBaselineList)
{
    tarntest::StartVelcorForTests();
    Cades2Hooks hooks(ToBytes(kContent));
    SignerCades signer(WithKey("leafA"));
    signer.SetHashAlgorithm(CryptHash::cptHashSHA256);
    Failure f = FailureOf(
        [&] { hooks.AddSignerCades(nullptr, signer, SignedCades2::cptCadesB, CMS_BINARY); });
    EXPECT_EQ(102, f.code);
    EXPECT_EQ("SignedCades2 - pCms=NULL", f.message);
    // The type is not read: a policy is needed for every type.
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY);
    ASSERT_NE(nullptr, cms);
    EXPECT_EQ(153, FailureOf([&] {
                       hooks.AddSignerCades(cms, signer, SignedCades2::cptCadesNone,
                                            CMS_BINARY | CMS_PARTIAL);
                   }).code);
    CMS_ContentInfo_free(cms);

    // Nothing held yet, then an entry of another object, then its own.
    SignedCades2 other;
    other.Decode(SignB());
    f = FailureOf([&] { hooks.UpdateSignerCades(*other.GetSignerInfo(0)); });
    EXPECT_EQ(101, f.code);
    EXPECT_EQ("SignedCades2 - m_pvSigners=NULL", f.message);
    hooks.Decode(SignB());
    f = FailureOf([&] { hooks.UpdateSignerCades(*other.GetSignerInfo(0)); });
    EXPECT_EQ(102, f.code);
    EXPECT_EQ("SignedCades2 - signer not found", f.message);
    SignedCades2::SignerInfo copy(*hooks.GetSignerInfo(0));
    const VerifierCades verifier = WithOption(VerifierCades::cptVerifyNone, nullptr);
    copy.Verify(verifier, nullptr, SignedCades2::cptCadesNone);
    SignedCades2::SignerInfo* entry = hooks.GetSignerInfo(0);
    EXPECT_EQ(0u, entry->GetVerifyInfo());
    hooks.UpdateSignerCades(copy);
    EXPECT_EQ(entry, hooks.GetSignerInfo(0));
    EXPECT_EQ(copy.GetVerifyInfo(), entry->GetVerifyInfo());
    EXPECT_NE(0u, entry->GetVerifyInfo());
}

// ---- verification without a store -------------------------------------------

// The checks of a SignedCades over the baseline list, reached also through
// a SignedCades reference: the entries GetSignerInfo hands out hold the
// results, and nothing of the proof-of-existence run (archive records)
// is made.
TEST(SignedCades2, VerifyWithoutStoreFillsTheBaselineEntries)
{
    tarntest::StartVelcorForTests();
    const VerifierCades verifier = WithOption(VerifierCades::cptVerifyNone, nullptr);
    unsigned char hash[32];
    SHA256(reinterpret_cast<const unsigned char*>(kContent), sizeof kContent - 1, hash);
    struct Row
    {
        const char* name;
        std::function<void(SignedCades&)> run;
        int code;
    };
    const Row rows[] = {
        {"content", [&](SignedCades& c) { c.Verify(verifier, SignedCades::cptCadesNone); }, 0},
        {"digest",
         [&](SignedCades& c) {
             c.VerifyDigest(verifier, Bytes(hash, 32), SignedCades::cptCadesNone);
         },
         0},
        {"empty digest",
         [&](SignedCades& c) { c.VerifyDigest(verifier, Bytes(), SignedCades::cptCadesNone); },
         121},
        // A time-stamp level the signer lacks fails after the checks of B.
        {"level T asked", [&](SignedCades& c) { c.Verify(verifier, SignedCades::cptCadesT); }, 169},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignedCades2 cades;
        cades.Decode(SignB());
        SignedCades& base = cades;
        EXPECT_EQ(row.code, FailureOf([&] { row.run(base); }).code);
        const SignedCades2::SignerInfo* signer = cades.GetSignerInfo(0);
        EXPECT_EQ(row.code == 121 ? 0u : kSignatureChecks, signer->GetVerifyInfo());
        EXPECT_EQ(row.code != 121, signer->GetVerificationData() != nullptr);
        EXPECT_EQ(nullptr, signer->GetArchiveTimeStampsV3VerificationData());
    }

    // An LTA signer checked this way gets no archive records, and its
    // signature time stamps are SignedCades's (type T).
    SignedCades2 lta;
    lta.Decode(Fixture(TARN_CADES2_FIXTURE_DIR, "lta.p7m"));
    X509ChainPolicy policy;
    const VerifierCades trusting = WithTimeStampTrust(policy);
    SignedCades& base = lta;
    EXPECT_EQ(0, FailureOf([&] { base.Verify(trusting, SignedCades::cptCadesT); }).code);
    const SignedCades2::SignerInfo* signer = lta.GetSignerInfo(0);
    EXPECT_EQ(kSignatureChecks | 0x8u, signer->GetVerifyInfo());
    EXPECT_EQ(nullptr, signer->GetArchiveTimeStampsV3VerificationData());

    // Nothing held, and a SignedData without signers.
    SignedCades2 empty;
    Failure f = FailureOf([&] { empty.Verify(verifier, SignedCades::cptCadesNone); });
    EXPECT_EQ(115, f.code);
    f = FailureOf(
        [&] { empty.VerifyDigest(verifier, Bytes(hash, 32), SignedCades::cptCadesNone); });
    EXPECT_EQ(115, f.code);
    CMS_ContentInfo* certsOnly =
        CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_BINARY);
    ASSERT_NE(nullptr, certsOnly);
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(certsOnly, &der);
    CMS_ContentInfo_free(certsOnly);
    ASSERT_GT(length, 0);
    const Bytes noSigners(der, static_cast<size_t>(length));
    OPENSSL_free(der);
    SignedCades2 unsigned_;
    ASSERT_EQ(0, FailureOf([&] { unsigned_.Decode(noSigners); }).code);
    EXPECT_EQ(138, FailureOf([&] { unsigned_.Verify(verifier, SignedCades::cptCadesNone); }).code);
    EXPECT_EQ(138, FailureOf([&] {
                       unsigned_.VerifyDigest(verifier, Bytes(hash, 32), SignedCades::cptCadesNone);
                   }).code);
}

// The virtual slots hosts derive from: SignedCms's, then SignedCades adds
// Verify, VerifyDigest, AddSignerCades and UpdateSignerCades, and
// SignedCades2 its own AddSignerCades and UpdateSignerCades. The signer
// classes add no slot in SignedCades (its Verify and VerifyDigest are
// plain members) and two in SignedCades2.
struct Cades2Slots : SignedCades2
{
    using SignedCades2::AddSignerCades;
    using SignedCades2::AddSignerCms;
    using SignedCades2::FreeCms;
    using SignedCades2::ParseCms;
    using SignedCades2::UpdateSignerCades;
    using SignedCades2::UpdateSignerCms;
};

struct Cades2SignerSlots : SignedCades2::SignerInfo
{
    using SignedCades2::SignerInfo::ParseSignerInfo;
    using SignedCades2::SignerInfo::VerifyArchiveTimeStamp;
    using SignedCades2::SignerInfo::VerifyCertificate;
    using SignedCades2::SignerInfo::VerifySignatureTimeStamp;
    using SignedCades2::SignerInfo::VerifyTimeStamp;
};

TEST(SignedCades2, VirtualSlotsOfTheCadesFamily)
{
    using tarntest::IsVirtual;
    using tarntest::SlotOf;
    using VelcorLib::SignedCms;
    using VelcorLib::TimeStampVerificationData;
    using VelcorLib::VerifierCms;
    using C2 = Cades2Slots;
    using S2 = SignedCades2::SignerInfo;
    using S = Cades2SignerSlots;

    EXPECT_EQ(2, SlotOf(static_cast<void (SignedCms::*)(const Bytes&)>(&C2::Decode)));
    EXPECT_EQ(3, SlotOf(static_cast<void (SignedCms::*)(const unsigned char*, long)>(&C2::Decode)));
    EXPECT_EQ(4, SlotOf(&C2::Encode));
    EXPECT_EQ(5, SlotOf(&C2::GetSignerInfoCount));
    EXPECT_EQ(6, SlotOf(static_cast<SignedCades2::SignerInfo* (SignedCades2::*)(size_t)>(
                     &C2::GetSignerInfo)));
    EXPECT_EQ(7,
              SlotOf(static_cast<const SignedCades2::SignerInfo* (SignedCades2::*)(size_t) const>(
                  &C2::GetSignerInfo)));
    EXPECT_EQ(8, SlotOf(&C2::FreeCms));
    EXPECT_EQ(9, SlotOf(&C2::ParseCms));
    EXPECT_EQ(10, SlotOf(&C2::AddSignerCms));
    EXPECT_EQ(11, SlotOf(&C2::UpdateSignerCms));
    EXPECT_EQ(
        12,
        SlotOf(static_cast<void (SignedCades2::*)(const VerifierCades&, SignedCades::cptCadesType)>(
            &C2::Verify)));
    EXPECT_EQ(13, SlotOf(static_cast<void (SignedCades2::*)(const VerifierCades&, const Bytes&,
                                                            SignedCades::cptCadesType)>(
                      &C2::VerifyDigest)));
    EXPECT_EQ(
        14,
        SlotOf(
            static_cast<CMS_SignerInfo* (SignedCades::*)(CMS_ContentInfo*, const SignerCades&,
                                                         SignedCades::cptCadesType, unsigned int)>(
                &C2::AddSignerCades)));
    EXPECT_EQ(15, SlotOf(static_cast<void (SignedCades::*)(const SignedCades::SignerInfo&)>(
                      &C2::UpdateSignerCades)));
    EXPECT_EQ(
        16,
        SlotOf(static_cast<CMS_SignerInfo* (SignedCades2::*)(CMS_ContentInfo*, const SignerCades&,
                                                             SignedCades2::cptCadesType,
                                                             unsigned int)>(&C2::AddSignerCades)));
    EXPECT_EQ(17, SlotOf(static_cast<void (SignedCades2::*)(const SignedCades2::SignerInfo&)>(
                      &C2::UpdateSignerCades)));
    // The store forms are plain members.
    EXPECT_FALSE(IsVirtual(
        static_cast<void (SignedCades2::*)(const VerifierCades&, ValidationDataStore*,
                                           SignedCades2::cptCadesType)>(&SignedCades2::Verify)));

    EXPECT_EQ(2, SlotOf(&S::ParseSignerInfo));
    EXPECT_EQ(3, SlotOf(static_cast<void (SignedCms::SignerInfo::*)(
                            const X509*, VerifierCms::cptVerifyOption, const int64_t&,
                            VelcorLib::X509ChainPolicy*)>(&S::VerifyCertificate)));
    EXPECT_EQ(4, SlotOf(&S::VerifyTimeStamp));
    EXPECT_EQ(5, SlotOf(static_cast<void (SignedCms::SignerInfo::*)(
                            TimeStampVerificationData*, const Bytes&, const VerifierCades&)>(
                     &S::VerifySignatureTimeStamp)));
    EXPECT_EQ(6, SlotOf(static_cast<void (S2::*)(TimeStampVerificationData*, const VerifierCades&,
                                                 ValidationDataStore*, const Bytes&)>(
                     &S::VerifySignatureTimeStamp)));
    EXPECT_EQ(7, SlotOf(&S::VerifyArchiveTimeStamp));
    EXPECT_FALSE(IsVirtual(
        static_cast<void (SignedCades::SignerInfo::*)(
            const VerifierCades&, SignedCades::cptCadesType)>(&SignedCades::SignerInfo::Verify)));
    EXPECT_FALSE(IsVirtual(static_cast<void (SignedCades::SignerInfo::*)(
                               const VerifierCades&, const Bytes&, SignedCades::cptCadesType)>(
        &SignedCades::SignerInfo::VerifyDigest)));
}

// A signer's attribute questions over OID text that is no OID: 101 with
// the log line of the member asked.
struct AttributeQuestions : SignedCades2::SignerInfo
{
    explicit AttributeQuestions(const SignedCades2::SignerInfo& signer)
        : SignedCades2::SignerInfo(signer)
    {}
    using SignedCades2::SignerInfo::GetSignedAttrCount;
    using SignedCades2::SignerInfo::GetUnsignedAttrCount;
    using SignedCades2::SignerInfo::HasSignedAttribute;
    using SignedCades2::SignerInfo::HasUnsignedAttribute;
};

TEST(SignedCades2, AttributeQuestionsNameTheMemberForARefusedOid)
{
    tarntest::StartVelcorForTests();
    tarntest::VelcorLog log;
    SignedCades2 cades;
    cades.Decode(SignB());
    const AttributeQuestions signer(*cades.GetSignerInfo(0));
    struct Row
    {
        const char* line;
        std::function<int()> ask;
    };
    const Row rows[] = {
        {"HasSignedAttribute: pAsn1Obj is null", [&] { return signer.HasSignedAttribute("x.y"); }},
        {"HasUnsignedAttribute: pAsn1Obj is null",
         [&] { return signer.HasUnsignedAttribute("x.y"); }},
        {"GetSignedAttrCount: pAsn1Obj is null", [&] { return signer.GetSignedAttrCount("x.y"); }},
        {"GetUnsignedAttrCount: pAsn1Obj is null",
         [&] { return signer.GetUnsignedAttrCount("x.y"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        log.Clear();
        const Failure f = FailureOf([&] { row.ask(); });
        EXPECT_EQ(101, f.code);
        EXPECT_EQ("SignedCms::SignerInfo - pAsn1Obj = NULL", f.message);
        // The member's line first (OpenSSL's reasons follow it).
        const std::vector<std::string> errors = log.Lines("error");
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(row.line, errors[0]);
    }
    // Control: a well-formed OID is answered.
    EXPECT_EQ(1, signer.HasSignedAttribute("1.2.840.113549.1.9.3"));
    EXPECT_EQ(0, signer.HasUnsignedAttribute("1.2.840.113549.1.9.3"));
}

// The ats-hash-index classes: X509Attribute's slots, the decode from an
// OpenSSL attribute, then the three checks.
struct IndexSlots : VelcorLib::ATSHashIndexV3Attribute
{
    using VelcorLib::ATSHashIndexV3Attribute::CloneAttribute;
    using VelcorLib::ATSHashIndexV3Attribute::Decode;
    using VelcorLib::ATSHashIndexV3Attribute::FreeAttribute;
};

TEST(SignedCades2, VirtualSlotsOfTheHashIndexAttributes)
{
    using tarntest::SlotOf;
    using Base = VelcorLib::ATSHashIndexAttributeBase;
    using V3 = VelcorLib::ATSHashIndexV3Attribute;
    EXPECT_EQ(2, SlotOf(&IndexSlots::Reset));
    EXPECT_EQ(3, SlotOf(static_cast<void (V3::*)(const Bytes&)>(&IndexSlots::Decode)));
    EXPECT_EQ(4, SlotOf(&IndexSlots::IsSigned));
    EXPECT_EQ(5, SlotOf(&IndexSlots::FreeAttribute));
    EXPECT_EQ(6, SlotOf(&IndexSlots::CloneAttribute));
    EXPECT_EQ(7, SlotOf(static_cast<void (V3::*)(const x509_attributes_st*)>(&IndexSlots::Decode)));
    EXPECT_EQ(8, SlotOf(&Base::Verify));
    EXPECT_EQ(9, SlotOf(&Base::VerifyUnsignedAttrs));
    EXPECT_EQ(10, SlotOf(&Base::UpdatePOEInfoUnsignedAttrs));
}

}  // namespace
