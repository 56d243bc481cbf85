// A new signature keeps the structure it was encoded from rather than
// decoding its own DER again; that structure must read exactly as the
// decode would. White-box: the OpenSSL structure each object holds is
// compared, field by field in memory order, with the one a Decode of the
// same bytes holds.
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/SignedCades.h>
#include <velcor/SignedCms.h>
#include <velcor/SignerCades.h>
#include <velcor/SignerCms.h>
#include <velcor/SigningCertificate.h>
#include <velcor/SigningCertificateAttribute.h>
#include <velcor/VerifierCms.h>
#include <velcor/X509Certificate.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "cms_test_util.h"
#include "pki/TestPki.h"
#include "velcor_start.h"

namespace {

using cmstest::CertWithKey;
using cmstest::FailureOf;
using cmstest::ToBytes;
using VelcorLib::SignedCades;
using VelcorLib::SignedCms;
using VelcorLib::SignerCades;
using VelcorLib::SignerCms;
using VelcorLib::VerifierCms;
using VelcorLib::X509Certificate;
using Bytes = tarnstd::TarnArray<unsigned char>;

// Signs the same content under a table of signer options, decodes the resulting bytes into a
// second object, and checks that both objects read alike. Held exposes the OpenSSL structure and
// the encoded bytes of an object, ShapeOf flattens that structure into comparable strings, and the
// two ExpectSame functions compare what the public CMS and CAdES accessors return. The made object
// has to be signed before its bytes can be decoded, and the pointers taken from Held stay owned by
// the object they came from.
const char kContent[] = "content signed once, then read back";

std::string ToString(const Bytes& b)
{
    // The length is passed explicitly because DER and hashes may contain zero bytes, at which a
    // plain C string would end.
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

// The held OpenSSL structure, for the comparison.
template <class Base>
struct Held : Base
{
    using Base::Base;
    // Base is a template parameter, so the inherited member is found only through this->. The
    // caller gets a borrowed pointer and must not free it.
    CMS_ContentInfo* Cms() const { return this->m_pCms; }
    const Bytes& HeldBytes() const { return this->m_aEncoded; }
};

// Whether the structure's eContent octets are those of the held bytes
// themselves, not a copy of them: a large document is then held once by
// the structure and its bytes together.
template <class Base>
bool ContentLentFromHeldBytes(const Held<Base>& object)
{
    // CMS_get0_content returns the address of the content pointer, so there are two levels to
    // test: the inner pointer is null when the content is detached. Empty content also gives
    // false, since it has no octets whose place could be checked.
    ASN1_OCTET_STRING** content = CMS_get0_content(object.Cms());
    if (!content || !*content || ASN1_STRING_length(*content) <= 0)
        return false;
    const unsigned char* data = ASN1_STRING_get0_data(*content);
    const Bytes& held = object.HeldBytes();
    // Both ends have to lie inside the held buffer. For example, with 1000 held bytes starting at
    // address 5000 and the 35 content octets at 5060, the tests are 5060 >= 5000 and 5095 <= 6000,
    // so the content is lent. A separate copy lies outside that range.
    return data >= held.GetData() &&
           data + ASN1_STRING_length(*content) <= held.GetData() + held.GetSize();
}

// The encoder is a template argument, so one helper serves both certificates and attributes. The
// result is a std::string, which can be compared and stored without any OpenSSL ownership.
template <typename T, int (*I2d)(const T*, unsigned char**)>
std::string DerOf(const T* x)
{
    // The pointer must start as null: that makes the i2d function allocate the buffer itself. With
    // any other value it would write to that address. The bytes are copied into the string before
    // the buffer is freed, and freeing null after a failed encoding does nothing.
    unsigned char* der = nullptr;
    const int n = I2d(x, &der);
    std::string out = n > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n))
                            : std::string("<no encoding>");
    OPENSSL_free(der);
    return out;
}

// Everything a reader of the structure sees, in memory order.
struct Shape
{
    std::vector<std::string> certificates;
    // The outer index is the signer and the inner one the attribute, both in the order the
    // structure holds them, so a mere reordering counts as a difference. The same holds for the
    // unsigned attributes.
    std::vector<std::vector<std::string>> signedAttrs;
    std::vector<std::vector<std::string>> unsignedAttrs;
    std::vector<bool> signerAttached;  // a certificate set on the SignerInfo
    bool detached = false;
    std::string content;

    // All six fields take part. A field added to Shape has to be added here too, or the overall
    // comparison in the test would pass over it.
    bool operator==(const Shape& o) const
    {
        return certificates == o.certificates && signedAttrs == o.signedAttrs &&
               unsignedAttrs == o.unsignedAttrs && signerAttached == o.signerAttached &&
               detached == o.detached && content == o.content;
    }
};

Shape ShapeOf(CMS_ContentInfo* cms)
{
    Shape s;
    // The get1 call returns a new stack holding its own references, hence the sk_X509_pop_free
    // with X509_free below. With no certificates it returns null, for which sk_X509_num gives -1,
    // so the loop is skipped and the free does nothing.
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    for (int i = 0; i < sk_X509_num(certs); ++i)
        s.certificates.push_back(DerOf<X509, i2d_X509>(sk_X509_value(certs, i)));
    sk_X509_pop_free(certs, X509_free);
    // This stack, unlike the certificate one, belongs to the structure and must not be freed here.
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, i);
        std::vector<std::string> attrs;
        // A signer without signed attributes yields a count of -1, so the loop does not run and an
        // empty list is stored. The signer still gets its entry, which keeps the outer indexes of
        // the lists aligned.
        for (int a = 0; a < CMS_signed_get_attr_count(si); ++a)
            attrs.push_back(DerOf<X509_ATTRIBUTE, i2d_X509_ATTRIBUTE>(CMS_signed_get_attr(si, a)));
        s.signedAttrs.push_back(attrs);
        attrs.clear();
        for (int a = 0; a < CMS_unsigned_get_attr_count(si); ++a)
            attrs.push_back(
                DerOf<X509_ATTRIBUTE, i2d_X509_ATTRIBUTE>(CMS_unsigned_get_attr(si, a)));
        s.unsignedAttrs.push_back(attrs);
        X509* signer = nullptr;
        // OpenSSL skips the outputs passed as null. The signer pointer stays null unless a
        // certificate has been set on the SignerInfo; a certificate that is merely in the set does
        // not count.
        CMS_SignerInfo_get0_algs(si, nullptr, &signer, nullptr, nullptr);
        s.signerAttached.push_back(signer != nullptr);
    }
    s.detached = CMS_is_detached(cms) != 0;
    ASN1_OCTET_STRING** content = CMS_get0_content(cms);
    // Absent content leaves the string empty, just as embedded empty content would; the detached
    // flag is what tells the two apart.
    if (content && *content)
        s.content.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                         static_cast<size_t>(ASN1_STRING_length(*content)));
    return s;
}

// Whether the signer's own X509 object (not a decoded copy) is in the set:
// the structure the signature was built on was kept.
bool HoldsSignersX509(CMS_ContentInfo* cms, const X509Certificate& cert)
{
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    bool found = false;
    // The pointers are compared, not the encodings: a certificate decoded from the same DER is
    // another object at another address and does not match.
    for (int i = 0; i < sk_X509_num(certs); ++i)
        found = found || sk_X509_value(certs, i) == cert.GetX509();
    sk_X509_pop_free(certs, X509_free);
    return found;
}

// No private key stays with the signature.
bool HoldsPrivateKey(CMS_ContentInfo* cms, const X509Certificate& cert)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        EVP_PKEY* key = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, i), &key, nullptr, nullptr,
                                 nullptr);
        // This too is a comparison of identity, so a key object other than the one the certificate
        // holds is not reported. The certificate must have a private key, because GetPrivateKey()
        // is dereferenced.
        if (key && key == cert.GetPrivateKey()->GetKeyEVP())
            return true;
    }
    return false;
}

// The public view of both objects agrees as well.
void ExpectSameReading(SignedCms& made, SignedCms& decoded)
{
    // The counts are asserted first because the loops below use indexes of the made object on the
    // decoded one. A failed ASSERT leaves only this function; the calling test carries on.
    ASSERT_EQ(decoded.GetSignerInfoCount(), made.GetSignerInfoCount());
    ASSERT_EQ(decoded.GetCertificates().GetSize(), made.GetCertificates().GetSize());
    for (size_t i = 0; i < made.GetCertificates().GetSize(); ++i)
        EXPECT_EQ(std::string(decoded.GetCertificates().GetAt(i).GetSHA1HashHex().c_str()),
                  std::string(made.GetCertificates().GetAt(i).GetSHA1HashHex().c_str()))
            << "certificate " << i;
    EXPECT_EQ(decoded.GetVersion(), made.GetVersion());
    EXPECT_EQ(decoded.IsDetached(), made.IsDetached());
    for (size_t i = 0; i < made.GetSignerInfoCount(); ++i) {
        const SignedCms::SignerInfo& a = *made.GetSignerInfo(i);
        const SignedCms::SignerInfo& b = *decoded.GetSignerInfo(i);
        EXPECT_EQ(b.GetVersion(), a.GetVersion());
        EXPECT_EQ(b.GetSigningTime(), a.GetSigningTime());
        // c_str() is tested for null because building a std::string from a null pointer is
        // undefined. A missing content type therefore compares equal to an empty one.
        EXPECT_EQ(std::string(b.GetContentType().c_str() ? b.GetContentType().c_str() : ""),
                  std::string(a.GetContentType().c_str() ? a.GetContentType().c_str() : ""));
        EXPECT_EQ(b.GetHashAlgorithmNID(), a.GetHashAlgorithmNID());
        EXPECT_EQ(b.GetSignatureAlgorithmNID(), a.GetSignatureAlgorithmNID());
        // Only the presence of a certificate is compared here, not which one it is.
        EXPECT_EQ(b.GetCertificate().GetX509() != nullptr, a.GetCertificate().GetX509() != nullptr);
        // Without the signer's certificate at hand, verification fails (or
        // passes) the same way on both.
        VerifierCms verifier;
        verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
        EXPECT_EQ(FailureOf([&] {
                      decoded.GetSignerInfo(i)->Verify(verifier, SignedCms::cptCmsSigned);
                  }).code,
                  FailureOf([&] {
                      made.GetSignerInfo(i)->Verify(verifier, SignedCms::cptCmsSigned);
                  }).code);
    }
}

std::string Text(const tarnstd::TarnString& s)
{
    return s.c_str() ? s.c_str() : "";
}

std::string WideText(const tarnstd::TarnStringW& s)
{
    // Each UTF-16 unit is written as a decimal number and a comma, so "text" becomes
    // "116,101,120,116,". This keeps non-ASCII units distinct without a conversion, and a null
    // string gives an empty result.
    std::string out;
    for (const char16_t* p = s.c_str(); p && *p; ++p)
        out += std::to_string(static_cast<unsigned>(*p)) + ",";
    return out;
}

// What the CAdES layer of a signer reads: its type and levels, and each
// CAdES attribute with its encoding and the values parsed from it.
std::vector<std::string> CadesReading(const SignedCades::SignerInfo& si)
{
    // The entries are labelled strings, so a failed vector comparison prints which reading
    // differs. An absent optional part is written as "-", which makes absent against present a
    // difference too.
    std::vector<std::string> out;
    out.push_back("type " + std::to_string(si.GetCadesType()));
    std::string levels = "levels";
    for (size_t i = 0; i < si.GetCadesLevelEstimate().GetSize(); ++i)
        levels += " " + std::to_string(si.GetCadesLevelEstimate().GetAt(i));
    out.push_back(levels);
    out.push_back("policy id " + std::to_string(si.HasPolicyId()) + " " +
                  (si.GetSignaturePolicy() ? ToString(si.GetSignaturePolicy()->Encode()) : "-"));
    out.push_back("mime " + (si.GetMimeType() ? WideText(si.GetMimeType()->GetMimeTypeString()) +
                                                    ToString(si.GetMimeType()->Encode())
                                              : std::string("-")));
    const VelcorLib::SigningCertificateAttribute& ess = si.GetSigningCertificate();
    out.push_back("ess " + Text(ess.GetOID()) + " " + ToString(ess.Encode()));
    for (size_t i = 0; i < ess.GetCertificateIdentifiers().GetSize(); ++i) {
        const VelcorLib::SigningCertificate& id = ess.GetCertificateIdentifiers().GetAt(i);
        // The numeric serial comes as a pointer that may be null, so it is tested before use. The
        // serial bytes are compared in any case.
        out.push_back("id " + Text(id.GetHashAlgorithm()) + " " + ToString(id.GetHash()) + " " +
                      ToString(id.GetSerialBytes()) + " " +
                      (id.GetSerial() ? std::to_string(*id.GetSerial()) : "-"));
    }
    return out;
}

// The CAdES signer list of both objects agrees, entry by entry, with the
// CMS list under it.
void ExpectSameCadesReading(SignedCades& made, SignedCades& decoded)
{
    ASSERT_EQ(decoded.GetSignerInfoCount(), made.GetSignerInfoCount());
    ASSERT_NE(nullptr, made.GetSignerInfos());
    for (size_t i = 0; i < made.GetSignerInfoCount(); ++i) {
        SCOPED_TRACE(i);
        const SignedCades::SignerInfo& a = *made.GetSignerInfo(i);
        const SignedCades::SignerInfo& b = *decoded.GetSignerInfo(i);
        EXPECT_EQ(CadesReading(b), CadesReading(a));
        EXPECT_EQ(b.GetVersion(), a.GetVersion());
        EXPECT_EQ(b.GetSigningTime(), a.GetSigningTime());
        EXPECT_EQ(b.GetHashAlgorithmNID(), a.GetHashAlgorithmNID());
        EXPECT_EQ(b.GetSignatureAlgorithmNID(), a.GetSignatureAlgorithmNID());
        EXPECT_EQ(ToString(b.GetSignatureValue()), ToString(a.GetSignatureValue()));
        EXPECT_EQ(ToString(b.GetHashValue()), ToString(a.GetHashValue()));
        EXPECT_EQ(Text(b.GetCertificate().GetSHA1HashHex()),
                  Text(a.GetCertificate().GetSHA1HashHex()));
        // The entry reads the same OpenSSL signer as the CMS list's entry.
        ASSERT_NE(nullptr, made.SignedCms::GetSignerInfo(i));
        // The SignedCms:: qualifier is needed to reach the CMS list, because on a SignedCades the
        // plain name finds the CAdES entry instead.
        EXPECT_EQ(ToString(made.SignedCms::GetSignerInfo(i)->GetSignatureValue()),
                  ToString(a.GetSignatureValue()));
    }
}

struct Row
{
    const char* what;
    const char* role;
    const char* key;
    SignerCms::cptIncludeOption include;
    SignerCms::cptAttributeOption attributes;
    bool cades;       // SignedCades::Sign at BES, with a mime type
    bool overDigest;  // SignDigest in place of Sign
    // Passed to Sign only. SignDigest takes no such argument, and the digest rows set it to 1
    // because a digest brings no content to embed.
    int detached;
    // In the table below this is true exactly for the rows with cptIncludeSignerCert. Under
    // cptIncludeNone the signer's certificate is not in the set, so the check by object identity
    // can only give false there.
    bool kept;  // the built structure is expected to be kept
};

TEST(SignedCmsSignKept, ANewSignatureReadsAsItsOwnBytesDecoded)
{
    // Declared outside the loop so that the stores outlive the signers set up with them in each
    // row.
    cmstest::PkiSignerStores stores;
    const std::vector<Row> rows = {
        {"RSA, signer certificate", "leafA", "leafA", SignerCms::cptIncludeSignerCert,
         SignerCms::cptAttributesStandard, false, false, 0, true},
        {"ECDSA, no certificate, detached", "leafEC", "leafEC", SignerCms::cptIncludeNone,
         SignerCms::cptAttributesStandard, false, false, 1, false},
        {"RSA, whole chain", "leafA", "leafA", SignerCms::cptIncludeWholeChain,
         SignerCms::cptAttributesStandard, false, false, 0, false},
        {"RSA, no signed attributes", "leafA", "leafA", SignerCms::cptIncludeSignerCert,
         SignerCms::cptAttributesNone, false, false, 0, true},
        {"ECDSA over a digest", "leafEC", "leafEC", SignerCms::cptIncludeSignerCert,
         SignerCms::cptAttributesStandard, false, true, 1, true},
        {"CAdES-BES RSA with a mime type", "leafA", "leafA", SignerCms::cptIncludeSignerCert,
         SignerCms::cptAttributesStandard, true, false, 0, true},
        {"CAdES-BES ECDSA over a digest, chain without root", "leafEC", "leafEC",
         SignerCms::cptIncludeChainNoRoot, SignerCms::cptAttributesStandard, true, true, 1, false},
    };
    const Bytes hash = cmstest::Sha256Of(kContent);
    ASSERT_EQ(32u, hash.GetSize());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const X509Certificate cert = CertWithKey(row.role, row.key);
        // HoldsPrivateKey dereferences the certificate's private key further down, so a row
        // without one has to stop here.
        ASSERT_EQ(1, cert.HasPrivateKey());
        SignerCades signer(cert);
        cmstest::UsePkiSigner(signer, stores, row.include, row.attributes);
        if (row.cades)
            signer.SetMimeType(u"text/plain");

        // Signed twice over: the second signature replaces the first.
        Held<SignedCades> cades(ToBytes(kContent));
        Held<SignedCms> cms(ToBytes(kContent));
        // The cast gives both branches a common base type, so the reference binds to the real
        // object and no copy is made. Both objects exist in each row, but only the one chosen by
        // row.cades is signed.
        SignedCms& made = row.cades ? static_cast<SignedCms&>(cades) : cms;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            int code = 0;
            if (row.cades)
                code = FailureOf([&] {
                           if (row.overDigest)
                               cades.SignDigest(signer, SignedCades::cptCadesBES, hash);
                           else
                               cades.Sign(signer, SignedCades::cptCadesBES, row.detached);
                       }).code;
            else
                code = FailureOf([&] {
                           if (row.overDigest)
                               cms.SignDigest(signer, SignedCms::cptCmsSigned, hash);
                           else
                               cms.Sign(signer, SignedCms::cptCmsSigned, row.detached);
                       }).code;
            ASSERT_EQ(0, code);
        }
        // Fetched only after the last round, since signing again replaces the structure and an
        // earlier pointer could be left dangling.
        CMS_ContentInfo* held = row.cades ? cades.Cms() : cms.Cms();
        ASSERT_NE(nullptr, held);

        Held<SignedCades> decodedCades(ToBytes(kContent));
        Held<SignedCms> decodedCms(ToBytes(kContent));
        SignedCms& decoded = row.cades ? static_cast<SignedCms&>(decodedCades) : decodedCms;
        // The decoding object has the same class as the made one, so the CAdES rows also get a
        // CAdES signer list to compare.
        ASSERT_EQ(0, FailureOf([&] { decoded.Decode(made.Encode()); }).code);
        CMS_ContentInfo* read = row.cades ? decodedCades.Cms() : decodedCms.Cms();

        EXPECT_EQ(row.kept, HoldsSignersX509(held, cert));
        EXPECT_FALSE(HoldsPrivateKey(held, cert));
        const Shape mine = ShapeOf(held);
        const Shape theirs = ShapeOf(read);
        // The lists are compared one by one first so that a failure names the part that differs.
        // The whole comparison after them adds the detached flag and the content.
        EXPECT_EQ(theirs.certificates, mine.certificates);
        EXPECT_EQ(theirs.signedAttrs, mine.signedAttrs);
        EXPECT_EQ(theirs.unsignedAttrs, mine.unsignedAttrs);
        EXPECT_EQ(theirs.signerAttached, mine.signerAttached);
        EXPECT_TRUE(theirs == mine);
        // Content type, message digest and signing time; CAdES adds the
        // signing certificate and the mime type.
        if (row.attributes == SignerCms::cptAttributesStandard) {
            // at(0) throws if there is no signer, where plain indexing would be undefined. The row
            // without signed attributes is left out by the condition.
            EXPECT_EQ(row.cades ? 5u : 3u, mine.signedAttrs.at(0).size());
        }
        ExpectSameReading(made, decoded);
        // Only embedded content has octets inside the encoded bytes. For detached and digest rows
        // ContentLentFromHeldBytes returns false by design, so it is not asked.
        if (!row.detached && !row.overDigest) {
            EXPECT_TRUE(row.cades ? ContentLentFromHeldBytes(cades)
                                  : ContentLentFromHeldBytes(cms));
            EXPECT_TRUE(row.cades ? ContentLentFromHeldBytes(decodedCades)
                                  : ContentLentFromHeldBytes(decodedCms));
        }
        if (row.cades) {
            ExpectSameCadesReading(cades, decodedCades);
            EXPECT_EQ(SignedCades::cptCadesBES, cades.GetSignerInfo(0)->GetCadesType());
            // Asserted on the made object itself: the comparison above would also pass if the mime
            // type were missing from both.
            ASSERT_NE(nullptr, cades.GetSignerInfo(0)->GetMimeType());
            EXPECT_EQ(1u, cades.GetSignerInfo(0)
                              ->GetSigningCertificate()
                              .GetCertificateIdentifiers()
                              .GetSize());
        }
        // The bytes are what they were: the same object encodes them.
        EXPECT_EQ(ToString(decoded.Encode()), ToString(made.Encode()));
    }
}

}  // namespace
