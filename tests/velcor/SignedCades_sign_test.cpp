// CAdES signing against the test PKI, with `openssl cms -verify -cades`
// and BouncyCastle as oracles: the signing matrix (type x policy x mime
// type x form x attribute option), co-signing of OpenSSL's CAdES, the
// refusals that must leave the held signature as it was, and the size
// estimate against what was really made.
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/SignaturePolicy.h>
#include <velcor/SignedCades.h>
#include <velcor/SignerCades.h>
#include <velcor/VerifierCades.h>
#include <velcor/X509Certificate.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "cms_test_util.h"
#include "common/tools.h"
#include "java/bc_check.h"
#include "pki/TestPki.h"
#include "spv_test_util.h"
#include "velcor_start.h"

namespace {

using cmstest::Failure;
using cmstest::FailureOf;
using cmstest::ToBytes;

using tarntest::RunTool;
using tarntest::TestPki;
using tarntest::WriteTempFile;
using VelcorLib::CryptException;
using VelcorLib::CryptHash;
using VelcorLib::CryptKey;
using VelcorLib::SignedCades;
using VelcorLib::SignerCades;
using VelcorLib::SignerCms;
using VelcorLib::VerifierCades;
using VelcorLib::X509Certificate;
using Bytes = tarnstd::TarnArray<unsigned char>;

// The same constant is signed and written out as the external content for the detached checks; if
// the two differed by one byte, the message digest would not match and the detached rows would
// fail.
const char kContent[] = "CAdES content, signed in every shape";

// The length is passed explicitly because DER contains zero bytes, which a conversion from a plain
// char pointer would take as the end.
std::string ToString(const Bytes& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

// Joins a test PKI certificate with its private key. Both local handles, the wrapper and the
// EVP_PKEY, are released before the return while callers go on to sign with the result, so the
// certificate has to hold the key in its own right after SetPrivateKey.
X509Certificate WithKey(const std::string& role)
{
    const TestPki& pki = TestPki::ForThisRun();
    X509Certificate cert(pki.Text(role + ".cert.pem").c_str());
    const std::string pem = tarntest::ReadFile(pki.Dir() + "/keys/" + role + ".key.pem");
    // The BIO reads straight from pem without copying it, so pem must stay alive and unchanged
    // until BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // An ASSERT cannot be used in a function that returns a value, so a key that fails to load is
    // recorded here under its role name and the function carries on.
    EXPECT_NE(nullptr, key) << role;
    CryptKey* wrapped = CryptKey::CreateKey(key);
    cert.SetPrivateKey(wrapped);
    delete wrapped;
    EVP_PKEY_free(key);
    return cert;
}

// `openssl cms -verify -cades`: the ESS identifier is checked against the
// signer certificate as well as the signature.
void OpenSslVerifiesCades(const Bytes& der, bool detached, const std::string& what)
{
    const TestPki& pki = TestPki::ForThisRun();
    // Static, so the trust file is written on the first call and its path reused by the later
    // ones. It holds the root and both intermediates, enough for chains of the leaves under either
    // intermediate.
    static const std::string trust =
        WriteTempFile("cades.trust", pki.Text("root.cert.pem") + pki.Text("int.cert.pem") +
                                         pki.Text("intPolicy.cert.pem"));
    // No certificate file is passed for the signer, so the signature must carry its own signer
    // certificate. The signers made in these tests therefore set cptIncludeSignerCert.
    std::string cmd = "openssl cms -verify -cades -binary -inform DER -in " +
                      WriteTempFile("cades.der", ToString(der)) + " -CAfile " + trust +
                      " -purpose any -out /dev/null";
    // A detached signature holds no content, so the tool needs the original bytes to recompute the
    // message digest.
    if (detached)
        cmd += " -content " + WriteTempFile("cades.content", kContent);
    // The trace stays active to the end of the function, so a test failure recorded inside RunTool
    // names the matrix row it came from.
    SCOPED_TRACE(what);
    RunTool(cmd + " 2>&1");
}

// The dotted OIDs of the first signer's signed attributes.
std::set<std::string> SignedAttributeOids(const Bytes& der, size_t signer = 0)
{
    // Holds each OID once, so count() on the result tells whether an attribute is present, not how
    // often. A DER that does not parse, or a signer index past the last one, gives an empty set.
    std::set<std::string> out;
    // d2i advances the pointer it is given, so it gets a local copy and not the array's own.
    const unsigned char* p = der.GetData();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.GetSize()));
    EXPECT_NE(nullptr, cms);
    if (!cms)
        return out;
    CMS_SignerInfo* si =
        sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), static_cast<int>(signer));
    for (int i = 0; si && i < CMS_signed_get_attr_count(si); ++i) {
        char text[128];
        // The final 1 asks for the numeric form even for OIDs OpenSSL knows by name; the constants
        // below are dotted and would not match a name.
        OBJ_obj2txt(text, sizeof text, X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, i)), 1);
        out.insert(text);
    }
    // The signer and its attributes are borrowed from cms, so freeing cms releases them too;
    // nothing read from them may be used after this except the copied text.
    CMS_ContentInfo_free(cms);
    return out;
}

// The two ESS signing-certificate attributes: version 1 identifies the certificate by a SHA-1
// hash, version 2 can name its hash algorithm. Tests tell them apart by these OIDs.
const char kEssV1[] = "1.2.840.113549.1.9.16.2.12";
const char kEssV2[] = "1.2.840.113549.1.9.16.2.47";
const char kPolicyId[] = "1.2.840.113549.1.9.16.2.15";
const char kMimeType[] = "0.4.0.1733.2.1";
const char kSigningTime[] = "1.2.840.113549.1.9.5";
const char kMessageDigest[] = "1.2.840.113549.1.9.4";

// Gathers signatures during a test and checks them with BouncyCastle in one run at the end. Call
// Add for every signature first, then ExpectAllVerify once with the total number of signers.
class BcBatch
{
public:
    void Add(const Bytes& der, bool detached, const std::string& what)
    {
        // The counter gives each signature its own file names, because the files are not read
        // until ExpectAllVerify, after later calls to Add.
        const std::string name = "cades-bc-" + std::to_string(m_count++);
        std::string line = WriteTempFile(name + ".der", ToString(der));
        // A list line is the signature's path, followed for a detached one by a tab and the
        // content's path.
        if (detached)
            line += "\t" + WriteTempFile(name + ".content", kContent);
        m_list += line + "\n";
        // Pairs the signature's path with its row description, so a failing path in the tool's
        // output can be traced to its row. Without a tab, find gives npos and substr takes the
        // whole line, which is then just the path.
        m_what += line.substr(0, line.find('\t')) + " = " + what + "\n";
    }
    // The argument counts signers, not documents: 60 for the matrix with one signer per signature,
    // but 2 for the single co-signed file.
    void ExpectAllVerify(size_t signers)
    {
        // A missing Java or BouncyCastle fails the test and does not skip it. The ASSERT leaves
        // just this method, so the caller continues after it.
        ASSERT_TRUE(tarntest::BcCheckAvailable()) << "java or BouncyCastle's jars are missing";
        const TestPki& pki = TestPki::ForThisRun();
        const std::string certs = WriteTempFile("cades-bc.certs", pki.Text("leafA.cert.pem") +
                                                                      pki.Text("leafEC.cert.pem"));
        const tarntest::BcRun run =
            tarntest::BcVerifyBatch(WriteTempFile("cades-bc.list", m_list), certs);
        EXPECT_EQ(0, run.status) << run.output << m_what;
        // The exit status alone would not show a signer that was passed over, so the OK lines are
        // counted as well and must equal the expected number.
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

// Option 0: the signature, content type and ESS checks without a chain.
VerifierCades SignatureOnly()
{
    VerifierCades verifier;
    verifier.SetVerifyOption(VerifierCades::cptVerifyNone);
    return verifier;
}

// Digest is detached as well: the container has the content's hash and no content. The matrix
// therefore treats everything but Embedded as detached.
enum class Form
{
    Embedded,
    Detached,
    Digest,
};

// Returns the raw 32 bytes that SignDigest takes. The hash must be the one set on the signer; a
// digest of another length is refused with 136, as the refusal test shows.
Bytes Sha256(const std::string& s)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
    return Bytes(md, n);
}

// Types 0-2 x policy set or not x mime type set or not x embedded,
// detached or over a digest x attribute option 0 or 1. Every signature
// made passes both oracles and our own verification, carries exactly the
// attributes its row asks for, parses back to its type and fits its
// estimate; EPES without a policy is refused with 153.
TEST(SignedCadesSign, MatrixPassesBothOraclesAndCarriesItsAttributes)
{
    tarntest::StartVelcorForTests();
    // The document is owned here and handed to the signers as a plain pointer, so it has to
    // outlive the loops.
    const auto policy = spvtest::Document("good");
    BcBatch bc;
    size_t made = 0;
    for (int type = 0; type <= 2; ++type)
        for (bool withPolicy : {false, true})
            for (bool withMime : {false, true})
                for (Form form : {Form::Embedded, Form::Detached, Form::Digest})
                    for (int attributes : {0, 1}) {
                        const std::string what = "type " + std::to_string(type) +
                                                 (withPolicy ? " policy" : "") +
                                                 (withMime ? " mime" : "") + " form " +
                                                 std::to_string(static_cast<int>(form)) +
                                                 " attributes " + std::to_string(attributes);
                        SCOPED_TRACE(what);
                        SignerCades signer(WithKey("leafA"));
                        signer.SetHashAlgorithm(CryptHash::cptHashSHA256);
                        signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
                        signer.SetAttributeOption(
                            static_cast<SignerCms::cptAttributeOption>(attributes));
                        if (withPolicy)
                            signer.SetSignaturePolicy(policy.get());
                        if (withMime)
                            signer.SetMimeType(u"text/plain");
                        const auto cadesType = static_cast<SignedCades::cptCadesType>(type);
                        const bool detached = form != Form::Embedded;
                        SignedCades cms(ToBytes(kContent));
                        // Wrapped in a lambda so that FailureOf can catch the outcome of either
                        // call; both the refused and the accepted rows go through it, with code 0
                        // meaning no exception.
                        auto sign = [&] {
                            if (form == Form::Digest)
                                cms.SignDigest(signer, cadesType, Sha256(kContent));
                            else
                                cms.Sign(signer, cadesType, detached ? 1 : 0);
                        };
                        // EPES is defined by its policy, so without one the call must fail and
                        // leave the container empty. These rows skip the checks below and are not
                        // counted in made.
                        if (type == 2 && !withPolicy) {
                            EXPECT_EQ(153, FailureOf(sign).code);
                            EXPECT_EQ(0u, cms.Encode().GetSize());
                            continue;
                        }
                        ASSERT_EQ(0, FailureOf(sign).code);
                        const Bytes der = cms.Encode();
                        ++made;
                        OpenSslVerifiesCades(der, detached, what);
                        bc.Add(der, detached, what);

                        // Type 0 takes up the policy when one is set, type 1 leaves it out even
                        // when the signer has one, and type 2 requires it. So type 0 with a policy
                        // must read back as EPES, and type 1 with the same signer as BES.
                        const bool policyAdded = withPolicy && type != 1;
                        const std::set<std::string> oids = SignedAttributeOids(der);
                        // The signer hashes with SHA-256, so the version 2 attribute is expected
                        // and version 1 must be absent.
                        EXPECT_EQ(1u, oids.count(kEssV2));
                        EXPECT_EQ(0u, oids.count(kEssV1));
                        EXPECT_EQ(policyAdded ? 1u : 0u, oids.count(kPolicyId));
                        EXPECT_EQ(withMime ? 1u : 0u, oids.count(kMimeType));
                        EXPECT_EQ(attributes ? 1u : 0u, oids.count(kSigningTime));
                        EXPECT_EQ(1u, oids.count(kMessageDigest));

                        // A separate object checks what can be recovered from the bytes alone,
                        // with nothing carried over from signing. A detached signature needs its
                        // content given to it before Verify can compare the message digest.
                        SignedCades back;
                        if (detached)
                            back.SetContent(ToBytes(kContent));
                        back.Decode(der);
                        ASSERT_EQ(1u, back.GetSignerInfoCount());
                        const SignedCades::SignerInfo* s = back.GetSignerInfo(0);
                        EXPECT_EQ(policyAdded ? SignedCades::cptCadesEPES
                                              : SignedCades::cptCadesBES,
                                  s->GetCadesType());
                        EXPECT_EQ(withMime, s->GetMimeType() != nullptr);
                        EXPECT_EQ(policyAdded, s->GetSignaturePolicy() != nullptr);
                        if (policyAdded) {
                            // The signature names the document by its own hash.
                            const Bytes& stated = s->GetSignaturePolicy()->GetHashValue();
                            // The policy hash is recomputed with SHA-256, the algorithm the signer
                            // was given, and must equal the one stored in the signature.
                            EXPECT_EQ(ToString(policy->ComputePolicyHash(NID_sha256)),
                                      ToString(stated));
                        }
                        VerifierCades verifier = SignatureOnly();
                        // cptCadesNone asks for no particular level, so BES and EPES rows can
                        // share this call.
                        const Failure verified =
                            FailureOf([&] { back.Verify(verifier, SignedCades::cptCadesNone); });
                        EXPECT_EQ(0, verified.code) << verified.message;
                        EXPECT_EQ(0x15u, back.GetSignerInfo(0)->GetVerifyInfo());

                        // Compared with the size of the signature just made by the same signer,
                        // type and form. The estimate may be too large but not too small, since
                        // space reserved by it must hold the signature.
                        const unsigned long estimate =
                            cms.EstimateSize(signer, cadesType, detached);
                        EXPECT_GE(estimate, der.GetSize());
                        // Keeps the estimate from being uselessly large, checked for plain BES
                        // with the standard attributes: a signature of 2000 bytes must be
                        // estimated between 2000 and 2512.
                        if (type == 1 && attributes == 1) {
                            EXPECT_LE(estimate, der.GetSize() + 512);
                        }
                    }
    // 3 types x 2 policy x 2 mime x 3 forms x 2 attribute options make 72 rows; type 2 without a
    // policy drops 2 x 3 x 2 = 12, leaving 60. The count catches rows that were silently skipped.
    EXPECT_EQ(60u, made);
    bc.ExpectAllVerify(made);
}

// SHA-1 signers carry the version 1 attribute (RFC 2634), an EC signer
// version 2; both pass OpenSSL's ESS check.
TEST(SignedCadesSign, EssVersionFollowsTheDigest)
{
    tarntest::StartVelcorForTests();
    struct Row
    {
        const char* role;
        CryptHash::cptHashAlgorithm hash;
        const char* ess;
    };
    // SHA-1 is the one hash that selects version 1. The RSA or EC role does not matter to the
    // choice, so SHA-512 with leafA and SHA-256 with leafEC both expect version 2.
    const Row rows[] = {
        {"leafA", CryptHash::cptHashSHA1, kEssV1},
        {"leafA", CryptHash::cptHashSHA512, kEssV2},
        {"leafEC", CryptHash::cptHashSHA256, kEssV2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.role) + " " + row.ess);
        SignerCades signer(WithKey(row.role));
        signer.SetHashAlgorithm(row.hash);
        signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
        signer.SetAttributeOption(SignerCms::cptAttributesStandard);
        SignedCades cms(ToBytes(kContent));
        cms.Sign(signer, SignedCades::cptCadesBES, 0);
        const std::set<std::string> oids = SignedAttributeOids(cms.Encode());
        EXPECT_EQ(1u, oids.count(row.ess));
        EXPECT_EQ(4u, oids.size());  // with content type, message digest, signing time
        OpenSslVerifiesCades(cms.Encode(), false, row.role);
        VerifierCades verifier = SignatureOnly();
        // Verifies on the object that signed, without decoding again, so the signer list it keeps
        // after Sign must be usable as it is.
        cms.Verify(verifier, SignedCades::cptCadesNone);
        EXPECT_EQ(0x15u, cms.GetSignerInfo(0)->GetVerifyInfo());
    }
}

// Refusals change nothing that is held; a failed time stamp keeps the
// finished signature.
TEST(SignedCadesSign, RefusalsLeaveTheHeldSignatureAsItWas)
{
    tarntest::StartVelcorForTests();
    SignerCades good(WithKey("leafA"));
    good.SetHashAlgorithm(CryptHash::cptHashSHA256);
    good.SetIncludeOption(SignerCms::cptIncludeSignerCert);
    SignedCades cms(ToBytes(kContent));
    cms.Sign(good, SignedCades::cptCadesBES, 0);
    // The encoded bytes are the reference for the whole test: each refusal below is compared with
    // them, so even a change that leaves the signer count at 1 is noticed.
    const std::string before = ToString(cms.Encode());

    // A copy of good, which has no policy set; its key and options are fine, so the EPES rows can
    // fail just for the missing policy.
    SignerCades noPolicy(good);
    // Built from the certificate file without SetPrivateKey, so it names a signer but cannot sign.
    SignerCades noKey(X509Certificate(TestPki::ForThisRun().Text("leafA.cert.pem").c_str()));
    struct Row
    {
        const char* name;
        std::function<void()> call;
        int code;
    };
    // The calls capture cms by reference and run one after the other on the same object. A row
    // that damaged it would make the following rows fail too, so look at the first failing row.
    const Row rows[] = {
        {"EPES without a policy", [&] { cms.Sign(noPolicy, SignedCades::cptCadesEPES, 0); }, 153},
        {"co-signer EPES without a policy",
         [&] { cms.CoSign(noPolicy, SignedCades::cptCadesEPES); }, 153},
        {"co-signer without a key", [&] { cms.CoSign(noKey, SignedCades::cptCadesBES); }, 106},
        {"digest of the wrong length",
         [&] {
             // Twenty bytes is the length of a SHA-1 digest, while good is set to SHA-256 with 32.
             // The length is what is refused; the byte values play no part.
             const unsigned char twenty[20] = {1};
             cms.SignDigest(good, SignedCades::cptCadesBES, Bytes(twenty, sizeof twenty));
         },
         136},
        {"empty digest", [&] { cms.SignDigest(good, SignedCades::cptCadesBES, Bytes()); }, 102},
        {"estimate EPES without a policy",
         [&] { cms.EstimateSize(noPolicy, SignedCades::cptCadesEPES, 0); }, 153},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.code, FailureOf(row.call).code);
        EXPECT_EQ(before, ToString(cms.Encode()));
        EXPECT_EQ(1u, cms.GetSignerInfoCount());
    }

    // A container with neither content nor signature: a detached Sign has nothing to hash and
    // gives 121, while CoSign and Upgrade have no signature to extend and give 115.
    SignedCades empty;
    EXPECT_EQ(121, FailureOf([&] { empty.Sign(good, SignedCades::cptCadesBES, 1); }).code);
    EXPECT_EQ(115, FailureOf([&] { empty.CoSign(good, SignedCades::cptCadesBES); }).code);
    EXPECT_EQ(115, FailureOf([&] { empty.Upgrade(SignedCades::cptCadesT, nullptr); }).code);

    // Type T without a time-stamp client: the finished signature stays.
    SignedCades stamped(ToBytes(kContent));
    // Stamping comes after signing, so this call throws and still leaves a signature behind.
    // Callers cannot take an exception from Sign with type T to mean that nothing is held; here
    // one complete BES signer remains.
    const Failure f = FailureOf([&] { stamped.Sign(good, SignedCades::cptCadesT, 0); });
    EXPECT_EQ(102, f.code);
    EXPECT_EQ("SignedCades::SignerInfo - pTspClient=NULL", f.message);
    ASSERT_EQ(1u, stamped.GetSignerInfoCount());
    EXPECT_EQ(SignedCades::cptCadesBES, stamped.GetSignerInfo(0)->GetCadesType());
    OpenSslVerifiesCades(stamped.Encode(), false, "unstamped T");

    // Upgrade to BES or EPES changes nothing.
    cms.Upgrade(SignedCades::cptCadesEPES, nullptr);
    // Neither target needs a time stamp, which is why a null client is accepted here, unlike for
    // type T.
    EXPECT_EQ(before, ToString(cms.Encode()));
    // An index past the last signer gives null and no exception; cms holds one signer, so index 1
    // is the first such index.
    EXPECT_EQ(nullptr, cms.GetSignerInfo(1));
}

// A CAdES co-signer joins an OpenSSL CAdES signature: the first signer's
// bytes stay as they were, both signers pass both oracles and ours.
TEST(SignedCadesSign, CoSignKeepsTheFirstSignerAndBothVerify)
{
    tarntest::StartVelcorForTests();
    const TestPki& pki = TestPki::ForThisRun();
    const std::string data = WriteTempFile("cosign.txt", kContent);
    // Creates an empty file to get a path, which the openssl command then overwrites with its
    // signature.
    const std::string out = WriteTempFile("cosign.der", "");
    // The content is embedded with -nodetach, so the object decoded below needs no SetContent
    // before it co-signs and verifies.
    RunTool("openssl cms -sign -cades -nosmimecap -binary -nodetach -outform DER -md sha256 -in '" +
            data + "' -signer '" + pki.Path("leafEC.cert.pem") + "' -inkey '" +
            pki.Path("leafEC.key.pem") + "' -out '" + out + "'");
    const std::string original = tarntest::ReadFile(out);

    SignedCades cms;
    cms.Decode(ToBytes(original));
    ASSERT_EQ(SignedCades::cptCadesBES, cms.GetSignerInfo(0)->GetCadesType());
    SignerCades signer(WithKey("leafA"));
    // A different digest from the first signer's SHA-256, so the content must be hashed anew for
    // the co-signer and both algorithms must live side by side in one signature.
    signer.SetHashAlgorithm(CryptHash::cptHashSHA384);
    signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
    signer.SetAttributeOption(SignerCms::cptAttributesStandard);
    // Set on the co-signer alone, as a marker: finding this attribute at index 1 below shows that
    // the new signer was placed second.
    signer.SetMimeType(u"text/plain");
    cms.CoSign(signer, SignedCades::cptCadesBES);
    const Bytes der = cms.Encode();
    ASSERT_EQ(2u, cms.GetSignerInfoCount());
    // The SignerInfo ends the original DER; its last octets (the signature
    // value) are still there unchanged.
    EXPECT_NE(std::string::npos, ToString(der).find(original.substr(original.size() - 120)));
    EXPECT_EQ(1u, SignedAttributeOids(der, 1).count(kMimeType));
    OpenSslVerifiesCades(der, false, "co-signed");
    VerifierCades verifier = SignatureOnly();
    cms.Verify(verifier, SignedCades::cptCadesNone);
    EXPECT_EQ(0x15u, cms.GetSignerInfo(0)->GetVerifyInfo());
    EXPECT_EQ(0x15u, cms.GetSignerInfo(1)->GetVerifyInfo());
    BcBatch bc;
    bc.Add(der, false, "co-signed");
    bc.ExpectAllVerify(2);
}

// A copy decodes the source's held bytes: its own structure and signers.
TEST(SignedCadesSign, CopyOwnsItsSigners)
{
    tarntest::StartVelcorForTests();
    SignerCades signer(WithKey("leafA"));
    signer.SetHashAlgorithm(CryptHash::cptHashSHA256);
    signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
    // Held by pointer so that the source can be destroyed while the copy is still in use.
    auto original = std::make_unique<SignedCades>(ToBytes(kContent));
    original->Sign(signer, SignedCades::cptCadesBES, 0);
    SignedCades copy(*original);
    // Must be read before the reset, which destroys the source. Everything after the reset works
    // on the copy alone, so a signer or structure still shared with the source would be a dangling
    // pointer there.
    const std::string der = ToString(original->Encode());
    original.reset();
    EXPECT_EQ(der, ToString(copy.Encode()));
    ASSERT_EQ(1u, copy.GetSignerInfoCount());
    EXPECT_EQ(SignedCades::cptCadesBES, copy.GetSignerInfo(0)->GetCadesType());
    VerifierCades verifier = SignatureOnly();
    copy.Verify(verifier, SignedCades::cptCadesNone);
    EXPECT_EQ(0x15u, copy.GetSignerInfo(0)->GetVerifyInfo());
}

}  // namespace
