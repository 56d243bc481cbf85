// SignedCms over signatures OpenSSL makes at test time with the test PKI's
// leafA: what a decode keeps, what it refuses, and that a refusal leaves
// the object as it was.
#include <velcor/CryptException.h>
#include <velcor/SignedCms.h>
#include <velcor/VerifierCms.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "pki/TestPki.h"
#include "support/cms_certificate_set.h"
#include "velcor_start.h"

namespace {

using tarntest::TestPki;
using VelcorLib::CryptException;
using VelcorLib::SignedCms;
using Bytes = tarnstd::TarnArray<unsigned char>;

Bytes ToBytes(const std::string& s)
{
    return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string ToString(const Bytes& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

int CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CryptException& e) {
        return e.GetErrorNumber();
    }
    return 0;
}

struct Signer
{
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    ~Signer()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

void LoadLeafA(Signer& s)
{
    const TestPki& pki = TestPki::ForThisRun();
    BIO* in = BIO_new_file(pki.Path("leafA.cert.pem").c_str(), "r");
    ASSERT_NE(nullptr, in);
    s.cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    in = BIO_new_file((pki.Dir() + "/keys/leafA.key.pem").c_str(), "r");
    ASSERT_NE(nullptr, in);
    s.key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    ASSERT_NE(nullptr, s.cert);
    ASSERT_NE(nullptr, s.key);
}

enum class Make
{
    Embedded,
    Detached,
    KeyId,  // the signer named by subject key identifier
    Ber,    // streamed: indefinite lengths, content in segments
};

const char kContent[] = "content that is signed";

X509* LoadCertificate(const std::string& role)
{
    BIO* in = BIO_new_file(TestPki::ForThisRun().Path(role).c_str(), "r");
    X509* cert = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    return cert;
}

// A signature over kContent made by OpenSSL, as the bytes it writes;
// besides leafA's own certificate it carries those of `extraRoles`.
std::string MakeSignature(Make make, const std::vector<std::string>& extraRoles = {})
{
    Signer s;
    LoadLeafA(s);
    STACK_OF(X509)* extra = sk_X509_new_null();
    for (const std::string& role : extraRoles) {
        X509* cert = LoadCertificate(role);
        EXPECT_NE(nullptr, cert) << role;
        if (cert && !sk_X509_push(extra, cert))
            X509_free(cert);
    }
    unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    if (make == Make::Detached)
        flags |= CMS_DETACHED;
    if (make == Make::Ber)
        flags |= CMS_STREAM;
    BIO* data = BIO_new_mem_buf(kContent, sizeof kContent - 1);
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, extra, data, flags);
    sk_X509_pop_free(extra, X509_free);
    unsigned signerFlags = CMS_BINARY | (make == Make::KeyId ? CMS_USE_KEYID : 0u);
    CMS_SignerInfo* si = CMS_add1_signer(cms, s.cert, s.key, EVP_sha256(), signerFlags);
    EXPECT_NE(nullptr, si);
    BIO* out = BIO_new(BIO_s_mem());
    if (make == Make::Ber) {
        EXPECT_EQ(1, i2d_CMS_bio_stream(out, cms, data, static_cast<int>(flags)));
    } else {
        EXPECT_EQ(1, CMS_final(cms, data, nullptr, flags));
        EXPECT_EQ(1, i2d_CMS_bio(out, cms));
    }
    char* p = nullptr;
    long n = BIO_get_mem_data(out, &p);
    std::string der(p, static_cast<size_t>(n));
    BIO_free(out);
    BIO_free(data);
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
    return der;
}

// `der` with the signed attribute of type `oid` (the OID's content octets)
// stored twice. OpenSSL will not sign such a set, and the parse fails
// before any signature check, so an edit of the bytes is enough.
std::string DuplicateSignedAttribute(const std::string& der, const std::string& oid)
{
    const auto* d = reinterpret_cast<const unsigned char*>(der.data());
    CmsDerView view;
    if (!ReadCmsDerView(d, der.size(), view) || view.signers.size() != 1)
        return std::string();
    const CmsTlv& attrs = view.signers[0].signedAttrs;
    // Attribute ::= SEQUENCE { 30 len 06 len oid ... }: short lengths here.
    const std::string needle = std::string("\x06") + static_cast<char>(oid.size()) + oid;
    size_t at = der.find(needle, attrs.offset);
    if (at == std::string::npos || at < 2 || at > attrs.offset + attrs.length)
        return std::string();
    const size_t start = at - 2;
    const size_t length = 2 + static_cast<unsigned char>(der[start + 1]);
    std::vector<unsigned char> out;
    if (!SpliceCms(d, der.size(), attrs.offset, start, 0, d + start, length, out))
        return std::string();
    return std::string(out.begin(), out.end());
}

// DER element walking over the definite lengths OpenSSL writes.
size_t HeaderLength(const std::string& der, size_t at)
{
    const auto first = static_cast<unsigned char>(der[at + 1]);
    return first < 0x80 ? 2 : 2 + (first & 0x7F);
}
size_t ContentLength(const std::string& der, size_t at)
{
    const auto first = static_cast<unsigned char>(der[at + 1]);
    if (first < 0x80)
        return first;
    size_t n = 0;
    for (size_t i = 0; i < (first & 0x7Fu); ++i)
        n = (n << 8) | static_cast<unsigned char>(der[at + 2 + i]);
    return n;
}
size_t Enter(const std::string& der, size_t at)
{
    return at + HeaderLength(der, at);
}
size_t Skip(const std::string& der, size_t at)
{
    return Enter(der, at) + ContentLength(der, at);
}

// The bytes each carried certificate is stored as, in stored order.
std::vector<std::string> CarriedCertificates(const std::string& der)
{
    CmsDerView view;
    std::vector<std::string> out;
    if (!ReadCmsDerView(reinterpret_cast<const unsigned char*>(der.data()), der.size(), view))
        return out;
    for (const CmsTlv& c : view.certificates)
        out.push_back(der.substr(c.offset, c.length));
    return out;
}

std::string DerOf(const X509* cert)
{
    unsigned char* der = nullptr;
    const int n = cert ? i2d_X509(cert, &der) : 0;
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

// A field of a TBSCertificate (RFC 5280 §4.1) of the carried certificate
// that is not leafA's.
enum class CertField
{
    SerialTag,     // serialNumber's INTEGER tag
    IssuerRdnTag,  // the SET tag of the issuer's first RDN
    KeyInnerTag,   // the RSAPublicKey SEQUENCE inside subjectPublicKey's bits
};

// `der` with one byte of the extra carried certificate changed to `to`;
// every length stays as it was, so only that certificate is malformed.
std::string CorruptExtraCertificate(const std::string& der, CertField field, unsigned char to)
{
    Signer s;
    LoadLeafA(s);
    const std::string own = DerOf(s.cert);
    std::vector<CmsCertificateChoice> choices;
    if (!ListCmsCertificateChoices(reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                   choices))
        return std::string();
    for (const CmsCertificateChoice& c : choices) {
        if (der.compare(c.offset, c.length, own) == 0)
            continue;
        size_t at = Enter(der, Enter(der, c.offset));  // first field of the TBSCertificate
        if (static_cast<unsigned char>(der[at]) == 0xA0)
            at = Skip(der, at);  // version [0]
        const size_t serial = at;
        const size_t issuer = Skip(der, Skip(der, serial));           // after signature
        const size_t spki = Skip(der, Skip(der, Skip(der, issuer)));  // after validity, subject
        const size_t bits = Skip(der, Enter(der, spki));              // after algorithm
        size_t target = serial;
        if (field == CertField::IssuerRdnTag)
            target = Enter(der, issuer);
        else if (field == CertField::KeyInnerTag)
            target = Enter(der, bits) + 1;  // past the unused-bits octet
        std::string out = der;
        out[target] = static_cast<char>(to);
        return out;
    }
    return std::string();
}

const std::string kContentTypeOid("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03", 9);
const std::string kSigningTimeOid("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x05", 9);

// An enveloped message to leafA: a CMS content info that is no SignedData.
std::string MakeEnveloped()
{
    Signer s;
    LoadLeafA(s);
    STACK_OF(X509)* to = sk_X509_new_null();
    sk_X509_push(to, s.cert);
    BIO* data = BIO_new_mem_buf(kContent, sizeof kContent - 1);
    CMS_ContentInfo* cms = CMS_encrypt(to, data, EVP_aes_128_cbc(), CMS_BINARY);
    unsigned char* der = nullptr;
    int n = i2d_CMS_ContentInfo(cms, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(data);
    sk_X509_free(to);
    return out;
}

// OpenSSL's verdict on the signature value and message digest (the
// certificate is not checked), with `content` for a detached signature.
bool OpenSslVerifies(const std::string& der, const std::string* content)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    if (!cms)
        return false;
    BIO* in =
        content ? BIO_new_mem_buf(content->data(), static_cast<int>(content->size())) : nullptr;
    int ok = CMS_verify(cms, nullptr, nullptr, in, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
    BIO_free(in);
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
    return ok == 1;
}

class SignedCmsTest : public ::testing::Test
{
protected:
    void SetUp() override { tarntest::StartVelcorForTests(); }
};

TEST_F(SignedCmsTest, DecodeKeepsWhatItReadAndEncodeReturnsIt)
{
    struct Row
    {
        const char* name;
        Make make;
        int detached;
        uint32_t version;        // RFC 5652 §5.1: 3 once a signer is named by key identifier
        uint32_t signerVersion;  // 1: issuer and serial, 3: key identifier
    };
    const Row rows[] = {
        {"embedded", Make::Embedded, 0, 1, 1},
        {"detached", Make::Detached, 1, 1, 1},
        {"key identifier", Make::KeyId, 0, 3, 3},
        {"BER, streamed", Make::Ber, 0, 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string der = MakeSignature(row.make);
        SignedCms cms(ToBytes("set before"));
        cms.Decode(ToBytes(der));
        EXPECT_EQ(der, ToString(cms.Encode()));
        EXPECT_EQ(row.detached, cms.IsDetached());
        // A detached signature keeps the content set before; an embedded
        // one brings its own (joined from its segments when BER).
        EXPECT_EQ(row.detached ? std::string("set before") : std::string(kContent),
                  ToString(cms.GetContent()));
        EXPECT_STREQ("1.2.840.113549.1.7.1", cms.GetContentType().c_str());
        EXPECT_EQ(row.version, cms.GetVersion());
        ASSERT_EQ(1u, cms.GetSignerInfoCount());
        const SignedCms::SignerInfo* signer = cms.GetSignerInfo(0);
        EXPECT_EQ(row.signerVersion, signer->GetVersion());
        // The certificate is found by either kind of identifier.
        EXPECT_NE(nullptr, signer->GetCertificate().GetX509());
        EXPECT_EQ(SignedCms::cptCmsSigned, signer->GetCadesType());
        EXPECT_STREQ("1.2.840.113549.1.7.1", signer->GetContentType().c_str());
        EXPECT_EQ(32u, signer->GetHashValue().GetSize());  // the message digest
        EXPECT_EQ(NID_sha256, signer->GetHashAlgorithmNID());
        EXPECT_EQ(nullptr, cms.GetSignerInfo(1));
    }
}

TEST_F(SignedCmsTest, RefusedInputLeavesThePreviousSignature)
{
    const std::string good = MakeSignature(Make::Embedded);
    const std::string enveloped = MakeEnveloped();
    ASSERT_FALSE(enveloped.empty());
    // A certificate the verification of leafA's signer never reads is still
    // part of what Decode accepts.
    const std::string carrying = MakeSignature(Make::Embedded, {"int.cert.pem"});
    Signer leaf;
    LoadLeafA(leaf);
    const std::string own = DerOf(leaf.cert);
    for (CertField field : {CertField::SerialTag, CertField::IssuerRdnTag}) {
        const std::string bad = CorruptExtraCertificate(carrying, field, 0x04);
        const std::vector<std::string> certs = CarriedCertificates(bad);
        ASSERT_EQ(2u, certs.size());
        for (const std::string& cert : certs) {
            const auto* p = reinterpret_cast<const unsigned char*>(cert.data());
            X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
            EXPECT_EQ(cert == own, x != nullptr);
            X509_free(x);
        }
    }
    ERR_clear_error();
    struct Row
    {
        const char* name;
        std::string der;
        int code;
    };
    const Row rows[] = {
        {"empty", std::string(), CryptException::kErrBadParameter},
        {"not ASN.1", std::string("not a signature"), 114},
        {"truncated", good.substr(0, good.size() - 10), 114},
        {"enveloped data", enveloped, 114},
        {"two content-type attributes", DuplicateSignedAttribute(good, kContentTypeOid), 142},
        {"two signing-time attributes", DuplicateSignedAttribute(good, kSigningTimeOid), 124},
        {"extra certificate: serial number not an INTEGER",
         CorruptExtraCertificate(carrying, CertField::SerialTag, 0x04), 114},
        {"extra certificate: issuer RDN not a SET",
         CorruptExtraCertificate(carrying, CertField::IssuerRdnTag, 0x30), 114},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignedCms cms;
        cms.Decode(ToBytes(good));
        const SignedCms::SignerInfo* before = cms.GetSignerInfo(0);
        EXPECT_EQ(row.code, CodeOf([&] { cms.Decode(ToBytes(row.der)); }));
        EXPECT_EQ(good, ToString(cms.Encode()));
        ASSERT_EQ(1u, cms.GetSignerInfoCount());
        EXPECT_EQ(before, cms.GetSignerInfo(0));
        EXPECT_EQ(std::string(kContent), ToString(cms.GetContent()));
    }
    SignedCms cms;
    EXPECT_EQ(CryptException::kErrBadParameter, CodeOf([&] { cms.Decode(nullptr, 10); }));
    EXPECT_EQ(CryptException::kErrBadParameter,
              CodeOf([&] { cms.Decode(reinterpret_cast<const unsigned char*>("x"), 0); }));
    EXPECT_EQ(0u, cms.Encode().GetSize());
    EXPECT_EQ(0u, cms.GetSignerInfoCount());
}

TEST_F(SignedCmsTest, CarriedCertificatesComeBackAsStored)
{
    Signer s;
    LoadLeafA(s);
    const std::string own = DerOf(s.cert);
    struct Row
    {
        const char* name;
        Make make;
        std::vector<std::string> extra;
    };
    const Row rows[] = {
        {"signer only", Make::Embedded, {}},
        {"signer, intermediate and root", Make::Embedded, {"int.cert.pem", "root.cert.pem"}},
        {"signer by key identifier, intermediate and root",
         Make::KeyId,
         {"root.cert.pem", "int.cert.pem"}},
        {"BER, intermediate", Make::Ber, {"int.cert.pem"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string der = MakeSignature(row.make, row.extra);
        const std::vector<std::string> carried = CarriedCertificates(der);
        ASSERT_EQ(row.extra.size() + 1, carried.size());
        SignedCms cms;
        cms.Decode(ToBytes(der));
        const SignedCms copy(cms);
        for (const SignedCms* held : {static_cast<const SignedCms*>(&cms), &copy}) {
            const tarnstd::TarnVector<VelcorLib::X509Certificate>& certs = held->GetCertificates();
            ASSERT_EQ(row.extra.size() + 1, certs.GetSize());
            // The list is the certificate set in its stored order (DER
            // sorts a SET OF by encoding, whatever order it was made in).
            for (size_t i = 0; i < carried.size(); ++i)
                EXPECT_EQ(carried[i], DerOf(certs.GetAt(i).GetX509())) << i;
            ASSERT_EQ(1u, held->GetSignerInfoCount());
            EXPECT_EQ(own, DerOf(held->GetSignerInfo(0)->GetCertificate().GetX509()));
        }
    }

    // Key bits that do not decode leave the certificate well formed (its
    // key is read when used): the decode takes it, the list holds it, and
    // leafA's signature still verifies.
    const std::string carrying = CorruptExtraCertificate(
        MakeSignature(Make::Embedded, {"int.cert.pem"}), CertField::KeyInnerTag, 0x31);
    const std::vector<std::string> carried = CarriedCertificates(carrying);
    ASSERT_EQ(2u, carried.size());
    SignedCms cms;
    ASSERT_EQ(0, CodeOf([&] { cms.Decode(ToBytes(carrying)); }));
    ASSERT_EQ(2u, cms.GetCertificates().GetSize());
    for (size_t i = 0; i < carried.size(); ++i)
        EXPECT_EQ(carried[i], DerOf(cms.GetCertificates().GetAt(i).GetX509())) << i;
    VelcorLib::VerifierCms verifier;
    verifier.SetVerifyOption(VelcorLib::VerifierCms::cptVerifyNone);
    EXPECT_EQ(0, CodeOf([&] { cms.Verify(verifier, SignedCms::cptCmsSigned); }));
}

TEST_F(SignedCmsTest, DetachAndEmbedEditOnlyTheContent)
{
    const std::string content(kContent);
    for (Make make : {Make::Embedded, Make::Ber}) {
        SCOPED_TRACE(make == Make::Ber ? "BER" : "DER");
        const std::string der = MakeSignature(make);
        SignedCms cms;
        cms.Decode(ToBytes(der));

        cms.SetDetached(1);
        EXPECT_EQ(1, cms.IsDetached());
        const std::string detached = ToString(cms.Encode());
        EXPECT_LT(detached.size() + content.size(), der.size());
        EXPECT_TRUE(OpenSslVerifies(detached, &content));
        EXPECT_FALSE(OpenSslVerifies(detached, nullptr));
        EXPECT_EQ(content, ToString(cms.GetContent()));  // kept for re-embedding

        cms.SetDetached(0);
        EXPECT_EQ(0, cms.IsDetached());
        const std::string embedded = ToString(cms.Encode());
        EXPECT_TRUE(OpenSslVerifies(embedded, nullptr));
        if (make == Make::Embedded) {
            EXPECT_EQ(der, embedded);  // the DER that was there before
        }
        ASSERT_EQ(1u, cms.GetSignerInfoCount());
        EXPECT_EQ(32u, cms.GetSignerInfo(0)->GetHashValue().GetSize());
    }
}

// An embedded signature is judged by the content it carries: a content
// held before the decode is kept (lent, not copied) only when it is byte
// for byte the carried one, and never stands in for a different one.
TEST_F(SignedCmsTest, EmbeddedDecodeHoldsTheCarriedContentWhateverWasHeld)
{
    const std::string content(kContent);
    std::string lastByteOff = content;
    lastByteOff.back() = static_cast<char>(lastByteOff.back() ^ 1);
    const struct
    {
        const char* name;
        std::string held;
    } rows[] = {
        {"nothing held", std::string()},
        {"the carried content", content},
        {"the same length, last byte off", lastByteOff},
        {"the carried content and one more byte", content + "!"},
        {"a prefix of it", content.substr(0, content.size() - 1)},
    };
    VelcorLib::VerifierCms verifier;
    verifier.SetVerifyOption(VelcorLib::VerifierCms::cptVerifyNone);
    for (Make make : {Make::Embedded, Make::Ber}) {
        const std::string der = MakeSignature(make);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(make == Make::Ber ? "BER: " : "DER: ") + row.name);
            SignedCms cms;
            if (!row.held.empty())
                cms.SetContent(ToBytes(row.held));
            cms.Decode(ToBytes(der));
            EXPECT_EQ(content, ToString(cms.GetContent()));
            EXPECT_EQ(der, ToString(cms.Encode()));
            EXPECT_EQ(0, CodeOf([&] { cms.Verify(verifier, SignedCms::cptCmsSigned); }));
        }
    }
}

TEST_F(SignedCmsTest, DetachRefusalsChangeNothing)
{
    SignedCms empty;
    EXPECT_EQ(115, CodeOf([&] { empty.SetDetached(1); }));

    const std::string der = MakeSignature(Make::Detached);
    SignedCms cms;
    cms.Decode(ToBytes(der));
    EXPECT_EQ(121, CodeOf([&] { cms.SetDetached(0); }));  // no content to embed
    EXPECT_EQ(1, cms.IsDetached());
    EXPECT_EQ(der, ToString(cms.Encode()));
    cms.SetDetached(1);  // already detached: nothing happens
    EXPECT_EQ(der, ToString(cms.Encode()));
}

TEST_F(SignedCmsTest, CopiesOwnTheirStructure)
{
    const std::string der = MakeSignature(Make::Embedded);
    auto* original = new SignedCms();
    original->Decode(ToBytes(der));
    SignedCms copy(*original);
    const SignedCms::SignerInfo signerCopy(*copy.GetSignerInfo(0));
    EXPECT_TRUE(signerCopy == *copy.GetSignerInfo(0));
    EXPECT_TRUE(signerCopy != *original->GetSignerInfo(0));
    delete original;
    EXPECT_EQ(der, ToString(copy.Encode()));
    EXPECT_EQ(32u, copy.GetSignerInfo(0)->GetHashValue().GetSize());
    EXPECT_EQ(40u, copy.GetSignerInfo(0)->GetSignatureValueSHA1HashHex().size());
}

}  // namespace
