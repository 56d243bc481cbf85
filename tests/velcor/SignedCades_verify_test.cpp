// CAdES verification against the test PKI: the ESS signing-certificate
// check over valid signatures that carry crafted identifiers, the
// signature-policy step under documents made at test time (the policy's
// hash, its trust narrowing, the host's chain policy left untouched), the
// order of signers and the level asked for.
#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/SignaturePolicy.h>
#include <velcor/SignedCades.h>
#include <velcor/SignerCades.h>
#include <velcor/VerifierCades.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509ChainPolicy.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "cms_test_util.h"
#include "common/tools.h"
#include "pki/TestPki.h"
#include "policy_test_util.h"
#include "spv_test_util.h"
#include "velcor_start.h"

namespace {

using cmstest::Failure;
using cmstest::FailureOf;
using cmstest::ToBytes;

using policytest::Oid;
using policytest::Tlv;
using tarntest::TestPki;
using VelcorLib::CryptException;
using VelcorLib::CryptHash;
using VelcorLib::CryptKey;
using VelcorLib::SignaturePolicy;
using VelcorLib::SignedCades;
using VelcorLib::SignedCms;
using VelcorLib::SignerCades;
using VelcorLib::SignerCms;
using VelcorLib::VerifierCades;
using VelcorLib::X509Certificate;
using VelcorLib::X509ChainPolicy;
using Bytes = tarnstd::TarnArray<unsigned char>;

// Embedded in the signatures made here, so a container decoded from them can be verified without
// SetContent.
const char kContent[] = "content under a crafted signing certificate";
const char kEssV1[] = "1.2.840.113549.1.9.16.2.12";
const char kEssV2[] = "1.2.840.113549.1.9.16.2.47";

// The test PKI's leaves under the policy CA share the key "leafvar".
X509Certificate WithKey(const std::string& role)
{
    return cmstest::CertWithKey(role, role == "leafPolicy" ? "leafvar" : role);
}

// Builds a signer without a policy; tests that need EPES set one on the returned object.
SignerCades SignerOf(const std::string& role)
{
    SignerCades signer(WithKey(role));
    signer.SetHashAlgorithm(CryptHash::cptHashSHA256);
    signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
    signer.SetAttributeOption(SignerCms::cptAttributesStandard);
    return signer;
}

// With no chain to build, the outcome depends on the signature and the signing-certificate
// identifier, so a test can tie a code to its crafted bytes.
VerifierCades SignatureOnly()
{
    VerifierCades verifier;
    verifier.SetVerifyOption(VerifierCades::cptVerifyNone);
    return verifier;
}

// ---- crafted ESS identifiers ------------------------------------------------------

// A signer whose signed attributes are exactly the given ones (besides
// those the engine adds): the signature is valid, the identifiers say
// what the row wants.
class CraftedSignature : public SignedCades
{
public:
    // The attributes are pairs of dotted OID and complete DER value. A vector and not a map,
    // because some rows need the same OID twice.
    explicit CraftedSignature(std::vector<std::pair<std::string, std::string>> attributes)
        : SignedCades(ToBytes(kContent)), m_attributes(std::move(attributes))
    {}

protected:
    // Replaces the step in which SignedCades adds its own CAdES attributes. The requested type is
    // ignored, so Sign with cptCadesBES gives whatever the attribute list says, even no signing
    // certificate at all.
    CMS_SignerInfo* AddSignerCades(CMS_ContentInfo* cms, const SignerCades& signer, cptCadesType,
                                   unsigned int flags) override
    {
        // Calls the CMS base directly, past SignedCades, for otherwise its own signing-certificate
        // attribute would stand beside the crafted one. The returned signer belongs to cms and is
        // not freed here.
        CMS_SignerInfo* si = SignedCms::AddSignerCms(cms, signer, flags);
        for (const auto& a : m_attributes) {
            // Added before the signature value is computed, which is why even wrong identifiers
            // sit under a valid signature. For V_ASN1_SEQUENCE the bytes are the whole encoding
            // including its 0x30 header, and OpenSSL copies them.
            EXPECT_EQ(1, CMS_signed_add1_attr_by_txt(
                             si, a.first.c_str(), V_ASN1_SEQUENCE,
                             reinterpret_cast<const unsigned char*>(a.second.data()),
                             static_cast<int>(a.second.size())));
        }
        return si;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_attributes;
};

// With a null output pointer i2d allocates the buffer itself; it is copied into the string and
// must be released with OPENSSL_free. NameDer and SerialDer work the same way.
std::string Der(X509* x)
{
    unsigned char* der = nullptr;
    int n = i2d_X509(x, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

// Returns the raw digest bytes, not hex, ready to go into an OCTET STRING.
std::string Digest(const std::string& data, const EVP_MD* md)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
}

// Gives the whole Name with its own SEQUENCE header, which the caller wraps in a directoryName
// tag.
std::string NameDer(const X509_NAME* name)
{
    unsigned char* der = nullptr;
    int n = i2d_X509_NAME(name, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

// The result includes tag and length, so it can be appended to a SEQUENCE as it is: 4242, which is
// 0x1092, becomes 02 02 10 92.
std::string SerialDer(const ASN1_INTEGER* serial)
{
    unsigned char* der = nullptr;
    int n = i2d_ASN1_INTEGER(serial, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    return out;
}

// RFC 5035 §4:
//   ESSCertIDv2 ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier DEFAULT
//       {algorithm id-sha256}, certHash Hash, issuerSerial IssuerSerial OPTIONAL }
//   IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber CertificateSerialNumber }
std::string IssuerSerial(const std::string& generalNames, const std::string& serialDer)
{
    // The names must arrive already tagged as GeneralName choices. The inner SEQUENCE is the
    // GeneralNames list and the outer one joins it with the serial number.
    return Tlv(0x30, Tlv(0x30, generalNames) + serialDer);
}

std::string CertIdV2(const std::string& hash, const std::string& issuerSerial = "",
                     const char* algorithm = nullptr)
{
    // Without an algorithm the field is left out, and the reader has to apply the default,
    // SHA-256. An identifier with just a 32-byte hash then starts 30 22 04 20. Naming SHA-256
    // explicitly gives different bytes with the same meaning.
    std::string alg = algorithm ? Tlv(0x30, Oid(algorithm)) : std::string();
    return Tlv(0x30, alg + Tlv(0x04, hash) + issuerSerial);
}

// The outer SEQUENCE is the attribute value and the inner one its list of identifiers; the
// optional policies are left out. An empty list gives 30 02 30 00, well formed but naming no
// certificate. It serves both versions, since they differ just in the identifiers.
std::string SigningCertificate(const std::vector<std::string>& ids)
{
    std::string all;
    for (const std::string& id : ids)
        all += id;
    return Tlv(0x30, Tlv(0x30, all));
}

// A valid signature whose identifiers are crafted, verified without a
// chain: the code and the flags the ESS step leaves.
TEST(SignedCadesVerify, EssIdentifierRows)
{
    tarntest::StartVelcorForTests();
    const X509Certificate signer = spvtest::Cert("leafA");
    // Borrowed from signer, as are the names and the serial taken from it below, so signer must
    // stay alive throughout.
    X509* x = signer.GetX509();
    const std::string certDer = Der(x);
    const std::string sha256 = Digest(certDer, EVP_sha256());
    std::string offByOne = sha256;
    // One bit is flipped and the length stays 32, so the row can fail only in the comparison and
    // not in a length check.
    offByOne[5] ^= 1;
    // 0xA4 is the constructed context tag 4, directoryName. Name is a CHOICE, so the tag goes
    // around the full Name and does not replace its header.
    const std::string dirName = Tlv(0xA4, NameDer(X509_get_issuer_name(x)));
    // The leaf's subject serves as the wrong issuer: a well-formed name that simply is not the one
    // that issued the certificate.
    const std::string otherDir = Tlv(0xA4, NameDer(X509_get_subject_name(x)));
    // 0x86 is the primitive context tag 6, a URI. Its row expects success with the right hash and
    // serial: a list without a directoryName gives no issuer to compare and does not count as a
    // mismatch.
    const std::string uri = Tlv(0x86, "http://127.0.0.1/issuer");
    const std::string serial = SerialDer(X509_get0_serialNumber(x));
    // The certificate's own serial is borrowed, so it is duplicated before it is changed; writing
    // to it in place would alter the certificate that the other values are taken from.
    ASN1_INTEGER* wrong = ASN1_INTEGER_dup(X509_get0_serialNumber(x));
    ASN1_INTEGER_set(wrong, 4242);
    const std::string wrongSerial = SerialDer(wrong);
    ASN1_INTEGER_free(wrong);
    // A version 1 identifier has no algorithm field, since its hash is SHA-1 by definition, so it
    // is just the 20-byte hash in a SEQUENCE.
    const std::string v1 = SigningCertificate({Tlv(0x30, Tlv(0x04, Digest(certDer, EVP_sha1())))});
    std::string sha1OffByOne = Digest(certDer, EVP_sha1());
    sha1OffByOne[3] ^= 1;
    const std::string v1Wrong = SigningCertificate({Tlv(0x30, Tlv(0x04, sha1OffByOne))});

    struct Row
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> attributes;
        int code;
        const char* message;
    };
    // The codes tell the kinds of failure apart: 144 for an identifier that does not match, 101
    // for a hash whose length does not fit its named algorithm (32 bytes where SHA-512 gives 64),
    // 113 for an empty list, 135 for repeated attributes and 134 for none. In a list of several,
    // the first identifier must be the signer's; a wrong second one is accepted.
    const Row rows[] = {
        {"hash only", {{kEssV2, SigningCertificate({CertIdV2(sha256)})}}, 0, ""},
        {"hash and issuer-serial",
         {{kEssV2, SigningCertificate({CertIdV2(sha256, IssuerSerial(dirName, serial))})}},
         0,
         ""},
        {"sha-256 named explicitly",
         {{kEssV2, SigningCertificate({CertIdV2(sha256, "", "2.16.840.1.101.3.4.2.1")})}},
         0,
         ""},
        {"hash one byte off", {{kEssV2, SigningCertificate({CertIdV2(offByOne)})}}, 144, ""},
        {"wrong serial",
         {{kEssV2, SigningCertificate({CertIdV2(sha256, IssuerSerial(dirName, wrongSerial))})}},
         144,
         ""},
        {"wrong issuer",
         {{kEssV2, SigningCertificate({CertIdV2(sha256, IssuerSerial(otherDir, serial))})}},
         144,
         ""},
        {"issuer as a URI only",
         {{kEssV2, SigningCertificate({CertIdV2(sha256, IssuerSerial(uri, serial))})}},
         0,
         ""},
        {"SHA-512 named with a 32-byte hash",
         {{kEssV2, SigningCertificate({CertIdV2(sha256, "", "2.16.840.1.101.3.4.2.3")})}},
         101,
         "nHashSize=pHash->length()"},
        {"two identifiers, the first wrong",
         {{kEssV2, SigningCertificate({CertIdV2(offByOne), CertIdV2(sha256)})}},
         144,
         ""},
        {"two identifiers, the second wrong",
         {{kEssV2, SigningCertificate({CertIdV2(sha256), CertIdV2(offByOne)})}},
         0,
         ""},
        {"an empty identifier list", {{kEssV2, SigningCertificate({})}}, 113, ""},
        // Both versions carried: each is a signed statement of the
        // signer's certificate, so each must name it, in either order.
        {"version 1 right, version 2 wrong",
         {{kEssV1, v1}, {kEssV2, SigningCertificate({CertIdV2(offByOne)})}},
         144,
         ""},
        {"version 2 right, version 1 wrong",
         {{kEssV2, SigningCertificate({CertIdV2(sha256)})}, {kEssV1, v1Wrong}},
         144,
         ""},
        {"both versions right",
         {{kEssV1, v1}, {kEssV2, SigningCertificate({CertIdV2(sha256)})}},
         0,
         ""},
        {"version 1 beside two of version 2",
         {{kEssV1, v1},
          {kEssV2, SigningCertificate({CertIdV2(sha256)})},
          {kEssV2, SigningCertificate({CertIdV2(sha256)})}},
         135,
         ""},
        {"two version 2 attributes",
         {{kEssV2, SigningCertificate({CertIdV2(sha256)})},
          {kEssV2, SigningCertificate({CertIdV2(sha256)})}},
         135,
         ""},
        {"no signing certificate", {}, 134, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CraftedSignature cms(row.attributes);
        cms.Sign(SignerOf("leafA"), SignedCades::cptCadesBES, 0);
        // A fresh decode, as a verifier meets it.
        SignedCades back;
        back.Decode(cms.Encode());
        const VerifierCades verifier = SignatureOnly();
        const Failure f = FailureOf([&] { back.Verify(verifier, SignedCades::cptCadesNone); });
        EXPECT_EQ(row.code, f.code);
        EXPECT_EQ(row.message, f.message);
        // The flags stay readable after Verify has thrown. 0x5 is 0x15 without 0x10, so a failed
        // identifier step leaves that one flag unset and keeps those of the earlier checks.
        EXPECT_EQ(row.code == 0 ? 0x15u : 0x5u, back.GetSignerInfo(0)->GetVerifyInfo());
    }
}

// Several signing-certificate attributes of one version decode (type 0),
// and Upgrade reports them, as it reports none, before any exchange.
TEST(SignedCadesVerify, SigningCertificateMultiplicityAtParseAndUpgrade)
{
    tarntest::StartVelcorForTests();
    // The hash is the right one, so the rows differ just in how many attributes carry it.
    const std::string sha256 = Digest(Der(spvtest::Cert("leafA").GetX509()), EVP_sha256());
    const std::string ess = SigningCertificate({CertIdV2(sha256)});
    struct Row
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> attributes;
        SignedCades::cptCadesType type;
        size_t levels;
        int upgrade;
    };
    // Only a single attribute makes the signer BES with two entries in its level estimate. Two or
    // none still sign and decode, but count as type None with no levels, and the error appears
    // when Upgrade is called.
    const Row rows[] = {
        {"one", {{kEssV2, ess}}, SignedCades::cptCadesBES, 2, 0},
        {"two", {{kEssV2, ess}, {kEssV2, ess}}, SignedCades::cptCadesNone, 0, 135},
        {"none", {}, SignedCades::cptCadesNone, 0, 134},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CraftedSignature cms(row.attributes);
        cms.Sign(SignerOf("leafA"), SignedCades::cptCadesBES, 0);
        const Bytes before = cms.Encode();
        ASSERT_EQ(1u, cms.GetSignerInfoCount());
        EXPECT_EQ(row.type, cms.GetSignerInfo(0)->GetCadesType());
        EXPECT_EQ(row.levels, cms.GetSignerInfo(0)->GetCadesLevelEstimate().GetSize());
        // EPES with a null client needs no time stamp, yet the signing certificate is still
        // checked: the codes 135 and 134 are the ones Verify gives for the same attributes.
        EXPECT_EQ(row.upgrade,
                  FailureOf([&] { cms.Upgrade(SignedCades::cptCadesEPES, nullptr); }).code);
        EXPECT_EQ(before.GetSize(), cms.Encode().GetSize());
    }
}

// With two signers, the first failure ends the run: the second signer is
// not looked at.
TEST(SignedCadesVerify, FirstFailingSignerStopsTheRun)
{
    tarntest::StartVelcorForTests();
    std::string wrong = Digest(Der(spvtest::Cert("leafA").GetX509()), EVP_sha256());
    // One flipped bit in the hash makes the first signer fail in the identifier step while its
    // signature stays valid.
    wrong[0] ^= 1;
    CraftedSignature cms({{kEssV2, SigningCertificate({CertIdV2(wrong)})}});
    cms.Sign(SignerOf("leafA"), SignedCades::cptCadesBES, 0);
    // Decoding into a plain SignedCades matters here: a CoSign on the crafted object would go
    // through its override and give the second signer the wrong identifier too.
    SignedCades both;
    both.Decode(cms.Encode());
    both.CoSign(SignerOf("leafEC"), SignedCades::cptCadesBES);
    ASSERT_EQ(2u, both.GetSignerInfoCount());
    const VerifierCades verifier = SignatureOnly();
    EXPECT_EQ(144, FailureOf([&] { both.Verify(verifier, SignedCades::cptCadesNone); }).code);
    // The first signer has the flags of the checks before the failing one, while 0 for the second
    // shows that none of its checks ran. Callers must not read 0 as a verdict on that signer.
    EXPECT_EQ(0x5u, both.GetSignerInfo(0)->GetVerifyInfo());
    EXPECT_EQ(0u, both.GetSignerInfo(1)->GetVerifyInfo());
    // The second alone passes.
    both.GetSignerInfo(1)->Verify(verifier, SignedCades::cptCadesNone);
    EXPECT_EQ(0x15u, both.GetSignerInfo(1)->GetVerifyInfo());
    // A level the signer does not reach is refused after the other checks.
    EXPECT_EQ(169, FailureOf([&] {
                       // The second signer is BES, so asking for T fails with 169. Its flags are
                       // still 0x15 afterwards, so flags alone do not show that the requested
                       // level was met; the exception does.
                       both.GetSignerInfo(1)->Verify(verifier, SignedCades::cptCadesT);
                   }).code);
    EXPECT_EQ(0x15u, both.GetSignerInfo(1)->GetVerifyInfo());
}

// ---- the signature policy ----------------------------------------------------------

// An EPES signature by the policy leaf under the "good" document.
Bytes EpesSignature(const SignaturePolicy& policy)
{
    SignerCades signer = SignerOf("leafPolicy");
    // The setter takes a non-const pointer, hence the cast. The signer lives no longer than this
    // function, so it cannot outlast the caller's document.
    signer.SetSignaturePolicy(const_cast<SignaturePolicy*>(&policy));
    SignedCades cms(ToBytes(kContent));
    cms.Sign(signer, SignedCades::cptCadesEPES, 0);
    return cms.Encode();
}

// A snapshot of the host's chain policy settings, taken before the runs and compared afterwards.
// The trust store is compared by address and the acceptable policies by their number.
struct HostPolicyState
{
    const VelcorLib::X509Store* trust;
    int revocationOption;
    int revocationMode;
    int purpose;
    size_t acceptablePolicies;

    explicit HostPolicyState(const X509ChainPolicy& p)
        : trust(p.GetTrustStore()), revocationOption(p.GetRevocationOption()),
          revocationMode(p.GetRevocationMode()), purpose(p.GetPurpose()),
          acceptablePolicies(p.GetAcceptablePolicies().GetSize())
    {}
    bool operator==(const HostPolicyState& o) const
    {
        return trust == o.trust && revocationOption == o.revocationOption &&
               revocationMode == o.revocationMode && purpose == o.purpose &&
               acceptablePolicies == o.acceptablePolicies;
    }
};

// The document is the one the signer named: its own hash, its OID; its
// trust point narrows the host's anchors and is refused when the host does
// not trust it; the host's chain policy is never written.
TEST(SignedCadesVerify, PolicyStepRows)
{
    tarntest::StartVelcorForTests();
    const auto good = spvtest::Document("good");
    const auto substituted = spvtest::Document("f06-no-field");  // same OID, other bytes
    const Bytes signature = EpesSignature(*good);

    // The policy pointer is borrowed from the documents above. The loaded field says whether the
    // signer must hand out a policy document after the run.
    struct Row
    {
        const char* name;
        const SignaturePolicy* policy;
        int check;
        int code;
        const char* message;
        bool loaded;
    };
    // All rows verify the same signature, so the outcome turns on the document given and the check
    // switch. A substituted document shares the OID but hashes differently and gives 176; with
    // checking off, even a missing document passes.
    const Row rows[] = {
        {"the signer's document", good.get(), 1, 0, "", true},
        {"a document substituted under the same OID", substituted.get(), 1, 176,
         "sigPolicyHash mismatch", false},
        {"no document and no client", nullptr, 1, 153, "pSignPolicy = NULL", false},
        {"policy checking off", nullptr, 0, 0, "", false},
    };
    // One fixture is shared by all rows, so a setting written in one row would carry over into the
    // next; the comparison at the end of each row catches that.
    spvtest::ChainFixture chain;
    const HostPolicyState before(chain.policy);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignedCades cms;
        cms.Decode(signature);
        ASSERT_EQ(SignedCades::cptCadesEPES, cms.GetSignerInfo(0)->GetCadesType());
        VerifierCades verifier;
        verifier.SetVerifyOption(VerifierCades::cptVerifyWholeChain);
        verifier.SetChainPolicy(&chain.policy);
        verifier.SetCheckSignaturePolicy(row.check);
        verifier.SetSignaturePolicy(const_cast<SignaturePolicy*>(row.policy));
        const Failure f = FailureOf([&] { cms.Verify(verifier, SignedCades::cptCadesNone); });
        EXPECT_EQ(row.code, f.code) << f.message;
        EXPECT_EQ(row.message, f.message);
        const SignedCades::SignerInfo* s = cms.GetSignerInfo(0);
        // A document that failed the hash comparison must not be handed out either, so a non-null
        // pointer here means that it was accepted. The verification data must agree.
        EXPECT_EQ(row.loaded, s->GetLoadedSignaturePolicy() != nullptr);
        EXPECT_EQ(row.loaded, s->GetVerificationData()->GetSignaturePolicy() != nullptr);
        if (row.code == 0) {
            // 0x17 is 0x15 with 0x2 added; this run verifies the whole chain, where the runs
            // without a chain stop at 0x15.
            EXPECT_EQ(0x17u, s->GetVerifyInfo());
        }
        EXPECT_TRUE(before == HostPolicyState(chain.policy));
    }

    // A trust point the host does not trust is refused, never added.
    {
        const auto other = spvtest::Document("chain-other-first");
        SignerCades signer = SignerOf("leafPolicy");
        // The same document is used to sign and to verify, so its hash matches and 176 is ruled
        // out. What remains to be refused is its trust point, with 175.
        signer.SetSignaturePolicy(other.get());
        SignedCades cms(ToBytes(kContent));
        cms.Sign(signer, SignedCades::cptCadesEPES, 0);
        VerifierCades verifier;
        verifier.SetVerifyOption(VerifierCades::cptVerifyWholeChain);
        verifier.SetChainPolicy(&chain.policy);
        verifier.SetCheckSignaturePolicy(1);
        verifier.SetSignaturePolicy(other.get());
        EXPECT_EQ(175, FailureOf([&] { cms.Verify(verifier, SignedCades::cptCadesNone); }).code);
        EXPECT_TRUE(before == HostPolicyState(chain.policy));
    }

    // After the EPES runs, a BES signature with the same verifier gives
    // what a fresh verifier gives.
    SignedCades bes(ToBytes(kContent));
    bes.Sign(SignerOf("leafA"), SignedCades::cptCadesBES, 0);
    VerifierCades reused;
    reused.SetVerifyOption(VerifierCades::cptVerifyWholeChain);
    reused.SetChainPolicy(&chain.policy);
    reused.SetCheckSignaturePolicy(1);
    reused.SetSignaturePolicy(good.get());
    spvtest::ChainFixture freshChain;
    // Copies every setting and then swaps in an untouched chain fixture, so the two verifiers
    // differ just in whether their chain policy has been through the EPES runs.
    VerifierCades fresh(reused);
    fresh.SetChainPolicy(&freshChain.policy);
    const int reusedCode = FailureOf([&] { bes.Verify(reused, SignedCades::cptCadesNone); }).code;
    // Both verifiers run on the same bes object, so these flags must be saved before the second
    // Verify replaces them.
    const uint32_t reusedFlags = bes.GetSignerInfo(0)->GetVerifyInfo();
    const int freshCode = FailureOf([&] { bes.Verify(fresh, SignedCades::cptCadesNone); }).code;
    EXPECT_EQ(freshCode, reusedCode);
    EXPECT_EQ(bes.GetSignerInfo(0)->GetVerifyInfo(), reusedFlags);
    // Without this, two identical failures would satisfy the comparisons above.
    EXPECT_EQ(0, reusedCode);
}

// The signature-policy identifier the signer wrote, crafted: an empty or
// all-zero sigPolicyHash names no document and is passed (with a
// Warning), any other value must be the document's own hash.
TEST(SignedCadesVerify, SigPolicyHashRows)
{
    tarntest::StartVelcorForTests();
    const auto good = spvtest::Document("good");
    const X509Certificate leaf = spvtest::Cert("leafPolicy");
    // A correct identifier for the signing leaf. Without it the crafted signature would be refused
    // with 134, and the policy hash would not be what decides the row.
    const std::string ess =
        SigningCertificate({CertIdV2(Digest(Der(leaf.GetX509()), EVP_sha256()))});
    const Bytes own = good->ComputePolicyHash(NID_sha256);
    const std::string ownHash(reinterpret_cast<const char*>(own.GetData()), own.GetSize());
    std::string offByOne = ownHash;
    // Index 31 is the last byte of a 32-byte hash, so a comparison that stopped short of the full
    // length would wrongly accept this row.
    offByOne[31] ^= 1;
    // SignaturePolicyId ::= SEQUENCE { sigPolicyId OID, sigPolicyHash
    //     SigPolicyHash }   (RFC 5126 §5.8.1)
    // SigPolicyHash ::= OtherHashAlgAndValue ::= SEQUENCE { hashAlgorithm
    //     AlgorithmIdentifier, hashValue OCTET STRING }
    auto policyId = [&](const std::string& hash) {
        // The OID is the real one of the document in every row and just the hash varies, so a
        // failure cannot come from the OID.
        return Tlv(0x30, Oid(good->GetOID().c_str()) +
                             Tlv(0x30, Tlv(0x30, Oid("2.16.840.1.101.3.4.2.1")) + Tlv(0x04, hash)));
    };
    struct Row
    {
        const char* name;
        std::string hash;
        int code;
    };
    const Row rows[] = {
        {"the document's own hash", ownHash, 0},
        {"all zero", std::string(32, '\0'), 0},
        {"empty", std::string(), 0},
        {"one byte off", offByOne, 176},
    };
    spvtest::ChainFixture chain;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The policy identifier is added as raw DER because a signer with a policy set would write
        // the document's own hash, which leaves no way to state another one.
        CraftedSignature cms({{kEssV2, ess}, {"1.2.840.113549.1.9.16.2.15", policyId(row.hash)}});
        cms.Sign(SignerOf("leafPolicy"), SignedCades::cptCadesBES, 0);
        SignedCades back;
        back.Decode(cms.Encode());
        // Although BES was asked for when signing, the type read back is EPES: it follows from the
        // attributes present, here the policy identifier.
        ASSERT_EQ(SignedCades::cptCadesEPES, back.GetSignerInfo(0)->GetCadesType());
        VerifierCades verifier;
        verifier.SetVerifyOption(VerifierCades::cptVerifyWholeChain);
        verifier.SetChainPolicy(&chain.policy);
        verifier.SetCheckSignaturePolicy(1);
        verifier.SetSignaturePolicy(good.get());
        const Failure f = FailureOf([&] { back.Verify(verifier, SignedCades::cptCadesNone); });
        EXPECT_EQ(row.code, f.code) << f.message;
        // The document is loaded exactly in the accepted rows; after a mismatch the pointer stays
        // null.
        EXPECT_EQ(row.code == 0, back.GetSignerInfo(0)->GetLoadedSignaturePolicy() != nullptr);
    }
}

// The verifier hands out an empty CAdES container, which reads a real
// time-stamp token (signed data over a TSTInfo).
TEST(SignedCadesVerify, VerifierCreatesAContainerForTokens)
{
    tarntest::StartVelcorForTests();
    const VerifierCades verifier = SignatureOnly();
    // The caller owns the container it is given, so it is put in a unique_ptr at once.
    std::unique_ptr<SignedCades> token(verifier.CreateSignatureObject());
    ASSERT_NE(nullptr, token);
    EXPECT_EQ(0u, token->GetSignerInfoCount());
    const std::string der = tarntest::ReadFile(std::string(TARN_TSTOKEN_DIR) + "/real.token.der");
    token->Decode(ToBytes(der));
    // The OID is that of a TSTInfo, so the container must keep the token's own content type and
    // not assume plain data.
    EXPECT_STREQ("1.2.840.113549.1.9.16.1.4", token->GetContentType().c_str());
    ASSERT_EQ(1u, token->GetSignerInfoCount());
    // A time-stamp token carries a signing-certificate attribute over its signer, which is why it
    // reads as BES and passes the same identifier check as an ordinary signature.
    EXPECT_EQ(SignedCades::cptCadesBES, token->GetSignerInfo(0)->GetCadesType());
    token->Verify(verifier, SignedCades::cptCadesNone);
    EXPECT_EQ(0x15u, token->GetSignerInfo(0)->GetVerifyInfo());
}

}  // namespace
