// The signature over the signed attributes of real-world samples: the
// canonical (sorted) DER is what is signed, the hash is the one the
// signature algorithm names, and a DigestInfo without NULL still matches.
#include "velcor/src/cms/signed_attrs_signature.h"

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <string>

#include "common/tools.h"
#include "manifest.h"

namespace {

using VelcorLib::cms::SignedAttrsCheck;

struct Row
{
    const char* path;
    SignedAttrsCheck expected;  // of the first signer
};

TEST(SignedAttributesSignatureSamples, VerdictsOfTheFirstSigner)
{
    const std::string dir = interop::SampleDir();
    if (dir.empty())
        GTEST_SKIP() << "the real-world samples were not found";
    const Row rows[] = {
        // signed over the attributes in their stored, unsorted order
        {"cades/validation/Signature-C-DE_CRY-4.p7m", SignedAttrsCheck::Broken},
        {"cades/validation/dss-646/CAdES_A_DETACHED.csig", SignedAttrsCheck::Broken},
        // SHA-3 digest algorithm under sha256WithRSAEncryption
        {"cades/validation/dss-1419/CAdES-BpB-att-SHA3_256-SHA256withRSA.p7m",
         SignedAttrsCheck::Broken},
        // the PSS hash differs from the digest algorithm and is the one used
        {"cades/validation/dss-1419/CAdES-BpB-att-SHA256-SHA3_256withRSAandMGF1.p7m",
         SignedAttrsCheck::Intact},
        // a DigestInfo without its NULL parameters
        {"cades/validation/cades-broken-sig-tst.p7m", SignedAttrsCheck::Intact},
        {"cades/validation/dss-1419/CAdES-BpB-att-SHA3_256-SHA3_256withRSA.p7m",
         SignedAttrsCheck::Intact},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string der = tarntest::ReadFile(dir + "/" + row.path);
        ASSERT_FALSE(der.empty());
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(nullptr, cms);
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
        ASSERT_NE(nullptr, si);
        STACK_OF(X509)* certs = CMS_get1_certs(cms);
        X509* signer = nullptr;
        for (int i = 0; i < sk_X509_num(certs); ++i) {
            if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs, i)) == 0)
                signer = sk_X509_value(certs, i);
        }
        ASSERT_NE(nullptr, signer);
        EXPECT_EQ(row.expected,
                  VelcorLib::cms::VerifySignedAttributes(si, X509_get0_pubkey(signer)));
        sk_X509_pop_free(certs, X509_free);
        CMS_ContentInfo_free(cms);
    }
}

}  // namespace
