// The certificates a new signature reads (its set and each signer's own)
// are those a decode of its bytes reads, field for field, and never carry
// the signing key: the signing code hands its already parsed signer
// certificate to the decode of its own output, and the signer's
// certificate is taken from the parsed set.
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/SignedCades.h>
#include <velcor/SignedCms.h>
#include <velcor/SignerCades.h>
#include <velcor/SignerCms.h>
#include <velcor/X509Certificate.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cms_test_util.h"
#include "common/printers.h"
#include "pki/TestPki.h"
#include "velcor_start.h"

namespace {

using cmstest::CertWithKey;
using cmstest::FailureOf;
using cmstest::ToBytes;
using tarntest::ToUtf8;
using VelcorLib::SignedCades;
using VelcorLib::SignedCms;
using VelcorLib::SignerCades;
using VelcorLib::SignerCms;
using VelcorLib::X509Certificate;
using VelcorLib::X509Name;
using Bytes = tarnstd::TarnArray<unsigned char>;

const char kContent[] = "content whose signer certificate is read back";

// A null c_str() reads as an empty string, because building a std::string from a null pointer is
// undefined. An unset field and an empty one therefore compare as equal.
std::string Text(const tarnstd::TarnString& s)
{
    return s.c_str() ? s.c_str() : "";
}

// Writes two lowercase digits per byte, high half first, so the bytes 0x0a 0xf3 give "0af3". An
// empty array gives an empty string.
std::string Hex(const Bytes& b)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < b.GetSize(); ++i) {
        out += kDigits[b.GetData()[i] >> 4];
        out += kDigits[b.GetData()[i] & 15];
    }
    return out;
}

// Each item is followed by a semicolon, so the items "a" and "b" give "a;b;". An empty list gives
// "" while a list of one empty string gives ";", which keeps the two apart.
std::string Join(const tarnstd::TarnVector<tarnstd::TarnString>& list)
{
    std::string out;
    for (size_t i = 0; i < list.GetSize(); ++i)
        out += Text(list.GetAt(i)) + ";";
    return out;
}

// The exported bytes are part of the reading, so two names whose printed text is the same still
// differ when those bytes differ.
std::string NameReading(const X509Name& n)
{
    return ToUtf8(n.GetStringX500().c_str()) + "|" + ToUtf8(n.GetCommonName().c_str()) + "|" +
           ToUtf8(n.GetOrganization().c_str()) + "|" + ToUtf8(n.GetCountry().c_str()) + "|" +
           Text(n.GetSHA1HashHex()) + "|" + Hex(n.Export());
}

// Every field the certificate class parses, and whether a key is attached.
std::vector<std::string> Reading(const X509Certificate& c)
{
    // The order is fixed, so the position of a differing string tells which field differs. QC
    // statements are compared by count alone. The last two entries read the key state in two ways,
    // through the pointer and through the flag.
    return {Text(c.GetSHA1HashHex()),
            std::to_string(c.GetVersion()),
            std::to_string(c.GetNotBefore()) + "-" + std::to_string(c.GetNotAfter()),
            Text(c.GetSerialNumberStringDec()),
            std::to_string(c.GetSignatureAlgorithmNID()),
            std::to_string(c.GetKeyLength()),
            NameReading(c.GetSubjectName()),
            NameReading(c.GetIssuerName()),
            Hex(c.GetSubject()) + "/" + Hex(c.GetIssuer()),
            Hex(c.GetSubjectKeyId()) + "/" + Hex(c.GetAuthorityKeyId()),
            std::to_string(c.GetKeyUsage()),
            Join(c.GetExtendedKeyUsages()),
            Join(c.GetCertificatePolicies()),
            std::to_string(c.GetQCStatements().GetSize()),
            Text(c.GetOcspResponderUrl()),
            c.GetPrivateKey() ? "a private key" : "no private key",
            std::to_string(c.HasPrivateKey())};
}

// `cades` picks the class that signs and decodes, `overDigest` picks SignDigest over Sign. The
// rows cover all four pairings.
struct Row
{
    const char* what;
    const char* role;
    SignerCms::cptIncludeOption include;
    bool cades;
    bool overDigest;
};

// Each row signs, encodes, decodes the bytes into a fresh object of the same class and compares
// the two objects. A failed ASSERT ends the whole test, so the rows after it do not run.
TEST(SignedCmsSignParsed, ANewSignaturesCertificatesReadAsItsBytesDecoded)
{
    cmstest::PkiSignerStores stores;
    const std::vector<Row> rows = {
        {"RSA, signer certificate", "leafA", SignerCms::cptIncludeSignerCert, false, false},
        {"ECDSA, signer certificate", "leafEC", SignerCms::cptIncludeSignerCert, false, false},
        {"ECDSA over a digest", "leafEC", SignerCms::cptIncludeSignerCert, false, true},
        {"RSA, whole chain", "leafA", SignerCms::cptIncludeWholeChain, false, false},
        {"ECDSA, chain without root", "leafEC", SignerCms::cptIncludeChainNoRoot, false, false},
        {"RSA, no certificate", "leafA", SignerCms::cptIncludeNone, false, false},
        {"CAdES-BES ECDSA, signer certificate", "leafEC", SignerCms::cptIncludeSignerCert, true,
         false},
        {"CAdES-BES RSA over a digest, whole chain", "leafA", SignerCms::cptIncludeWholeChain, true,
         true},
    };
    const Bytes hash = cmstest::Sha256Of(kContent);
    ASSERT_EQ(32u, hash.GetSize());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const X509Certificate cert = CertWithKey(row.role, row.role);
        // With no key attached here, the later checks that no key is carried along would prove
        // nothing.
        ASSERT_EQ(1, cert.HasPrivateKey());
        SignerCades signer(cert);
        cmstest::UsePkiSigner(signer, stores, row.include, SignerCms::cptAttributesStandard);

        SignedCades cades(ToBytes(kContent));
        SignedCms cms(ToBytes(kContent));
        // Both objects are built for each row but only one signs. `made` refers to that one, so
        // the checks below are written once for both classes.
        SignedCms& made = row.cades ? static_cast<SignedCms&>(cades) : cms;
        ASSERT_EQ(0, FailureOf([&] {
                         if (row.cades && row.overDigest)
                             cades.SignDigest(signer, SignedCades::cptCadesBES, hash);
                         else if (row.cades)
                             cades.Sign(signer, SignedCades::cptCadesBES, 0);
                         else if (row.overDigest)
                             cms.SignDigest(signer, SignedCms::cptCmsSigned, hash);
                         else
                             cms.Sign(signer, SignedCms::cptCmsSigned, 0);
                     }).code);
        SignedCades decodedCades(ToBytes(kContent));
        SignedCms decodedCms(ToBytes(kContent));
        SignedCms& decoded = row.cades ? static_cast<SignedCms&>(decodedCades) : decodedCms;
        ASSERT_EQ(0, FailureOf([&] { decoded.Decode(made.Encode()); }).code);

        // The loop below uses one index for both sets, so a size mismatch has to stop the test
        // first.
        ASSERT_EQ(decoded.GetCertificates().GetSize(), made.GetCertificates().GetSize());
        // Comparing two booleans checks both directions: the set is empty for cptIncludeNone and
        // not empty for the other options.
        EXPECT_EQ(row.include == SignerCms::cptIncludeNone, made.GetCertificates().GetSize() == 0);
        for (size_t i = 0; i < made.GetCertificates().GetSize(); ++i) {
            SCOPED_TRACE(i);
            const X509Certificate& mine = made.GetCertificates().GetAt(i);
            // Certificates are paired by index, so the order of the set has to match as well.
            EXPECT_EQ(Reading(decoded.GetCertificates().GetAt(i)), Reading(mine));
            // The comparison above would also pass if both sides carried a key, so the absence is
            // checked by itself.
            EXPECT_EQ(nullptr, mine.GetPrivateKey());
        }
        ASSERT_EQ(1u, made.GetSignerInfoCount());
        ASSERT_EQ(1u, decoded.GetSignerInfoCount());
        const X509Certificate& signerCert = made.GetSignerInfo(0)->GetCertificate();
        EXPECT_EQ(Reading(decoded.GetSignerInfo(0)->GetCertificate()), Reading(signerCert));
        EXPECT_EQ(nullptr, signerCert.GetPrivateKey());
        // With cptIncludeNone the set is empty, so that row is held only to agreement with the
        // decoded object.
        if (row.include != SignerCms::cptIncludeNone) {
            EXPECT_EQ(Text(cert.GetSHA1HashHex()), Text(signerCert.GetSHA1HashHex()));
        }
        // The signer's key stays with the signer's object.
        EXPECT_EQ(1, cert.HasPrivateKey());
    }
}

}  // namespace
