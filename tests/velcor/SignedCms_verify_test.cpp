// SignedCms verification over signatures OpenSSL makes at test time with
// the test PKI: signature value, message digest, the signer without signed
// attributes, the verify options against the flags, and the codes OpenSSL's
// failures turn into.
#include <velcor/CryptException.h>
#include <velcor/SignedCades.h>
#include <velcor/SignedCades2.h>
#include <velcor/SignedCms.h>
#include <velcor/TimeStampException.h>
#include <velcor/VerifierCades.h>
#include <velcor/VerifierCms.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509MemoryStore.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "cms_test_util.h"
#include "pki/TestPki.h"
#include "support/cms_certificate_set.h"
#include "velcor_start.h"

namespace {

using cmstest::ToBytes;

using tarntest::TestPki;
using VelcorLib::CryptException;
using VelcorLib::SignedCms;
using VelcorLib::VerifierCms;
using VelcorLib::X509Certificate;
using Bytes = tarnstd::TarnArray<unsigned char>;

const std::string kContent = "content that is signed";

int CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CryptException& e) {
        return e.GetErrorNumber();
    }
    return 0;
}

X509* LoadCert(const std::string& role)
{
    BIO* in = BIO_new_file(TestPki::ForThisRun().Path(role + ".cert.pem").c_str(), "r");
    X509* cert = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    return cert;
}

EVP_PKEY* LoadKey(const std::string& role)
{
    BIO* in = BIO_new_file(TestPki::ForThisRun().Path(role + ".key.pem").c_str(), "r");
    EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    return key;
}

X509Certificate Cert(const std::string& role)
{
    X509* x = LoadCert(role);
    X509Certificate c(x);
    X509_free(x);
    return c;
}

struct How
{
    std::string signer = "leafA";
    bool detached = false;
    bool noAttr = false;
    bool pss = false;
    bool withInt = false;    // the intermediate among the certificates
    bool noCerts = false;    // the signer's certificate left out
    bool timeStamp = false;  // the test PKI's canned token as signature time stamp
    bool cades = false;      // the ESS signing-certificate attribute (-cades)
    const EVP_MD* md = EVP_sha256();
};

// What `openssl cms -sign -binary -nosmimecap [-noattr] [-nocerts]
// [-certfile int] [-keyopt rsa_padding_mode:pss]` writes over `content`.
std::string Sign(const How& how, const std::string& content = kContent)
{
    X509* cert = LoadCert(how.signer);
    EVP_PKEY* key = LoadKey(how.signer);
    EXPECT_NE(nullptr, cert);
    EXPECT_NE(nullptr, key);
    STACK_OF(X509)* extra = sk_X509_new_null();
    if (how.withInt)
        sk_X509_push(extra, LoadCert("int"));
    unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    if (how.detached)
        flags |= CMS_DETACHED;
    BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, extra, data, flags);
    unsigned signerFlags = CMS_BINARY;
    if (how.noAttr)
        signerFlags |= CMS_NOATTR;
    if (how.noCerts)
        signerFlags |= CMS_NOCERTS;
    if (how.pss)
        signerFlags |= CMS_KEY_PARAM;
    if (how.cades)
        signerFlags |= CMS_CADES;
    CMS_SignerInfo* si = CMS_add1_signer(cms, cert, key, how.md, signerFlags);
    EXPECT_NE(nullptr, si);
    if (how.pss) {
        EXPECT_GT(
            EVP_PKEY_CTX_set_rsa_padding(CMS_SignerInfo_get0_pkey_ctx(si), RSA_PKCS1_PSS_PADDING),
            0);
    }
    EXPECT_EQ(1, CMS_final(cms, data, nullptr, flags));
    if (how.timeStamp) {
        // A token over other data: its imprint is not the signature's hash.
        const std::vector<unsigned char> token = TestPki::ForThisRun().Bytes("tsa.default.token");
        EXPECT_EQ(1,
                  CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                                token.data(), static_cast<int>(token.size())));
    }
    unsigned char* der = nullptr;
    int n = i2d_CMS_ContentInfo(cms, &der);
    EXPECT_GT(n, 0);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(der);
    BIO_free(data);
    CMS_ContentInfo_free(cms);
    sk_X509_pop_free(extra, X509_free);
    X509_free(cert);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return out;
}

// `der` with the first occurrence of `from` replaced by `to` (same length).
std::string Patch(std::string der, const std::string& from, const std::string& to)
{
    size_t at = der.find(from);
    EXPECT_NE(std::string::npos, at) << "nothing to patch";
    if (at != std::string::npos)
        der.replace(at, from.size(), to);
    return der;
}

// The first signer's signature octets, flipped in their last byte.
std::string FlipSignature(std::string der)
{
    CmsDerView view;
    EXPECT_TRUE(
        ReadCmsDerView(reinterpret_cast<const unsigned char*>(der.data()), der.size(), view));
    const CmsTlv& sig = view.signers.at(0).signature;
    der[sig.offset + sig.length - 1] ^= 0x01;
    return der;
}

struct Decoded
{
    SignedCms cms;
    explicit Decoded(const std::string& der, const std::string* content = nullptr)
    {
        cms.Decode(ToBytes(der));
        if (content)
            cms.SetContent(ToBytes(*content));
    }
    SignedCms::SignerInfo& Signer() { return *cms.GetSignerInfo(0); }
};

Bytes Digest(const std::string& content, const EVP_MD* md = EVP_sha256())
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(content.data(), content.size(), out, &n, md, nullptr);
    return Bytes(out, n);
}

class SignedCmsVerifyTest : public ::testing::Test
{
protected:
    void SetUp() override { tarntest::StartVelcorForTests(); }
};

// ---- signature value and message digest -----------------------------------

struct KeyRow
{
    const char* name;
    How how;
    uint32_t flags;  // after an intact verification
};

std::vector<KeyRow> KeyRows()
{
    How rsa;
    How ec;
    ec.signer = "leafEC";
    How pss;
    pss.pss = true;
    How rsaNoAttr;
    rsaNoAttr.noAttr = true;
    How ecNoAttr = ec;
    ecNoAttr.noAttr = true;
    How pssNoAttr = pss;
    pssNoAttr.noAttr = true;
    How sha512 = rsa;
    sha512.md = EVP_sha512();
    return {
        {"rsa", rsa, 0x1 | 0x4},        {"ec", ec, 0x1 | 0x4},
        {"pss", pss, 0x1 | 0x4},        {"rsa-sha512", sha512, 0x1 | 0x4},
        {"rsa-noattr", rsaNoAttr, 0x1}, {"ec-noattr", ecNoAttr, 0x1},
        {"pss-noattr", pssNoAttr, 0x1},
    };
}

// Each key kind, with and without signed attributes: the intact signature
// passes with its flags and leaves no OpenSSL error behind; content that
// differs (embedded bytes patched, or other detached content) gives 122,
// with the signature flag clear.
TEST_F(SignedCmsVerifyTest, IntactPassesAndChangedContentGives122)
{
    const std::string other = "content that is SIGNED";  // same length
    for (const KeyRow& row : KeyRows()) {
        SCOPED_TRACE(row.name);
        VerifierCms verifier;
        verifier.SetVerifyOption(VerifierCms::cptVerifyNone);

        Decoded embedded(Sign(row.how));
        EXPECT_EQ(0, CodeOf([&] { embedded.cms.Verify(verifier, SignedCms::cptCmsNone); }));
        EXPECT_EQ(row.flags, embedded.Signer().GetVerifyInfo());
        EXPECT_EQ(0u, ERR_peek_error());

        Decoded patched(Patch(Sign(row.how), kContent, other));
        EXPECT_EQ(122, CodeOf([&] { patched.cms.Verify(verifier, SignedCms::cptCmsNone); }));
        EXPECT_EQ(0u, patched.Signer().GetVerifyInfo() & 0x1);
        EXPECT_EQ(0u, ERR_peek_error());

        How detachedHow = row.how;
        detachedHow.detached = true;
        const std::string detached = Sign(detachedHow);
        Decoded right(detached, &kContent);
        EXPECT_EQ(0, CodeOf([&] { right.cms.Verify(verifier, SignedCms::cptCmsSigned); }));
        Decoded wrong(detached, &other);
        EXPECT_EQ(122, CodeOf([&] { wrong.cms.Verify(verifier, SignedCms::cptCmsSigned); }));

        // An embedded signature is judged by the content it carries, not
        // by what SetContent put beside it: the verdict is about the bytes
        // Encode hands on.
        Decoded changedBack(Patch(Sign(row.how), kContent, other), &kContent);
        EXPECT_EQ(122, CodeOf([&] { changedBack.cms.Verify(verifier, SignedCms::cptCmsNone); }));
        EXPECT_EQ(0u, changedBack.Signer().GetVerifyInfo() & 0x1);
        Decoded intactBeside(Sign(row.how), &other);
        EXPECT_EQ(0, CodeOf([&] { intactBeside.cms.Verify(verifier, SignedCms::cptCmsNone); }));
        EXPECT_EQ(row.flags, intactBeside.Signer().GetVerifyInfo());
    }
}

// The CAdES classes share the content check: an embedded signature is
// judged by its eContent there too, whatever SetContent holds.
TEST_F(SignedCmsVerifyTest, CadesClassesJudgeTheCarriedContent)
{
    using VelcorLib::SignedCades;
    using VelcorLib::SignedCades2;
    using VelcorLib::VerifierCades;
    const std::string other = "content that is SIGNED";  // same length
    How how;
    how.cades = true;
    const std::string intact = Sign(how);
    const std::string changed = Patch(intact, kContent, other);
    VerifierCades verifier;
    verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
    struct Row
    {
        const char* name;
        const std::string* der;
        const std::string* beside;
        int code;
    };
    const Row rows[] = {
        {"carried content changed, the original set beside", &changed, &kContent, 122},
        {"intact, other content set beside", &intact, &other, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignedCades cades;
        cades.Decode(ToBytes(*row.der));
        cades.SetContent(ToBytes(*row.beside));
        EXPECT_EQ(row.code, CodeOf([&] { cades.Verify(verifier, SignedCades::cptCadesNone); }));
        SignedCades2 baseline;
        baseline.Decode(ToBytes(*row.der));
        baseline.SetContent(ToBytes(*row.beside));
        EXPECT_EQ(row.code,
                  CodeOf([&] { baseline.Verify(verifier, nullptr, SignedCades2::cptCadesNone); }));
        // The bytes handed on are the carried ones, whatever was set.
        EXPECT_EQ(*row.der, std::string(reinterpret_cast<const char*>(cades.Encode().GetData()),
                                        cades.Encode().GetSize()));
    }
}

// A flipped bit in the signature value: 140, also for an RSA signer
// without signed attributes (the recovered block no longer has the
// padding). ECDSA names no reason of its own, so an EC signer without
// signed attributes cannot tell a broken value from changed content: 122,
// as OpenSSL reports it.
TEST_F(SignedCmsVerifyTest, BrokenSignatureValue)
{
    const std::vector<int> expected = {140, 140, 140, 140, 140, 122, 140};
    const std::vector<KeyRow> rows = KeyRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        VerifierCms verifier;
        verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
        Decoded broken(FlipSignature(Sign(rows[i].how)));
        const int code = CodeOf([&] { broken.cms.Verify(verifier, SignedCms::cptCmsNone); });
        EXPECT_EQ(expected[i], code);
        EXPECT_EQ(0u, broken.Signer().GetVerifyInfo());
        EXPECT_EQ(0u, ERR_peek_error());
    }
}

// VerifyDigest: the right digest passes; with signed attributes a digest
// one byte off or of another length gives 136, without them 122; an empty
// digest gives 121.
TEST_F(SignedCmsVerifyTest, VerifyDigestTable)
{
    for (const KeyRow& row : KeyRows()) {
        SCOPED_TRACE(row.name);
        How how = row.how;
        how.detached = true;
        Decoded d(Sign(how));
        VerifierCms verifier;
        verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
        const Bytes digest = Digest(kContent, how.md);
        Bytes off = digest;
        off[off.GetSize() - 1] ^= 0x01;
        const Bytes shorter(digest.GetData(), digest.GetSize() - 1);
        const int differs = how.noAttr ? 122 : 136;

        EXPECT_EQ(0, CodeOf([&] { d.cms.VerifyDigest(verifier, digest, SignedCms::cptCmsNone); }));
        EXPECT_EQ(row.flags, d.Signer().GetVerifyInfo());
        EXPECT_EQ(differs,
                  CodeOf([&] { d.cms.VerifyDigest(verifier, off, SignedCms::cptCmsNone); }));
        EXPECT_EQ(differs,
                  CodeOf([&] { d.cms.VerifyDigest(verifier, shorter, SignedCms::cptCmsNone); }));
        EXPECT_EQ(121,
                  CodeOf([&] { d.cms.VerifyDigest(verifier, Bytes(), SignedCms::cptCmsNone); }));
        EXPECT_EQ(0u, ERR_peek_error());
    }
}

// A signer without signed attributes whose digest algorithm is not the hash
// its RSASSA-PSS parameters name: OpenSSL reports RSA reason 158 ("digest
// does not match"). That reason shares its number with CMS's verification
// failure; read as the CMS one it would say "content changed" (122), but
// the value itself is unusable: 140.
TEST_F(SignedCmsVerifyTest, PssHashOtherThanDigestAlgorithmGives140)
{
    How how;
    how.pss = true;
    how.noAttr = true;
    std::string der = Sign(how);
    CmsDerView view;
    ASSERT_TRUE(
        ReadCmsDerView(reinterpret_cast<const unsigned char*>(der.data()), der.size(), view));
    const CmsTlv& alg = view.signers.at(0).digestAlgorithm;
    // sha256 (2.16.840.1.101.3.4.2.1) becomes sha384 (...2.2): one octet.
    const std::string sha256Oid("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9);
    const size_t at = der.find(sha256Oid, alg.offset);
    ASSERT_LT(at, alg.offset + alg.length);
    der[at + 8] = 0x02;
    Decoded d(der);
    VerifierCms verifier;
    verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
    EXPECT_EQ(140, CodeOf([&] { d.cms.Verify(verifier, SignedCms::cptCmsNone); }));
    EXPECT_EQ(0u, ERR_peek_error());
}

// PKCS#1 v1.5 DigestInfo without the NULL parameters, for a signer without
// signed attributes: OpenSSL refuses it, the block is accepted when the
// digest matches - and still refused when it does not.
TEST_F(SignedCmsVerifyTest, DigestInfoWithoutNullForSignerWithoutAttributes)
{
    How how;
    how.noAttr = true;
    how.detached = true;
    const std::string der = Sign(how);
    const Bytes digest = Digest(kContent);
    // SEQUENCE { SEQUENCE { OID sha256 } OCTET STRING digest }
    std::string info("\x30\x2f\x30\x0b\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x04\x20", 17);
    info.append(reinterpret_cast<const char*>(digest.GetData()), digest.GetSize());
    EVP_PKEY* key = LoadKey("leafA");
    ASSERT_NE(nullptr, key);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_EQ(1, EVP_PKEY_sign_init(ctx));
    ASSERT_GT(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 0);
    std::vector<unsigned char> sig(512);
    size_t sigLen = sig.size();
    ASSERT_EQ(1, EVP_PKEY_sign(ctx, sig.data(), &sigLen,
                               reinterpret_cast<const unsigned char*>(info.data()), info.size()));
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);

    std::string crafted = der;
    CmsDerView view;
    ASSERT_TRUE(
        ReadCmsDerView(reinterpret_cast<const unsigned char*>(der.data()), der.size(), view));
    const CmsTlv& value = view.signers.at(0).signature;
    ASSERT_EQ(sigLen + 4, value.length);  // 04 82 01 00 + 256 octets
    crafted.replace(value.offset + 4, sigLen, reinterpret_cast<const char*>(sig.data()), sigLen);

    VerifierCms verifier;
    verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
    const std::string other = "other";
    Decoded right(crafted, &kContent);
    EXPECT_EQ(0, CodeOf([&] { right.cms.Verify(verifier, SignedCms::cptCmsNone); }));
    EXPECT_EQ(0, CodeOf([&] { right.cms.VerifyDigest(verifier, digest, SignedCms::cptCmsNone); }));
    Decoded wrong(crafted, &other);
    EXPECT_EQ(122, CodeOf([&] { wrong.cms.Verify(verifier, SignedCms::cptCmsNone); }));
    EXPECT_EQ(0u, ERR_peek_error());
}

// ---- the certificate step and the flags -------------------------------------

struct ChainFixture
{
    VelcorLib::X509MemoryStore trust;
    VelcorLib::X509MemoryStore extra;
    VelcorLib::X509ChainPolicy policy;
    ChainFixture()
    {
        trust.AddCertificate(Cert("root"));
        extra.AddCertificate(Cert("int"));
        policy.SetTrustStore(&trust);
        policy.SetExtraStore(&extra);
        policy.SetRevocationOption(VelcorLib::X509ChainPolicy::revOptNone);
    }
};

// Verify options 0, 1 and 2 against the flags and the verification data:
// 0 never checks the certificate; 1 finds the issuer among the signature's
// certificates or in the policy's stores (102 when it is nowhere); 2 builds
// the chain and keeps it (102 without a chain policy).
TEST_F(SignedCmsVerifyTest, VerifyOptionsAgainstFlags)
{
    ChainFixture fx;
    How withInt;
    withInt.withInt = true;
    const std::string carriesInt = Sign(withInt);
    const std::string bare = Sign(How());

    struct Row
    {
        const char* name;
        const std::string* der;
        VerifierCms::cptVerifyOption option;
        bool policy;
        int code;
        uint32_t flags;
        bool chain;
    };
    const Row rows[] = {
        {"option 0", &bare, VerifierCms::cptVerifyNone, true, 0, 0x5, false},
        {"option 1, issuer in the signature", &carriesInt, VerifierCms::cptVerifyCertificate, false,
         0, 0x7, false},
        {"option 1, issuer in the policy's store", &bare, VerifierCms::cptVerifyCertificate, true,
         0, 0x7, false},
        {"option 1, issuer nowhere", &bare, VerifierCms::cptVerifyCertificate, false, 102, 0x5,
         false},
        {"option 2", &bare, VerifierCms::cptVerifyWholeChain, true, 0, 0x7, true},
        {"option 2 without chain policy", &bare, VerifierCms::cptVerifyWholeChain, false, 102, 0x5,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Decoded d(*row.der);
        VerifierCms verifier;
        verifier.SetVerifyOption(row.option);
        if (row.policy)
            verifier.SetChainPolicy(&fx.policy);
        EXPECT_EQ(row.code, CodeOf([&] { d.cms.Verify(verifier, SignedCms::cptCmsNone); }));
        EXPECT_EQ(row.flags, d.Signer().GetVerifyInfo());
        EXPECT_EQ(row.chain, d.Signer().GetX509Chain() != nullptr);
        if (row.option != VerifierCms::cptVerifyNone) {
            EXPECT_NE(0, d.Signer().GetVerifyTime());
        }
        // The certificate alone leaves the flags as they were.
        const uint32_t before = d.Signer().GetVerifyInfo();
        EXPECT_EQ(row.code == 0 ? 0 : 102,
                  CodeOf([&] { d.cms.VerifySignerCertificate(verifier); }));
        EXPECT_EQ(before, d.Signer().GetVerifyInfo());
    }
}

// A detached signature verified without content keeps 121, yet the
// certificate step still ran: its flag is set and the chain is kept.
TEST_F(SignedCmsVerifyTest, DetachedWithoutContentStillChecksTheCertificate)
{
    ChainFixture fx;
    How how;
    how.detached = true;
    Decoded d(Sign(how));
    VerifierCms verifier;
    verifier.SetChainPolicy(&fx.policy);
    EXPECT_EQ(121, CodeOf([&] { d.cms.Verify(verifier, SignedCms::cptCmsNone); }));
    EXPECT_EQ(0x2u, d.Signer().GetVerifyInfo());
    ASSERT_NE(nullptr, d.Signer().GetX509Chain());
}

// The first failure outranks the certificate's: a broken value by an
// expired signer throws 140, sets neither flag, and the chain built for the
// failed certificate check is still there.
TEST_F(SignedCmsVerifyTest, FirstFailureOutranksTheCertificateFailure)
{
    ChainFixture fx;
    How how;
    how.signer = "leafExpired";
    Decoded d(FlipSignature(Sign(how)));
    VerifierCms verifier;
    verifier.SetChainPolicy(&fx.policy);
    EXPECT_EQ(140, CodeOf([&] { d.cms.Verify(verifier, SignedCms::cptCmsNone); }));
    EXPECT_EQ(0u, d.Signer().GetVerifyInfo());
    EXPECT_NE(nullptr, d.Signer().GetX509Chain());

    // Intact, the certificate's own failure comes through, with 0x1 kept.
    Decoded intact(Sign(how));
    const int code = CodeOf([&] { intact.cms.Verify(verifier, SignedCms::cptCmsNone); });
    EXPECT_NE(0, code);
    EXPECT_NE(140, code);
    EXPECT_EQ(0x5u, intact.Signer().GetVerifyInfo());
}

// Without the signer's certificate in the signature, the verifier's list
// supplies it; without either, 139.
TEST_F(SignedCmsVerifyTest, SignerCertificateFromTheVerifier)
{
    How how;
    how.noCerts = true;
    const std::string der = Sign(how);
    VerifierCms verifier;
    verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
    Decoded none(der);
    EXPECT_EQ(139, CodeOf([&] { none.cms.Verify(verifier, SignedCms::cptCmsNone); }));

    tarnstd::TarnVector<X509Certificate> list;
    list.Add(Cert("leafEC"));
    list.Add(Cert("leafA"));
    verifier.SetSignerCertificates(list);
    Decoded found(der);
    EXPECT_EQ(0, CodeOf([&] { found.cms.Verify(verifier, SignedCms::cptCmsNone); }));
    EXPECT_EQ(0x5u, found.Signer().GetVerifyInfo());
}

// A signature time-stamp level asked of a signer without stamps is a kept
// failure (169): the signature is still verified and its flags set. Its
// own level (type 0) passes.
TEST_F(SignedCmsVerifyTest, TimeStampLevelAboveTheSignersGives169)
{
    Decoded d(Sign(How()));
    VerifierCms verifier;
    verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
    EXPECT_EQ(169, CodeOf([&] { d.cms.Verify(verifier, SignedCms::cptCmsTimeStamped); }));
    EXPECT_EQ(0x5u, d.Signer().GetVerifyInfo());
    EXPECT_EQ(nullptr, d.Signer().GetSignatureTimeStampVerificationData());
    EXPECT_EQ(0, CodeOf([&] { d.cms.Verify(verifier, SignedCms::cptCmsNone); }));
}

// A signer with a signature time stamp: type 1 leaves the stamp alone and
// makes no time-stamp record; type 0 (its own type) tries the stamp, whose
// imprint is not the hash of the signature value: 136, the signature's own
// flags kept, 0x8 clear, and the record holds the stamp that was tried.
// (The token verifier needs a chain policy, even for option 0.)
TEST_F(SignedCmsVerifyTest, SignatureTimeStampTriedOnlyWhenAsked)
{
    How how;
    how.timeStamp = true;
    Decoded d(Sign(how));
    ASSERT_EQ(SignedCms::cptCmsTimeStamped, d.Signer().GetCadesType());
    VerifierCms verifier;
    verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
    VelcorLib::X509ChainPolicy policy;
    verifier.SetChainPolicy(&policy);

    EXPECT_EQ(0, CodeOf([&] { d.cms.Verify(verifier, SignedCms::cptCmsSigned); }));
    EXPECT_EQ(0x5u, d.Signer().GetVerifyInfo());
    EXPECT_EQ(nullptr, d.Signer().GetSignatureTimeStampVerificationData());

    int code = 0;
    try {
        d.cms.Verify(verifier, SignedCms::cptCmsNone);
    } catch (const VelcorLib::TimeStampException& e) {
        code = e.GetErrorNumber();
    }
    EXPECT_EQ(136, code);
    EXPECT_EQ(0x5u, d.Signer().GetVerifyInfo());
    ASSERT_NE(nullptr, d.Signer().GetSignatureTimeStampVerificationData());
    EXPECT_NE(nullptr, d.Signer().GetTimeStamp());
    EXPECT_EQ(0u, ERR_peek_error());
}

// Nothing held: 115; every form.
TEST_F(SignedCmsVerifyTest, NothingHeldGives115)
{
    SignedCms empty;
    VerifierCms verifier;
    EXPECT_EQ(115, CodeOf([&] { empty.Verify(verifier, SignedCms::cptCmsNone); }));
    EXPECT_EQ(115, CodeOf([&] {
                  empty.VerifyDigest(verifier, Digest(kContent), SignedCms::cptCmsNone);
              }));
    EXPECT_EQ(115, CodeOf([&] { empty.VerifySignerCertificate(verifier); }));
}

}  // namespace
