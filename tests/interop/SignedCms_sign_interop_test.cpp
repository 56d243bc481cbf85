// Co-signing a real signature whose signed attributes are stored in
// non-DER order: everything the first signer made keeps its bytes, so its
// signature stays exactly what it was, and the new signer verifies.
#include <velcor/CryptKey.h>
#include <velcor/SignedCms.h>
#include <velcor/SignerCms.h>
#include <velcor/X509Certificate.h>

#include <gtest/gtest.h>

#include <string>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "common/tools.h"
#include "java/bc_check.h"
#include "manifest.h"
#include "pki/TestPki.h"
#include "support/cms_certificate_set.h"
#include "velcor_start.h"

namespace {

using VelcorLib::CryptKey;
using VelcorLib::SignedCms;
using VelcorLib::SignerCms;
using VelcorLib::X509Certificate;
using Bytes = tarnstd::TarnArray<unsigned char>;

Bytes ToBytes(const std::string& s)
{
    return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string ToString(const Bytes& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

// Each call builds a fresh certificate from the same run-wide test PKI, so the one used for
// signing and the one used later for checking carry the same key.
X509Certificate LeafEcWithKey()
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    X509Certificate cert(pki.Text("leafEC.cert.pem").c_str());
    const std::string pem = tarntest::ReadFile(pki.Dir() + "/keys/leafEC.key.pem");
    // The BIO reads straight from pem without copying, so the string has to outlive it.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    CryptKey* wrapped = CryptKey::CreateKey(key);
    cert.SetPrivateKey(wrapped);
    // Both the wrapper and the OpenSSL key are given up here, so the caller has nothing but the
    // returned certificate to look after.
    delete wrapped;
    EVP_PKEY_free(key);
    return cert;
}

// The offsets count from the start of the buffer the view was read from: before goes with
// original, after goes with der.
std::string Tlv(const std::string& der, const CmsTlv& tlv)
{
    return der.substr(tlv.offset, tlv.length);
}

TEST(SignedCmsSignSamples, CoSignKeepsTheBytesOfAnUnsortedSigner)
{
    const std::string dir = interop::SampleDir();
    if (dir.empty())
        GTEST_SKIP() << "the real-world samples were not found";
    tarntest::StartVelcorForTests();
    const std::string original =
        tarntest::ReadFile(dir + "/cades/validation/Signature-C-DE_CRY-4.p7m");
    CmsDerView before;
    ASSERT_TRUE(ReadCmsDerView(reinterpret_cast<const unsigned char*>(original.data()),
                               original.size(), before));
    // With exactly one signer at the start, the added one is expected at index 1, which the
    // OpenSSL check below relies on.
    ASSERT_EQ(1u, before.signers.size());

    SignedCms cms;
    cms.Decode(ToBytes(original));
    SignerCms signer(LeafEcWithKey());
    // Only the signer's own certificate is to be added, which is why the certificate count below
    // grows by exactly one.
    signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
    signer.SetAttributeOption(SignerCms::cptAttributesStandard);
    cms.CoSign(signer);

    const std::string der = ToString(cms.Encode());
    CmsDerView after;
    ASSERT_TRUE(
        ReadCmsDerView(reinterpret_cast<const unsigned char*>(der.data()), der.size(), after));
    ASSERT_EQ(2u, after.signers.size());
    // The whole signer element is compared, unsigned parts included. Sorting the attributes again
    // would already change these bytes.
    EXPECT_EQ(Tlv(original, before.signers[0].element), Tlv(der, after.signers[0].element));
    ASSERT_EQ(before.certificates.size() + 1, after.certificates.size());
    // The old certificates must keep their places as well as their bytes, so the new one has to
    // come after them.
    for (size_t i = 0; i < before.certificates.size(); ++i)
        EXPECT_EQ(Tlv(original, before.certificates[i]), Tlv(der, after.certificates[i])) << i;
    EXPECT_EQ(before.eContent, after.eContent);

    // The new signer: its signature over the attributes and its message
    // digest over the embedded content.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CMS_ContentInfo* decoded = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, decoded);
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(decoded), 1);
    X509Certificate leaf = LeafEcWithKey();
    // OpenSSL does not tie signers to certificates while decoding, and CMS_SignerInfo_verify needs
    // the signer's key, so the certificate is set by hand.
    CMS_SignerInfo_set1_signer_cert(si, leaf.GetX509());
    EXPECT_EQ(1, CMS_SignerInfo_verify(si));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    // Nothing above asks for a digest algorithm; SHA-256 is what the signer is expected to use
    // unasked.
    ASSERT_EQ(1, EVP_Digest(before.eContent.data(), before.eContent.size(), digest, &length,
                            EVP_sha256(), nullptr));
    const int at = CMS_signed_get_attr_by_NID(si, NID_pkcs9_messageDigest, -1);
    ASSERT_GE(at, 0);
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, at), 0);
    // The type is checked before the octet_string member of the union is read.
    ASSERT_EQ(V_ASN1_OCTET_STRING, value->type);
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(digest), length),
        std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.octet_string)),
                    static_cast<size_t>(ASN1_STRING_length(value->value.octet_string))));
    CMS_ContentInfo_free(decoded);

    // BouncyCastle hashes the attributes in DER order, so the sample's own
    // signer fails there (as the manifest has it) while the new one passes.
    ASSERT_TRUE(tarntest::BcCheckAvailable());
    const tarntest::BcRun run = tarntest::BcVerify(tarntest::WriteTempFile("cosigned.der", der));
    EXPECT_EQ(1, run.status) << run.output;
    // This shows that the first signer was reported at all; otherwise the missing OK checked last
    // could just mean that it was never looked at.
    EXPECT_NE(std::string::npos, run.output.find("signer 0 ")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("CN=Tarn Leaf EC: OK")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("SERIALNUMBER=DTRWE321530249560245: OK"))
        << run.output;
}

}  // namespace
