// The CMS signing engine against the test PKI, with `openssl cms -verify`
// as the oracle: new signatures over content and over a digest, co-signing
// of OpenSSL's signatures, and the failures that must leave the held
// signature as it was.
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/SignedCms.h>
#include <velcor/SignerCms.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509MemoryStore.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "cms_test_util.h"
#include "common/tools.h"
#include "java/bc_check.h"
#include "pki/TestPki.h"
#include "platform/kernel/kernel.h"
#include "velcor_start.h"

namespace {

using cmstest::ToBytes;

using tarntest::RunTool;
using tarntest::TestPki;
using tarntest::WriteTempFile;
using VelcorLib::CryptException;
using VelcorLib::CryptHash;
using VelcorLib::CryptKey;
using VelcorLib::SignedCms;
using VelcorLib::SignerCms;
using VelcorLib::X509Certificate;
using VelcorLib::X509MemoryStore;
using Bytes = tarnstd::TarnArray<unsigned char>;

// The tests that need content which no longer matches append one character to this text, so its
// digest changes while the rest of the setup stays the same.
const char kContent[] = "content that is signed, twice over";

// Built from pointer and length, so zero bytes inside DER or a raw digest survive the trip into a
// string that gtest can compare.
std::string ToString(const Bytes& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

// Gives the error number of a CryptException and 0 when `f` returns normally, so 0 stands for
// success in the expectations. An exception of another type is not caught here and fails the test.
int CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CryptException& e) {
        return e.GetErrorNumber();
    }
    return 0;
}

// A role's certificate with its private key (`key`, when the role shares
// another role's key) attached.
X509Certificate WithKey(const std::string& role, const std::string& keyRole = "")
{
    const TestPki& pki = TestPki::ForThisRun();
    X509Certificate cert(pki.Text(role + ".cert.pem").c_str());
    // The certificate and the key are separate files: WithKey("leafExpired", "leafvar") reads
    // leafExpired.cert.pem and keys/leafvar.key.pem, while WithKey("leafA") uses the one role for
    // both.
    const std::string pem =
        tarntest::ReadFile(pki.Dir() + "/keys/" + (keyRole.empty() ? role : keyRole) + ".key.pem");
    // The BIO reads `pem` in place without copying it, so the string has to live until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // gtest's ASSERT macros need a function that returns void, so a key that does not load is
    // recorded here and the helper carries on.
    EXPECT_NE(nullptr, key) << role;
    CryptKey* wrapped = CryptKey::CreateKey(key);
    // The wrapper and the EVP_PKEY reference are both released below, while callers sign with the
    // returned certificate later. The certificate therefore has to keep hold of the key by itself
    // after this call.
    cert.SetPrivateKey(wrapped);
    delete wrapped;
    EVP_PKEY_free(key);
    EXPECT_EQ(1, cert.HasPrivateKey()) << role;
    return cert;
}

// The certificate without a private key: it fills the stores and the expected certificate sets,
// and serves as the signer that must be refused for having no key.
X509Certificate Plain(const std::string& role)
{
    return X509Certificate(TestPki::ForThisRun().Text(role + ".cert.pem").c_str());
}

// `openssl cms -verify` over `der` with the PKI's root and int as trust
// (its -certfile only finds signers, it does not help build chains) and
// the signing leaves to find signers by (a signature may carry no
// certificate at all); a failure fails the test through RunTool.
void OpenSslVerifies(const Bytes& der, const std::string& content, bool detached,
                     const std::string& what)
{
    const TestPki& pki = TestPki::ForThisRun();
    // A function-local static: the file is written on the first call and its path is reused by
    // later ones, as is the case for `leaves`.
    static const std::string trust =
        WriteTempFile("sign.trust", pki.Text("root.cert.pem") + pki.Text("int.cert.pem"));
    static const std::string leaves =
        WriteTempFile("sign.leaves", pki.Text("leafA.cert.pem") + pki.Text("leafEC.cert.pem") +
                                         pki.Text("leafPSSKey.cert.pem"));
    const std::string sig = WriteTempFile("sign.der", ToString(der));
    // -binary keeps openssl from translating the content to canonical text before digesting it,
    // and -purpose any lifts the S/MIME signing purpose that it would otherwise demand of the
    // signer's certificate.
    std::string cmd = "openssl cms -verify -binary -inform DER -in " + sig + " -CAfile " + trust +
                      " -certfile " + leaves + " -purpose any -out /dev/null";
    // `content` is used only for a detached signature. An embedded one is checked against the
    // content inside `der`, so this call alone does not show that it equals `content`; the matrix
    // test compares GetContent for that.
    if (detached)
        cmd += " -content " + WriteTempFile("sign.content", content);
    SCOPED_TRACE(what);
    RunTool(cmd + " 2>&1");
}

// Signatures collected for one run of BouncyCastle's verifier (a JVM start
// costs seconds), checked at the end of a test.
class BcBatch
{
public:
    void Add(const Bytes& der, const std::string& content, bool detached, const std::string& what)
    {
        // The files are read only when the batch runs, so each entry needs a name of its own:
        // bc-0, bc-1 and so on. The count starts again at 0 in each new BcBatch.
        const std::string name = "bc-" + std::to_string(m_count++);
        std::string line = WriteTempFile(name + ".der", ToString(der));
        // One list line per signature: the path of the DER, followed for a detached one by a tab
        // and the path of its content.
        if (detached)
            line += "\t" + WriteTempFile(name + ".content", content);
        m_list += line + "\n";
        // Maps the signature's path to its description, for the failure message of
        // ExpectAllVerify. Without a tab, find gives npos and substr takes the whole line, which
        // is then just the path.
        m_what += line.substr(0, line.find('\t')) + " = " + what + "\n";
    }
    // Every signer of every signature verifies; `signers` lines say OK.
    void ExpectAllVerify(size_t signers)
    {
        // A missing Java setup fails the test instead of skipping it. The ASSERT leaves only this
        // method, not the calling test, which is why callers make it their last step.
        ASSERT_TRUE(tarntest::BcCheckAvailable()) << "java or BouncyCastle's jars are missing";
        const TestPki& pki = TestPki::ForThisRun();
        const std::string certs =
            WriteTempFile("bc.certs", pki.Text("leafA.cert.pem") + pki.Text("leafEC.cert.pem") +
                                          pki.Text("leafPSSKey.cert.pem"));
        const tarntest::BcRun run =
            tarntest::BcVerifyBatch(WriteTempFile("bc.list", m_list), certs);
        EXPECT_EQ(0, run.status) << run.output << m_what;
        // The exit status alone would not show that a signer had been passed over, so the ": OK"
        // lines are counted too. The caller passes signers, not signatures: two signatures with
        // two signers each must give 4.
        size_t ok = 0;
        for (size_t at = run.output.find(": OK\n"); at != std::string::npos;
             at = run.output.find(": OK\n", at + 1))
            ++ok;
        EXPECT_EQ(signers, ok) << run.output;
    }

private:
    std::string m_list;
    std::string m_what;
    size_t m_count = 0;
};

// What OpenSSL's parser finds in an encoded signature, so that the certificates and attributes are
// not judged by SignedCms's own reading. The attribute fields describe the first signer only.
struct Shape
{
    std::vector<std::string> subjects;  // of the certificate set, sorted
    std::set<int> signedAttrs;          // NIDs; empty without signed attributes
    int attrCount = -1;                 // -1 without signed attributes
    bool detached = false;
};

std::string SubjectOf(X509* x)
{
    char buf[256];
    // The name is cut to fit the buffer, at most 255 characters and the terminator, so subjects
    // that differ only after that would compare equal.
    X509_NAME_oneline(X509_get_subject_name(x), buf, sizeof buf);
    return buf;
}

Shape ShapeOf(const Bytes& der)
{
    Shape s;
    // d2i moves the pointer it is given past what it parsed, hence a separate variable.
    const unsigned char* p = der.GetData();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.GetSize()));
    EXPECT_NE(nullptr, cms);
    if (!cms)
        return s;
    // The get1 call returns a stack the caller owns, with a reference on each certificate, so both
    // are released below. The stack may be null when no certificate is carried; sk_X509_num then
    // gives -1 and the loop does not run.
    STACK_OF(X509)* certs = CMS_get1_certs(cms);
    for (int i = 0; i < sk_X509_num(certs); ++i)
        s.subjects.push_back(SubjectOf(sk_X509_value(certs, i)));
    sk_X509_pop_free(certs, X509_free);
    std::sort(s.subjects.begin(), s.subjects.end());
    // Borrowed from `cms`, like the attributes read from it, so everything needed is copied into
    // `s` before CMS_ContentInfo_free.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    // OpenSSL reports -1 when the signer has no signed attributes at all; the loop is then skipped
    // and signedAttrs stays empty.
    s.attrCount = CMS_signed_get_attr_count(si);
    for (int i = 0; i < s.attrCount; ++i)
        s.signedAttrs.insert(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, i))));
    s.detached = CMS_is_detached(cms) == 1;
    CMS_ContentInfo_free(cms);
    return s;
}

// Sorted just as ShapeOf sorts, so comparing the two vectors ignores stored order but still
// notices a certificate that went in twice, which a set would hide.
std::vector<std::string> Subjects(std::initializer_list<const char*> roles)
{
    std::vector<std::string> out;
    for (const char* role : roles) {
        X509Certificate c = Plain(role);
        out.push_back(SubjectOf(c.GetX509()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Compared as a whole set, so an additional signed attribute fails the test just as a missing one
// does.
const std::set<int> kStandardAttrs = {NID_pkcs9_messageDigest, NID_pkcs9_contentType,
                                      NID_pkcs9_signingTime};

// ---- Sign: the matrix ------------------------------------------------------

TEST(SignedCmsSign, MatrixPassesOpenSslWithTheExpectedCertificatesAndAttributes)
{
    // The trust store has only the root and the extra store only the intermediate, so a chain such
    // as leafA, int, root needs both stores.
    X509MemoryStore trust;
    trust.AddCertificate(Plain("root"));
    X509MemoryStore extra;
    extra.AddCertificate(Plain("int"));
    struct Include
    {
        SignerCms::cptIncludeOption option;
        bool extraCert;                     // the root as the signer's extra certificate
        // "SIGNER" is a placeholder that the loop replaces with the role being tested, so one
        // table serves all three roles.
        std::vector<const char*> expected;  // besides the extra certificate
        bool signerAmongExtra = false;
    };
    // Extra certificates go in whatever the include option is: the second row includes none of the
    // signer's own, yet its expected set becomes just the root.
    const std::vector<Include> includes = {
        {SignerCms::cptIncludeNone, false, {}},
        {SignerCms::cptIncludeNone, true, {}},
        {SignerCms::cptIncludeSignerCert, false, {"SIGNER"}},
        {SignerCms::cptIncludeSignerCert, true, {"SIGNER"}},
        {SignerCms::cptIncludeChainNoRoot, false, {"SIGNER", "int"}},
        {SignerCms::cptIncludeWholeChain, false, {"SIGNER", "int", "root"}},
        // The root twice (chain and extra list), and the signer certificate
        // among the extra ones: each goes in once.
        {SignerCms::cptIncludeWholeChain, true, {"SIGNER", "int", "root"}},
        {SignerCms::cptIncludeSignerCert, true, {"SIGNER"}, true},
    };
    BcBatch bc;
    // Three roles, eight include rows, two attribute options and two detached settings make 96
    // signatures of one signer each, all checked in a single BouncyCastle run.
    size_t signatures = 0;
    for (const char* role : {"leafA", "leafEC", "leafPSSKey"}) {
        const X509Certificate cert = WithKey(role);
        for (const Include& inc : includes) {
            for (int attrs : {0, 1}) {
                for (int detached : {0, 1}) {
                    const std::string what =
                        std::string(role) + " include " + std::to_string(inc.option) +
                        (inc.extraCert ? "+extra" : "") + " attrs " + std::to_string(attrs) +
                        " detached " + std::to_string(detached);
                    SCOPED_TRACE(what);
                    SignerCms signer(cert);
                    signer.SetIncludeOption(inc.option);
                    signer.SetAttributeOption(static_cast<SignerCms::cptAttributeOption>(attrs));
                    signer.SetTrustStore(&trust);
                    signer.SetExtraStore(&extra);
                    std::vector<const char*> roles;
                    for (const char* r : inc.expected)
                        roles.push_back(std::string(r) == "SIGNER" ? role : r);
                    if (inc.extraCert) {
                        tarnstd::TarnVector<X509Certificate> extras;
                        extras.Add(Plain("root"));
                        if (inc.signerAmongExtra)
                            extras.Add(Plain(role));
                        signer.SetCertificates(extras);
                        // The root is expected once even if the chain brings it too: the
                        // whole-chain row keeps its three entries, while a signer-only row grows
                        // from one to two.
                        if (std::find_if(roles.begin(), roles.end(), [](const char* r) {
                                return std::string(r) == "root";
                            }) == roles.end())
                            roles.push_back("root");
                    }
                    SignedCms cms(ToBytes(kContent));
                    ASSERT_EQ(0,
                              CodeOf([&] { cms.Sign(signer, SignedCms::cptCmsSigned, detached); }));

                    const Bytes der = cms.Encode();
                    OpenSslVerifies(der, kContent, detached != 0, what);
                    bc.Add(der, kContent, detached != 0, what);
                    ++signatures;
                    Shape shape = ShapeOf(der);
                    std::vector<std::string> expected;
                    for (const char* r : roles)
                        expected.push_back(SubjectOf(Plain(r).GetX509()));
                    std::sort(expected.begin(), expected.end());
                    EXPECT_EQ(expected, shape.subjects);
                    if (attrs)
                        EXPECT_EQ(kStandardAttrs, shape.signedAttrs);
                    else
                        EXPECT_EQ(-1, shape.attrCount);
                    EXPECT_EQ(detached != 0, shape.detached);
                    EXPECT_EQ(detached, cms.IsDetached());
                    ASSERT_EQ(1u, cms.GetSignerInfoCount());
                    EXPECT_EQ(SignedCms::cptCmsSigned, cms.GetSignerInfo(0)->GetCadesType());
                    // Holds for detached signatures too: the object keeps the content it signed
                    // although the encoding leaves it out.
                    EXPECT_EQ(kContent, ToString(cms.GetContent()));
                    // A PSS key signs PSS, and says so.
                    EXPECT_EQ(std::string(role) == "leafPSSKey" ? NID_rsassaPss
                              : std::string(role) == "leafA"    ? NID_rsaEncryption
                                                                : NID_ecdsa_with_SHA256,
                              cms.GetSignerInfo(0)->GetSignatureAlgorithmNID());
                }
            }
        }
    }
    bc.ExpectAllVerify(signatures);
}

TEST(SignedCmsSign, TheSignerDigestSettingNamesTheDigest)
{
    // With cptHashNone the signer names no digest, and the engine is expected to fall back to
    // SHA-256.
    for (auto [hash, nid] : {std::pair{CryptHash::cptHashSHA1, NID_sha1},
                             std::pair{CryptHash::cptHashSHA384, NID_sha384},
                             std::pair{CryptHash::cptHashSHA512, NID_sha512},
                             std::pair{CryptHash::cptHashNone, NID_sha256}}) {
        SignerCms signer(WithKey("leafA"));
        signer.SetHashAlgorithm(hash);
        signer.SetAttributeOption(SignerCms::cptAttributesStandard);
        SignedCms cms(ToBytes(kContent));
        cms.Sign(signer, SignedCms::cptCmsSigned, 0);
        EXPECT_EQ(nid, cms.GetSignerInfo(0)->GetHashAlgorithmNID()) << hash;
        OpenSslVerifies(cms.Encode(), kContent, false, "hash " + std::to_string(hash));
    }
}

// ---- SignDigest ------------------------------------------------------------

TEST(SignedCmsSign, SignDigestOverOpenSslsDigestVerifiesWithTheContent)
{
    const std::string dataFile = WriteTempFile("digest.content", kContent);
    // -binary prints the raw digest, 32 bytes for SHA-256, where the default output would be
    // hexadecimal text. The size check below catches a wrong form before it is signed.
    const std::string digest = RunTool("openssl dgst -sha256 -binary " + dataFile);
    ASSERT_EQ(32u, digest.size());
    BcBatch bc;
    size_t signatures = 0;
    for (const char* role : {"leafA", "leafEC", "leafPSSKey"}) {
        for (int attrs : {0, 1}) {
            SignerCms signer(WithKey(role));
            signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
            signer.SetAttributeOption(static_cast<SignerCms::cptAttributeOption>(attrs));
            SignedCms cms;
            // The object never sees the content, only its digest, so the result has to be
            // detached, and the verifiers get the content separately. The signer sets no hash
            // algorithm, and the 32 bytes fit the SHA-256 default.
            cms.SignDigest(signer, SignedCms::cptCmsSigned, ToBytes(digest));
            const std::string what = std::string(role) + " attrs " + std::to_string(attrs);
            OpenSslVerifies(cms.Encode(), kContent, true, what);
            bc.Add(cms.Encode(), kContent, true, what);
            ++signatures;
            EXPECT_EQ(1, cms.IsDetached()) << what;
            // With signed attributes the digest is stored as the message digest attribute and can
            // be read back. Without them the signature covers the content's digest directly and no
            // such attribute exists to compare.
            if (attrs) {
                EXPECT_EQ(digest, ToString(cms.GetSignerInfo(0)->GetHashValue())) << what;
            }
        }
    }
    bc.ExpectAllVerify(signatures);
}

// ---- Failures leave the held signature as it was ---------------------------

TEST(SignedCmsSign, FailuresGiveTheirCodeAndKeepThePreviousSignature)
{
    X509MemoryStore trust;
    trust.AddCertificate(Plain("root"));
    const X509Certificate good = WithKey("leafA");
    const X509Certificate other = WithKey("leafEC");

    struct Row
    {
        const char* name;
        int code;
        // Runs on an object that already holds a good signature by leafA with kContent embedded,
        // and must throw the code given in the row.
        std::function<void(SignedCms&)> act;
    };
    const std::vector<Row> rows = {
        {"empty content", 121,
         [&](SignedCms& c) {
             c.SetContent(Bytes());
             c.Sign(SignerCms(good), SignedCms::cptCmsSigned, 0);
         }},
        {"no certificate", 105,
         [&](SignedCms& c) { c.Sign(SignerCms(), SignedCms::cptCmsSigned, 1); }},
        {"certificate without key", 106,
         [&](SignedCms& c) { c.Sign(SignerCms(Plain("leafA")), SignedCms::cptCmsSigned, 0); }},
        {"expired certificate", 118,
         [&](SignedCms& c) {
             // The certificate comes with a key, so the refusal is for its dates and not for a
             // missing key, which has its own code, 106.
             c.Sign(SignerCms(WithKey("leafExpired", "leafvar")), SignedCms::cptCmsSigned, 0);
         }},
        {"chain without trust store", 102,
         [&](SignedCms& c) {
             SignerCms s(good);
             s.SetIncludeOption(SignerCms::cptIncludeChainNoRoot);
             c.Sign(s, SignedCms::cptCmsSigned, 0);
         }},
        {"empty digest", 102,
         [&](SignedCms& c) { c.SignDigest(SignerCms(good), SignedCms::cptCmsSigned, Bytes()); }},
        {"SHA-1 sized digest for SHA-256", 136,
         [&](SignedCms& c) {
             // Twenty bytes are the length of a SHA-1 digest, while this signer names no hash and
             // so expects the 32 bytes of SHA-256.
             c.SignDigest(SignerCms(good), SignedCms::cptCmsSigned, ToBytes(std::string(20, 'x')));
         }},
        {"co-sign with other embedded content", 125,
         [&](SignedCms& c) {
             // A reason some earlier call left behind must not name this
             // failure.
             tarnwin::SetLastError(0x8010006E);
             // SetContent changes the content held beside the signature, not the one embedded in
             // it. The two now differ by one character and CoSign has to refuse; the detached
             // counterpart of this case gives 122.
             c.SetContent(ToBytes(std::string(kContent) + "!"));
             c.CoSign(SignerCms(other));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh object for each row, so content replaced by one row cannot affect the next.
        SignedCms cms(ToBytes(kContent));
        SignerCms first(good);
        first.SetAttributeOption(SignerCms::cptAttributesStandard);
        cms.Sign(first, SignedCms::cptCmsSigned, 0);
        const Bytes before = cms.Encode();
        EXPECT_EQ(row.code, CodeOf([&] { row.act(cms); }));
        EXPECT_EQ(ToString(before), ToString(cms.Encode()));
        // The signer list is checked apart from the bytes, since a failed call could leave the
        // encoding alone and still change the parsed signers.
        EXPECT_EQ(1u, cms.GetSignerInfoCount());
    }
    // Nothing held yet.
    SignedCms empty(ToBytes(kContent));
    // Content alone is not enough to co-sign: without a held signature the call gives 115, and
    // Encode then returns an empty array instead of throwing.
    EXPECT_EQ(115, CodeOf([&] { empty.CoSign(SignerCms(good)); }));
    EXPECT_EQ(0u, empty.Encode().GetSize());
}

// ---- CoSign ----------------------------------------------------------------

// A signature by `openssl cms -sign` over kContent with leafA, as DER.
Bytes OpenSslSignature(bool detached)
{
    const TestPki& pki = TestPki::ForThisRun();
    const std::string data = WriteTempFile("cosign.content", kContent);
    std::string cmd = "openssl cms -sign -binary -nosmimecap -md sha256 -outform DER -in " + data +
                      " -signer " + pki.Path("leafA.cert.pem") + " -inkey " + pki.Dir() +
                      "/keys/leafA.key.pem";
    // openssl cms -sign leaves the content out by default, so it is the embedded form that needs a
    // switch.
    if (!detached)
        cmd += " -nodetach";
    return ToBytes(RunTool(cmd));
}

TEST(SignedCmsSign, CoSignOfAnOpenSslSignatureKeepsItsSignerAndAddsOneThatVerifies)
{
    BcBatch bc;
    for (bool detached : {false, true}) {
        SCOPED_TRACE(detached ? "detached" : "embedded");
        const Bytes original = OpenSslSignature(detached);
        // A detached signature brings no content of its own, so the content set here is what
        // CoSign digests in that round.
        SignedCms cms(ToBytes(kContent));
        cms.Decode(original);
        SignerCms signer(WithKey("leafEC"));
        signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
        signer.SetAttributeOption(SignerCms::cptAttributesStandard);
        // Differs from the SHA-256 of OpenSSL's signer on purpose, so the co-signed message has to
        // list two digest algorithms.
        signer.SetHashAlgorithm(CryptHash::cptHashSHA384);
        cms.CoSign(signer);

        const Bytes der = cms.Encode();
        ASSERT_EQ(2u, cms.GetSignerInfoCount());
        // CoSign takes no detached argument; the result stays in the form of the signature it was
        // added to.
        EXPECT_EQ(detached ? 1 : 0, cms.IsDetached());
        // The first SignerInfo keeps its bytes: it is found verbatim.
        const std::string oldSigner = ToString(cms.GetSignerInfo(0)->GetSignatureValue());
        const std::string before = ToString(original);
        const std::string after = ToString(der);
        EXPECT_NE(std::string::npos, after.find(oldSigner));
        EXPECT_EQ(Subjects({"leafA", "leafEC"}), ShapeOf(der).subjects);
        // Both signers pass, each on its own.
        OpenSslVerifies(der, kContent, detached, "both signers");
        bc.Add(der, kContent, detached, detached ? "co-signed detached" : "co-signed embedded");
        // The new digest algorithm joined the set: OpenSSL checks each
        // signer's digest against the content, which needs SHA-384 there.
        EXPECT_EQ(NID_sha384, cms.GetSignerInfo(1)->GetHashAlgorithmNID());
        EXPECT_LT(before.size(), after.size());
    }
    bc.ExpectAllVerify(4);
}

TEST(SignedCmsSign, CoSignOfDetachedDataWithOtherContentGives122AndChangesNothing)
{
    SignedCms cms;
    cms.Decode(OpenSslSignature(true));
    // The extra character gives a digest other than the one OpenSSL's signer recorded, which is
    // all there is to compare with when the signature carries no content.
    cms.SetContent(ToBytes(std::string(kContent) + "."));
    const Bytes before = cms.Encode();
    SignerCms signer(WithKey("leafEC"));
    EXPECT_EQ(122, CodeOf([&] { cms.CoSign(signer); }));
    EXPECT_EQ(ToString(before), ToString(cms.Encode()));
    EXPECT_EQ(1u, cms.GetSignerInfoCount());
}

TEST(SignedCmsSign, CoSignAddsMissingCertificatesOnce)
{
    X509MemoryStore trust;
    trust.AddCertificate(Plain("root"));
    X509MemoryStore extra;
    extra.AddCertificate(Plain("int"));
    SignedCms cms(ToBytes(kContent));
    SignerCms first(WithKey("leafA"));
    first.SetIncludeOption(SignerCms::cptIncludeWholeChain);
    first.SetTrustStore(&trust);
    first.SetExtraStore(&extra);
    // Signed as detached, yet the object still holds the content, so the later CoSign can digest
    // it without another SetContent.
    cms.Sign(first, SignedCms::cptCmsSigned, 1);
    EXPECT_EQ(Subjects({"leafA", "int", "root"}), ShapeOf(cms.Encode()).subjects);

    SignerCms second(WithKey("leafEC"));
    second.SetIncludeOption(SignerCms::cptIncludeWholeChain);
    second.SetTrustStore(&trust);
    second.SetExtraStore(&extra);
    second.SetAttributeOption(SignerCms::cptAttributesStandard);
    cms.CoSign(second);
    // Both chains contain int and root, so three certificates from each signer must merge into
    // four, not six.
    EXPECT_EQ(Subjects({"leafA", "leafEC", "int", "root"}), ShapeOf(cms.Encode()).subjects);
    EXPECT_EQ(2u, cms.GetSignerInfoCount());
    OpenSslVerifies(cms.Encode(), kContent, true, "co-signed");
}

}  // namespace
