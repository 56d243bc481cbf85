// The size estimate for a signature with a time stamp from the shared
// peers' TSA, whose token carries the TSA's certificate chain: the
// default reserve covers it.
#include <velcor/SignedCms.h>
#include <velcor/SignerCms.h>
#include <velcor/X509MemoryStore.h>

#include <gtest/gtest.h>

#include <string>

#include "estimate_test_util.h"
#include "upgrade_test_util.h"
#include "velcor_start.h"

namespace {

using upgradetest::P;
using upgradetest::ToBytes;
using upgradetest::Tsa;
using VelcorLib::SignedCms;
using VelcorLib::SignerCms;

// Asks for the estimate of a time-stamped signature, then makes that signature on the same object
// with Sign and Upgrade and compares the estimate with the encoded size. Two keys are run with no
// certificates and with the whole chain, so four combinations in all. The reserve is left as the
// object sets it.
TEST(SignedCmsEstimateNet, DefaultReserveCoversTheTsaToken)
{
    VelcorLib::X509MemoryStore trust;
    trust.AddCertificate(estimatetest::Plain(P().Pki(), "root"));
    VelcorLib::X509MemoryStore extra;
    extra.AddCertificate(estimatetest::Plain(P().Pki(), "int"));
    for (const char* role : {"leafA", "leafEC"}) {
        for (SignerCms::cptIncludeOption include :
             {SignerCms::cptIncludeNone, SignerCms::cptIncludeWholeChain}) {
            SCOPED_TRACE(std::string(role) + " include " + std::to_string(include));
            SignerCms signer(estimatetest::WithKey(P().Pki(), role));
            signer.SetIncludeOption(include);
            signer.SetAttributeOption(SignerCms::cptAttributesStandard);
            signer.SetTrustStore(&trust);
            signer.SetExtraStore(&extra);
            SignedCms cms(ToBytes("content of a time-stamped signature"));
            // The 0 asks for embedded content and must match the 0 given to Sign below, or the two
            // sizes would describe different signatures.
            const unsigned long estimate =
                cms.EstimateSize(signer, SignedCms::cptCmsTimeStamped, 0);
            Tsa tsa;
            cms.Sign(signer, SignedCms::cptCmsSigned, 0);
            cms.Upgrade(SignedCms::cptCmsTimeStamped, &tsa.client);
            // Without this check a missing token would go unnoticed, because a signature that
            // stayed at the lower type is smaller and would pass the comparison more easily.
            ASSERT_EQ(SignedCms::cptCmsTimeStamped, cms.GetSignerInfo(0)->GetCadesType());
            EXPECT_GE(estimate, cms.Encode().GetSize());
        }
    }
}

}  // namespace
