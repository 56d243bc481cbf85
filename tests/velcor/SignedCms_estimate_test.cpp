// The size estimate against the signatures Sign really makes with the
// test PKI: never smaller, and not much larger, over keys, certificate
// options, attribute options and detached or embedded content.
#include <velcor/CryptException.h>
#include <velcor/SignedCms.h>
#include <velcor/SignerCms.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509MemoryStore.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cms_test_util.h"
#include "estimate_test_util.h"
#include "pki/TestPki.h"
#include "velcor_start.h"

namespace {

using cmstest::ToBytes;

using estimatetest::Plain;
using estimatetest::WithKey;
using tarntest::TestPki;
using VelcorLib::CryptException;
using VelcorLib::SignedCms;
using VelcorLib::SignerCms;
using VelcorLib::X509Certificate;
using VelcorLib::X509MemoryStore;
using Bytes = tarnstd::TarnArray<unsigned char>;

const char kContent[] = "content whose signature needs a reserved field";

int CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CryptException& e) {
        return e.GetErrorNumber();
    }
    return 0;
}

struct Include
{
    SignerCms::cptIncludeOption option;
    bool extraRoot;    // the root as an extra certificate
    bool extraSigner;  // the signer's own certificate among the extra ones
};

// For type 1 the estimate is at least what Sign makes and at most 512
// bytes more, for every key type (the PSS key's AlgorithmIdentifier
// carries parameters), every include option with and without extra
// certificates (which go in under option 0 too, and only once when they
// repeat the signer's), both attribute options and both content forms.
TEST(SignedCmsEstimate, BoundsWhatSignMakes)
{
    const TestPki& pki = TestPki::ForThisRun();
    X509MemoryStore trust;
    trust.AddCertificate(Plain(pki, "root"));
    X509MemoryStore extra;
    extra.AddCertificate(Plain(pki, "int"));
    const Include includes[] = {
        {SignerCms::cptIncludeNone, false, false},
        {SignerCms::cptIncludeNone, true, false},
        {SignerCms::cptIncludeSignerCert, false, false},
        {SignerCms::cptIncludeSignerCert, true, true},
        {SignerCms::cptIncludeChainNoRoot, false, false},
        {SignerCms::cptIncludeWholeChain, false, false},
        {SignerCms::cptIncludeWholeChain, true, false},
    };
    for (const char* role : {"leafA", "leafEC", "leafPSSKey"}) {
        const X509Certificate cert = WithKey(pki, role);
        for (const Include& inc : includes) {
            for (int attrs : {0, 1}) {
                for (int detached : {0, 1}) {
                    SCOPED_TRACE(std::string(role) + " include " + std::to_string(inc.option) +
                                 (inc.extraRoot ? "+root" : "") +
                                 (inc.extraSigner ? "+signer" : "") + " attrs " +
                                 std::to_string(attrs) + " detached " + std::to_string(detached));
                    SignerCms signer(cert);
                    signer.SetIncludeOption(inc.option);
                    signer.SetAttributeOption(static_cast<SignerCms::cptAttributeOption>(attrs));
                    signer.SetTrustStore(&trust);
                    signer.SetExtraStore(&extra);
                    tarnstd::TarnVector<X509Certificate> extras;
                    if (inc.extraRoot)
                        extras.Add(Plain(pki, "root"));
                    if (inc.extraSigner)
                        extras.Add(Plain(pki, role));
                    signer.SetCertificates(extras);

                    SignedCms cms(ToBytes(kContent));
                    const unsigned long estimate =
                        cms.EstimateSize(signer, SignedCms::cptCmsSigned, detached);
                    ASSERT_EQ(0,
                              CodeOf([&] { cms.Sign(signer, SignedCms::cptCmsSigned, detached); }));
                    const unsigned long size = cms.Encode().GetSize();
                    EXPECT_GE(estimate, size);
                    EXPECT_LE(estimate, size + 512);
                }
            }
        }
    }
}

// The content counts only when it is embedded; type 2 adds the reserve,
// 4000 bytes unless the host sets another.
TEST(SignedCmsEstimate, ContentAndTimeStampReserve)
{
    const TestPki& pki = TestPki::ForThisRun();
    SignerCms signer(WithKey(pki, "leafA"));
    signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
    signer.SetAttributeOption(SignerCms::cptAttributesStandard);

    SignedCms small(ToBytes("x"));
    SignedCms large(ToBytes(std::string(100000, 'y')));
    const unsigned long smallDetached = small.EstimateSize(signer, SignedCms::cptCmsSigned, 1);
    EXPECT_EQ(smallDetached, large.EstimateSize(signer, SignedCms::cptCmsSigned, 1));
    const unsigned long smallEmbedded = small.EstimateSize(signer, SignedCms::cptCmsSigned, 0);
    const unsigned long largeEmbedded = large.EstimateSize(signer, SignedCms::cptCmsSigned, 0);
    EXPECT_GE(largeEmbedded - smallEmbedded, 100000u - 1u);
    EXPECT_LE(largeEmbedded - smallEmbedded, 100000u - 1u + 32u);

    EXPECT_EQ(4000u, small.GetTimeStampReserve());
    EXPECT_EQ(smallDetached + 4000u, small.EstimateSize(signer, SignedCms::cptCmsTimeStamped, 1));
    small.SetTimeStampReserve(20000);
    EXPECT_EQ(smallDetached + 20000u, small.EstimateSize(signer, SignedCms::cptCmsTimeStamped, 1));
    EXPECT_EQ(smallDetached, small.EstimateSize(signer, SignedCms::cptCmsSigned, 1));
}

// Refusals, each before any key is used.
TEST(SignedCmsEstimate, Refusals)
{
    const TestPki& pki = TestPki::ForThisRun();
    struct Row
    {
        const char* name;
        const char* content;
        bool key;
        bool certificate;
        SignerCms::cptIncludeOption include;  // option 2 without a trust store
        int detached;
        int expected;
    };
    const Row rows[] = {
        {"embedded empty content", "", true, true, SignerCms::cptIncludeSignerCert, 0, 121},
        {"detached empty content", "", true, true, SignerCms::cptIncludeSignerCert, 1, 0},
        {"no private key", kContent, false, true, SignerCms::cptIncludeSignerCert, 0, 106},
        {"no certificate", kContent, false, false, SignerCms::cptIncludeSignerCert, 0, 105},
        {"chain without trust store", kContent, true, true, SignerCms::cptIncludeChainNoRoot, 0,
         CryptException::kErrBadParameter},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignerCms signer;
        if (row.certificate)
            signer.SetCertificate(row.key ? WithKey(pki, "leafA") : Plain(pki, "leafA"));
        signer.SetIncludeOption(row.include);
        SignedCms cms(ToBytes(row.content));
        unsigned long estimate = 0;
        EXPECT_EQ(row.expected, CodeOf([&] {
                      estimate = cms.EstimateSize(signer, SignedCms::cptCmsSigned, row.detached);
                  }));
        EXPECT_EQ(row.expected == 0, estimate > 0);
    }
}

}  // namespace
