// The validation blocks (format, signing-certificate identification,
// context, cryptographic verification, signature acceptance), white-box
// over libvelcor's objects, on signatures that `openssl cms` makes with the
// test PKI and on the interop samples.
#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>
#include <velcor/SignedCades.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Chain.h>
#include <velcor/X509Crl.h>

#include <dostel/OcspResponse.h>
#include <dostel/OcspSingleResponse.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CadesBasicBlocks.h"
#include "CadesSignatureAcceptanceValidationBlock.h"
#include "RevocationFreshnessCheckerBlock.h"
#include "common/tools.h"
#include "pki/OcspTool.h"
#include "pki/TestPki.h"

namespace {

using tarntest::TestPki;
using namespace VelcorLib;
using Bytes = tarnstd::TarnArray<unsigned char>;
using Report = ValidationBlockReport;

// The signing tests write this text to a file for openssl, while CryptographicVerification hashes
// the array in memory, so both must see the same bytes. The array ends in a NUL that is not part
// of the file content, which is why the hash is taken over `sizeof kContent - 1`.
const char kContent[] = "content the validation blocks look at";

// Shared helpers for the tests: `Sign` has openssl make a signature, `Decode` or `Sample` turns
// bytes into a `SignedCades`, and a test hands signer 0 to a block, runs `Process` and compares
// the report. The block receives a bare pointer to the signer, so the tests keep the decoded
// object in scope for as long as the block is used. Inputs must be set before `Process`, since the
// report is read straight after it.
class ValidationBlocks : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The library must be initialised before any
    // certificate or signature object is built, and the content file must exist before `Sign` is
    // called, because openssl reads it from disk.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(1, Velcor_Initialize(0));
        s_dir = new std::string(tarntest::WriteTempFile("blocks-content.txt", kContent));
    }
    static const TestPki& Pki() { return TestPki::ForThisRun(); }
    // Path of the content file itself. Tests also append suffixes to it to name their other
    // temporary files, so those land beside the content.
    static std::string ContentPath() { return *s_dir; }

    // `openssl cms -sign` by `role` over the content with extra arguments;
    // the DER signature.
    static Bytes Sign(const std::string& role, const std::string& extra)
    {
        // The name depends on the role alone, so a second signature by the same role overwrites
        // the first file. That does no harm because the bytes are read back before the function
        // returns; callers keep the returned bytes, not the path.
        std::string out = ContentPath() + "." + role + ".sig.der";
        // `-binary` stops openssl from converting line endings, which would change the signed
        // digest. `extra` comes after `-md sha256` so that a caller can override the digest: with
        // `-md sha1` in `extra` the later option wins. Without `-nodetach` the result is a
        // detached signature, and without `-cades` it has no ESS signing-certificate attribute.
        tarntest::RunTool("openssl cms -sign -binary -md sha256 -outform DER -in '" +
                          ContentPath() + "' -signer '" + Pki().Path(role + ".cert.pem") +
                          "' -inkey '" + Pki().Path(role + ".key.pem") + "' " + extra + " -out '" +
                          out + "'");
        return ToBytes(tarntest::ReadFile(out));
    }
    // Takes the length from the string rather than looking for a terminator, so DER with zero
    // bytes in it is copied whole.
    static Bytes ToBytes(const std::string& s)
    {
        return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
    static X509Certificate Cert(const std::string& role)
    {
        return X509Certificate(Pki().Text(role + ".cert.pem").c_str());
    }
    // Returned through a pointer so that the object keeps its address while tests hold
    // `SignerInfo` pointers taken from it. Input that the library does not accept ends in a
    // `CryptException`, which FormatChecking relies on.
    static std::unique_ptr<SignedCades> Decode(const Bytes& der)
    {
        auto cades = std::make_unique<SignedCades>();
        cades->Decode(der);
        return cades;
    }
    // `relative` is resolved against the interop directory given at build time by
    // `TARN_INTEROP_DIR`.
    static std::unique_ptr<SignedCades> Sample(const std::string& relative)
    {
        return Decode(ToBytes(tarntest::ReadFile(std::string(TARN_INTEROP_DIR) + "/" + relative)));
    }
    // Keeps the low byte of each 16-bit unit, so it is right for ASCII text and nothing wider. A
    // null `c_str()` gives an empty string instead of a crash.
    static std::string Narrow(const tarnstd::TarnStringW& w)
    {
        std::string out;
        for (const char16_t* p = w.c_str(); p && *p; ++p)
            out += static_cast<char>(*p);
        return out;
    }
    // Expected issue text for a library error code. Taking it from `CryptException` means a test
    // pins the code a block reports, such as 138, and goes on passing if the wording of that error
    // changes.
    static std::string Description(int code)
    {
        return Narrow(CryptException(code).GetErrorDescription());
    }

    // Holds the full path of the content file, not a directory. It is null until `SetUpTestSuite`
    // has run.
    static std::string* s_dir;
};
std::string* ValidationBlocks::s_dir = nullptr;

// Compares status, sub-status and issue together. The checks are EXPECTs, so one wrong report
// shows all its differences at once, and the caller's `SCOPED_TRACE` says which row it came from.
void ExpectReport(const Report& r, Report::cptReportStatus status, Report::cptReportSubStatus sub,
                  const std::string& issue)
{
    EXPECT_EQ(status, r.GetStatusIndication());
    EXPECT_EQ(sub, r.GetSubStatusIndication());
    std::string text;
    // The same narrowing as `Narrow`, repeated because this free function has no access to the
    // fixture's protected helpers.
    for (const char16_t* p = r.GetIssue().c_str(); p && *p; ++p)
        text += static_cast<char>(*p);
    EXPECT_EQ(issue, text);
}

// ---- format checking ---------------------------------------------------------

TEST_F(ValidationBlocks, FormatChecking)
{
    // With no `SignedCades` set, `Process` does not throw; the missing input comes back as an
    // indeterminate report with error 115.
    CadesFormatCheckingBlock none;
    none.Process();
    ExpectReport(none.GetFormatCheckingReport(), Report::repIndeterminate, Report::repGeneric,
                 Description(115));

    auto signed1 = Decode(Sign("leafA", "-cades -nodetach"));
    CadesFormatCheckingBlock one;
    one.SetSignedCades(signed1.get());
    one.Process();
    ExpectReport(one.GetFormatCheckingReport(), Report::repPassed, Report::repNoSubStatusIndication,
                 "");

    // A SignedData whose signerInfos is empty.
    std::string p7 = ContentPath() + ".nosigners.der";
    // `crl2pkcs7 -nocrl` wraps the certificate in a SignedData that nobody signs, which is how the
    // empty signer list is obtained.
    tarntest::RunTool("openssl crl2pkcs7 -nocrl -certfile '" + Pki().Path("leafA.cert.pem") +
                      "' -outform DER -out '" + p7 + "'");
    std::unique_ptr<SignedCades> empty;
    // Decoding may refuse such a structure before the block ever sees it. The skip then leaves the
    // test at this point; the two cases above have already been checked.
    try {
        empty = Decode(ToBytes(tarntest::ReadFile(p7)));
    } catch (const CryptException& e) {
        GTEST_SKIP() << "a SignedData without signers does not decode: " << e.GetErrorNumber();
    }
    CadesFormatCheckingBlock zero;
    zero.SetSignedCades(empty.get());
    zero.Process();
    ExpectReport(zero.GetFormatCheckingReport(), Report::repFailed, Report::repFormatFailure,
                 "No signer was found.");
    // The failure reason is a separate, narrow string beside the wide issue text, with wording of
    // its own, so it is checked apart from `ExpectReport`.
    EXPECT_STREQ("No signatures.", zero.GetFormatCheckingReport().GetFailureReason().c_str());
}

// ---- signing-certificate identification ----------------------------------------

TEST_F(ValidationBlocks, SigningCertificateIdentification)
{
    // No signature set: the block reports 138 as indeterminate, as the context, cryptographic and
    // acceptance blocks do in their tests.
    CadesSigningCertificateIdentificationBlock none;
    none.Process();
    ExpectReport(none.GetSigningCertificateIdentificationReport(), Report::repIndeterminate,
                 Report::repGeneric, Description(138));

    // leafA re-issued by int with the same key and serial: the signer
    // identifier matches it, the ESS certificate hash does not.
    std::string reissued = ContentPath() + ".leafA-reissued.pem";
    std::string request = ContentPath() + ".leafA-reissued.csr";
    // Turning the certificate into a request, signed with leafA's own key, carries over its
    // subject and public key.
    tarntest::RunTool("openssl x509 -x509toreq -in '" + Pki().Path("leafA.cert.pem") +
                      "' -signkey '" + Pki().Path("leafA.key.pem") + "' -out '" + request + "'");
    // Issuer and serial are what an issuer-and-serial signer identifier compares, so both are
    // kept. The new validity period and signature change the encoded certificate and with it the
    // certificate hash.
    tarntest::RunTool("openssl x509 -req -in '" + request + "' -CA '" + Pki().Path("int.cert.pem") +
                      "' -CAkey '" + Pki().Path("int.key.pem") + "' -set_serial 0x" +
                      Pki().Cert("leafA").serialHex + " -days 40 -out '" + reissued + "'");

    const X509Certificate leafA = Cert("leafA");
    const X509Certificate other = Cert("leafR");
    const X509Certificate copy(tarntest::ReadFile(reissued).c_str());
    const Bytes withCerts = Sign("leafA", "-cades -nodetach");
    // `-nocerts` leaves the signer's certificate out of the SignedData, so the block can find it
    // nowhere but in the candidate.
    const Bytes noCerts = Sign("leafA", "-cades -nodetach -nocerts");
    // `-keyid` names the signer by subject key identifier instead of issuer and serial, which
    // takes the other way of matching a candidate.
    const Bytes keyId = Sign("leafA", "-cades -nodetach -nocerts -keyid");
    const Bytes noEss = Sign("leafA", "-nodetach");

    // The rows point at the signatures and certificates declared above, which therefore have to
    // outlive the table. A null `candidate` means that the setter is not called at all. The row
    // without the ESS attribute passes here: its absence is not an identification failure, and it
    // is the acceptance block that refuses it. An ESS hash mismatch gets the same sub-status as a
    // certificate not found, and just the issue text, error 144, tells the two apart.
    struct Row
    {
        const char* name;
        const Bytes* sig;
        const X509Certificate* candidate;
        Report::cptReportStatus status;
        Report::cptReportSubStatus sub;
        std::string issue;
    } rows[] = {
        {"certificate in the SignedData", &withCerts, nullptr, Report::repPassed,
         Report::repNoSubStatusIndication, ""},
        {"no certificate, no candidate", &noCerts, nullptr, Report::repIndeterminate,
         Report::repNoSigningCertificateFound, "Signing certificate not found."},
        {"wrong candidate", &noCerts, &other, Report::repIndeterminate,
         Report::repNoSigningCertificateFound, "Signing certificate not found."},
        {"right candidate", &noCerts, &leafA, Report::repPassed, Report::repNoSubStatusIndication,
         ""},
        {"key identifier and candidate", &keyId, &leafA, Report::repPassed,
         Report::repNoSubStatusIndication, ""},
        {"no signing-certificate attribute", &noEss, nullptr, Report::repPassed,
         Report::repNoSubStatusIndication, ""},
        {"ESS hash mismatch", &noCerts, &copy, Report::repIndeterminate,
         Report::repNoSigningCertificateFound, Description(144)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto cades = Decode(*row.sig);
        CadesSigningCertificateIdentificationBlock block;
        block.SetSignature(cades->GetSignerInfo(0));
        if (row.candidate)
            block.SetSigningCertificate(*row.candidate);
        block.Process();
        ExpectReport(block.GetSigningCertificateIdentificationReport(), row.status, row.sub,
                     row.issue);
        // A certificate is looked up after a pass and not otherwise. Comparing hashes rather than
        // serials matters, because the re-issued copy has leafA's serial too.
        if (row.status == Report::repPassed) {
            EXPECT_EQ(leafA.GetSHA1HashHex(), block.GetSigningCertificate().GetSHA1HashHex());
        }
    }
}

// ---- validation context ------------------------------------------------------------

TEST_F(ValidationBlocks, ValidationContextInitialization)
{
    CadesValidationContextInitializationBlock none;
    none.Process();
    ExpectReport(none.GetValidationContextInitializationReport(), Report::repIndeterminate,
                 Report::repGeneric, Description(138));

    // One text covers an empty policy OID as well as one that differs, so the rows below share it.
    const std::string wrongOid =
        "Incorrect value of Signature validation policy OID. None of input SVP OID match with "
        "default value.";
    auto bes = Decode(Sign("leafA", "-cades -nodetach"));
    // The OID has to match in full. A trailing space is not trimmed, a shorter OID that is a
    // prefix of the accepted one does not count, and an empty value does not fall back to the
    // default.
    struct Row
    {
        const char* oid;
        Report::cptReportStatus status;
        std::string issue;
    } rows[] = {
        {"1.3.6.1.4.1.61094.20.2.0", Report::repPassed, ""},
        {"1.3.6.1.4.1.61094.20.2.0 ", Report::repIndeterminate, wrongOid},
        {"", Report::repIndeterminate, wrongOid},
        {"1.3.6.1.4.1.61094.20.2", Report::repIndeterminate, wrongOid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.oid);
        CadesValidationContextInitializationBlock block;
        block.SetSignature(bes->GetSignerInfo(0));
        block.SetValidationPolicyOID(row.oid);
        block.Process();
        const auto& r = block.GetValidationContextInitializationReport();
        // The sub-status follows from the status in this table, so the rows do not carry it: a
        // pass has none, and each refusal is a policy processing error.
        ExpectReport(r, row.status,
                     row.status == Report::repPassed ? Report::repNoSubStatusIndication
                                                     : Report::repPolicyProcessingError,
                     row.issue);
        // The report repeats the OID exactly as given, also when it is refused. `c_str()` can be
        // null for an empty string, and `EXPECT_STREQ` treats null and "" as different, hence the
        // mapping to "".
        EXPECT_STREQ(row.oid,
                     r.GetValidationPolicyOID().c_str() ? r.GetValidationPolicyOID().c_str() : "");
        EXPECT_STREQ("", r.GetAdditionalInfo().c_str() ? r.GetAdditionalInfo().c_str() : "");
    }
}

TEST_F(ValidationBlocks, ValidationContextRefusesEpesSample)
{
    // The sample names a signature policy of its own. The validation policy set below is the
    // built-in one, so the OID comparison cannot be the reason for the refusal.
    auto epes = Sample("cades/validation/cades-extended-epes.pkcs7");
    CadesValidationContextInitializationBlock block;
    block.SetSignature(epes->GetSignerInfo(0));
    block.SetValidationPolicyOID(kBuiltInValidationPolicyOID);
    block.Process();
    ExpectReport(block.GetValidationContextInitializationReport(), Report::repIndeterminate,
                 Report::repPolicyProcessingError,
                 "Signature contains signature validation policy.");
}

// ---- cryptographic verification ---------------------------------------------------

TEST_F(ValidationBlocks, CryptographicVerification)
{
    // Without a signature there is nothing to verify, and the answer is indeterminate rather than
    // failed.
    CadesCryptographicVerificationBlock none;
    none.Process();
    ExpectReport(none.GetCryptographicVerificationReport(), Report::repIndeterminate,
                 Report::repGeneric, Description(138));

    const X509Certificate leafA = Cert("leafA");
    CryptHash sha256(CryptHash::cptHashSHA256);
    // `- 1` leaves out the terminating NUL. Hashing it too would give a digest that does not match
    // the one openssl signed, and the detached row would fail.
    sha256.Update(reinterpret_cast<const unsigned char*>(kContent), sizeof kContent - 1);
    Bytes digest;
    sha256.Finish(digest);
    // A copy with one bit changed: the length stays right for SHA-256, so a refusal is about the
    // value and not the size.
    Bytes otherDigest(digest);
    otherDigest[0] ^= 0x01;

    // Changing a bit in place keeps the DER lengths valid, so the signature still decodes and the
    // fault first shows in the cryptographic check.
    Bytes broken = Sign("leafA", "-cades -nodetach");
    // With no unsigned attributes the signature value ends the DER.
    broken[broken.GetSize() - 1] ^= 0x01;

    // A null `digest` means that no digest is passed to the block. For a detached signature this
    // separates two outcomes: with a digest that differs the signature has failed, but with none
    // at all nothing was compared, so the result is indeterminate.
    struct Row
    {
        const char* name;
        Bytes sig;
        const Bytes* digest;
        Report::cptReportStatus status;
        Report::cptReportSubStatus sub;
    } rows[] = {
        {"attached", Sign("leafA", "-cades -nodetach"), nullptr, Report::repPassed,
         Report::repNoSubStatusIndication},
        {"detached with the digest", Sign("leafA", "-cades"), &digest, Report::repPassed,
         Report::repNoSubStatusIndication},
        {"detached with another digest", Sign("leafA", "-cades"), &otherDigest, Report::repFailed,
         Report::repHashFailure},
        {"detached without content", Sign("leafA", "-cades"), nullptr, Report::repIndeterminate,
         Report::repSignedDataNotFound},
        {"signature value changed", broken, nullptr, Report::repFailed,
         Report::repSigCryptoFailure},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto cades = Decode(row.sig);
        CadesCryptographicVerificationBlock block;
        block.SetSignature(cades->GetSignerInfo(0));
        // The certificate is supplied directly, so this test does not depend on the identification
        // block having run first.
        block.SetSigningCertificate(leafA);
        if (row.digest)
            block.SetSignerDocumentDigest(*row.digest);
        block.Process();
        const auto& r = block.GetCryptographicVerificationReport();
        EXPECT_EQ(row.status, r.GetStatusIndication());
        EXPECT_EQ(row.sub, r.GetSubStatusIndication());
        // The issue text is pinned for this one case; the other rows settle for status and
        // sub-status.
        if (row.sub == Report::repSignedDataNotFound) {
            EXPECT_EQ("Signer's document or hash not set", Narrow(r.GetIssue()));
        }
        // The block does not copy the certificate it was given into its report: the pointer is
        // null for passed rows as well as failed ones.
        EXPECT_EQ(nullptr, r.GetSigningCertificate());
    }
}

TEST_F(ValidationBlocks, CryptographicVerificationOnSamples)
{
    const char* helloDigest =
        "a591a6d40bf420404a011733cfb7b190d62c65bf0bcda32b57b277d9ad9f146e";  // "Hello World"
    Bytes digest;
    for (int i = 0; i < 32; ++i) {
        // Two hex characters make one byte: for i = 0 the slice is "a5", which gives 165, and i =
        // 31 takes the last pair, "6e". The 32 rounds use up the 64 characters.
        unsigned char b =
            static_cast<unsigned char>(std::stoi(std::string(helloDigest + 2 * i, 2), nullptr, 16));
        digest.Append(&b, 1);
    }
    {
        // One signer goes through two blocks that differ only in the digest. The pass shows that
        // the sample is good, so the second result can come from nothing but the missing content.
        auto cades = Sample("cades/validation/dss-2011/cades-content-tst.pkcs7");
        SignedCades::SignerInfo* signer = cades->GetSignerInfo(0);
        CadesCryptographicVerificationBlock withDigest;
        withDigest.SetSignature(signer);
        withDigest.SetSigningCertificate(signer->GetCertificate());
        withDigest.SetSignerDocumentDigest(digest);
        withDigest.Process();
        EXPECT_EQ(Report::repPassed,
                  withDigest.GetCryptographicVerificationReport().GetStatusIndication());

        CadesCryptographicVerificationBlock without;
        without.SetSignature(signer);
        without.SetSigningCertificate(signer->GetCertificate());
        without.Process();
        ExpectReport(without.GetCryptographicVerificationReport(), Report::repIndeterminate,
                     Report::repSignedDataNotFound, "Signer's document or hash not set");
    }
    {
        // No digest is set, so the signed digest is checked against the content carried inside the
        // signature.
        auto cades = Sample("cades/validation/dss-2011/cades-enveloping-broken.pkcs7");
        SignedCades::SignerInfo* signer = cades->GetSignerInfo(0);
        CadesCryptographicVerificationBlock block;
        block.SetSignature(signer);
        block.SetSigningCertificate(signer->GetCertificate());
        block.Process();
        const auto& r = block.GetCryptographicVerificationReport();
        EXPECT_EQ(Report::repFailed, r.GetStatusIndication());
        // The content check reports 122 (content that differs), not 136
        // (a caller's digest that differs): the block's hash-failure
        // sub-status is kept for the digest form.
        ExpectReport(r, Report::repFailed, Report::repSigCryptoFailure, Description(122));
    }
}

// ---- signature acceptance ------------------------------------------------------------

X509Chain ChainOf(const std::vector<X509Certificate>& certs)
{
    // Adds the certificates as elements in the order given and does nothing else: no path is built
    // and no signature is checked. That lets tests put together chains that do not belong to the
    // signer, or leave the leaf out.
    X509Chain chain;
    for (const X509Certificate& c : certs)
        chain.GetElements().Add(X509ChainElement(c));
    return chain;
}

TEST_F(ValidationBlocks, SignatureAcceptanceMissingInputs)
{
    // Both inputs are missing here, and the answer is 138 for the signature, not 102 for the
    // chain: the signature is looked at first.
    CadesSignatureAcceptanceValidationBlock none;
    none.Process();
    ExpectReport(none.GetSignatureAcceptanceValidationReport(), Report::repIndeterminate,
                 Report::repGeneric, Description(138));

    auto cades = Decode(Sign("leafA", "-cades -nodetach"));
    // With the signature present, the missing chain becomes the reported problem.
    CadesSignatureAcceptanceValidationBlock noChain;
    noChain.SetSignature(cades->GetSignerInfo(0));
    noChain.Process();
    ExpectReport(noChain.GetSignatureAcceptanceValidationReport(), Report::repIndeterminate,
                 Report::repGeneric, Description(102));
}

TEST_F(ValidationBlocks, SignatureAcceptance)
{
    // `ec` does not end in the certificate of leafA, which signs every row. The EC row still
    // reports nothing but the algorithm, so this block judges the material in the chain and does
    // not complain that the signer is not part of it.
    X509Chain good = ChainOf({Cert("leafA"), Cert("int"), Cert("root")});
    X509Chain ec = ChainOf({Cert("leafEC"), Cert("int"), Cert("root")});

    // `constraints` and `materialTypes` are the full expected lists, empty when nothing of that
    // kind is reported. The second row breaks two rules, a missing ESS attribute and a SHA-1
    // digest, yet expects the constraint alone and no material: a failed constraint ends the check
    // before the algorithms are judged.
    struct Row
    {
        const char* name;
        Bytes sig;
        X509Chain* chain;
        Report::cptReportStatus status;
        Report::cptReportSubStatus sub;
        std::vector<std::string> constraints;
        std::vector<int> materialTypes;
        std::string issue;
    } rows[] = {
        {"CAdES, SHA-256, RSA chain",
         Sign("leafA", "-cades -nodetach"),
         &good,
         Report::repPassed,
         Report::repNoSubStatusIndication,
         {},
         {},
         ""},
        {"no ESS attribute, weak digest",
         Sign("leafA", "-nodetach -md sha1"),
         &good,
         Report::repIndeterminate,
         Report::repSigConstraintsFailure,
         {"Signing certificate attribute"},
         {},
         "Signing certificate attribute is missing or empty."},
        {"SHA-1 digest",
         Sign("leafA", "-cades -nodetach -md sha1"),
         &good,
         Report::repIndeterminate,
         Report::repCryptoConstraintsFailureNoPOE,
         {},
         {0},
         "Invalid signature hash algorithm."},
        {"EC certificate in the chain",
         Sign("leafA", "-cades -nodetach"),
         &ec,
         Report::repIndeterminate,
         Report::repCryptoConstraintsFailureNoPOE,
         {},
         {1},
         "Invalid certificate signature algorithm."},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto cades = Decode(row.sig);
        CadesSignatureAcceptanceValidationBlock block;
        block.SetSignature(cades->GetSignerInfo(0));
        block.SetChain(row.chain);
        block.Process();
        const auto& r = block.GetSignatureAcceptanceValidationReport();
        ExpectReport(r, row.status, row.sub, row.issue);
        // The library arrays are copied to standard vectors so that one comparison covers length,
        // order and content, and an unexpected extra entry fails as well.
        std::vector<std::string> constraints;
        for (size_t i = 0; i < r.GetFailedConstraints().GetSize(); ++i)
            constraints.push_back(r.GetFailedConstraints()[i].c_str());
        EXPECT_EQ(row.constraints, constraints);
        std::vector<int> types;
        for (size_t i = 0; i < r.GetFailedCryptoMaterialIds().GetSize(); ++i)
            types.push_back(r.GetFailedCryptoMaterialIds()[i].GetType());
        EXPECT_EQ(row.materialTypes, types);
        // Signature material is identified by the SHA-1 hash of the signature value, and the
        // algorithm named is the digest that was refused, not the signature algorithm. The
        // emptiness test comes first because the row may have no material to index.
        if (!types.empty() && types[0] == 0) {
            EXPECT_STREQ("sha1", r.GetFailedCryptoMaterialIds()[0].GetAlgorithmName().c_str());
            EXPECT_STREQ(cades->GetSignerInfo(0)->GetSignatureValueSHA1HashHex().c_str(),
                         r.GetFailedCryptoMaterialIds()[0].GetID().c_str());
        }
        // Certificate material is identified by the certificate's hash and carries its key length,
        // here that of leafEC.
        if (!types.empty() && types[0] == 1) {
            EXPECT_EQ(Cert("leafEC").GetSHA1HashHex(), r.GetFailedCryptoMaterialIds()[0].GetID());
            EXPECT_EQ(Cert("leafEC").GetKeyLength(),
                      r.GetFailedCryptoMaterialIds()[0].GetKeyLength());
        }
    }
}

// RSA-PSS and SHA-3 are outside the accepted table: the signer's material
// is listed, once, as type 0.
TEST_F(ValidationBlocks, SignatureAcceptanceRefusesPssAndSha3)
{
    // Each row owns its decoded signature through a `unique_ptr` and so can be moved but not
    // copied. The rows are therefore pushed one by one as temporaries.
    struct Row
    {
        const char* name;
        std::unique_ptr<SignedCades> cades;
        std::string issue;
        std::string algorithm;  // empty: the signer's signature algorithm name
    };
    std::vector<Row> rows;
    rows.push_back({"RSA-PSS padding",
                    Decode(Sign("leafA", "-cades -nodetach -keyopt rsa_padding_mode:pss")),
                    "Invalid signature algorithm.", ""});
    rows.push_back({"SHA-3 sample",
                    Sample("cades/validation/dss-1419/CAdES-BpB-att-SHA3_256-SHA3_256withRSA.p7m"),
                    "Invalid signature hash algorithm.", "sha3-256"});
    // The leaf is left out and the remaining certificates use accepted algorithms, so the
    // signature is the one thing left to be refused.
    X509Chain rsa = ChainOf({Cert("int"), Cert("root")});
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        SignedCades::SignerInfo* signer = row.cades->GetSignerInfo(0);
        CadesSignatureAcceptanceValidationBlock block;
        block.SetSignature(signer);
        block.SetChain(&rsa);
        block.Process();
        const auto& r = block.GetSignatureAcceptanceValidationReport();
        ExpectReport(r, Report::repIndeterminate, Report::repCryptoConstraintsFailureNoPOE,
                     row.issue);
        // Fatal, because the next line reads element 0. The exact count also guards against the
        // same signature being listed twice.
        ASSERT_EQ(1u, r.GetFailedCryptoMaterialIds().GetSize());
        const CryptoMaterialIdentification& m = r.GetFailedCryptoMaterialIds()[0];
        EXPECT_EQ(CryptoMaterialIdentification::cmiSignature, m.GetType());
        EXPECT_STREQ(signer->GetSignatureValueSHA1HashHex().c_str(), m.GetID().c_str());
        // The name reported belongs to whichever algorithm was refused: the signature algorithm
        // for the PSS row, the hash for the SHA-3 row.
        const std::string expected =
            row.algorithm.empty() ? signer->GetSignatureAlgorithmName().c_str() : row.algorithm;
        EXPECT_EQ(expected, m.GetAlgorithmName().c_str());
    }
}

// ---- revocation freshness ------------------------------------------------------

TEST_F(ValidationBlocks, RevocationFreshness)
{
    const std::vector<unsigned char> crlDer = Pki().Bytes("crl.int-now.der");
    const X509Crl crl(crlDer.data(), static_cast<long>(crlDer.size()));
    const std::vector<unsigned char> respDer = Pki().Bytes("ocsp.leafA-good.resp");
    DostelLib::OcspResponse ocsp;
    ocsp.Decode(respDer.data(), static_cast<unsigned long>(respDer.size()));
    // The time base below is read from the first single response, so there has to be exactly one.
    ASSERT_EQ(1u, ocsp.GetSingleResponses().GetSize());
    // This is the `thisUpdate` of the single response, and the ages in the table are counted in
    // seconds from it.
    const int64_t produced = ocsp.GetSingleResponses().GetAt(0).GetThisUpdate();
    const X509Certificate leafA = Cert("leafA");
    const X509Certificate root = Cert("root");
    // A default-constructed certificate plays the part of a certificate that was not supplied.
    const X509Certificate empty;

    // Both limits are inclusive. A CRL passes at exactly `nextUpdate` and fails one second later;
    // with 20 seconds allowed, an OCSP response aged 20 passes and one aged 21 fails, while 60
    // allowed lets the same 21 pass. Where a CRL and an OCSP response are both given, the
    // 21-second row fails with the OCSP message, so the CRL does not make up for a stale response.
    // The self-signed root passes with no data and a time of 0.
    struct Row
    {
        const char* name;
        const X509Certificate* cert;
        const X509Crl* crl;
        const DostelLib::OcspResponse* ocsp;
        int64_t time;
        long maxOcsp;
        Report::cptReportStatus status;
        Report::cptReportSubStatus sub;
        std::string issue;
    } rows[] = {
        {"no certificate", &empty, &crl, nullptr, crl.GetThisUpdate(), 20, Report::repIndeterminate,
         Report::repNoSubStatusIndication, Description(105)},
        {"self-signed, no data", &root, nullptr, nullptr, 0, 20, Report::repPassed,
         Report::repNoSubStatusIndication, ""},
        {"no revocation data", &leafA, nullptr, nullptr, crl.GetThisUpdate(), 20,
         Report::repIndeterminate, Report::repNoSubStatusIndication, Description(147)},
        {"CRL in its window", &leafA, &crl, nullptr, crl.GetThisUpdate() + 60, 20,
         Report::repPassed, Report::repNoSubStatusIndication, ""},
        {"CRL at its nextUpdate", &leafA, &crl, nullptr, crl.GetNextUpdate(), 20, Report::repPassed,
         Report::repNoSubStatusIndication, ""},
        {"CRL after its nextUpdate", &leafA, &crl, nullptr, crl.GetNextUpdate() + 1, 20,
         Report::repFailed, Report::repNoSubStatusIndication,
         "Validation time is after CRL nextUpdate."},
        {"OCSP 20 s old", &leafA, &crl, &ocsp, produced + 20, 20, Report::repPassed,
         Report::repNoSubStatusIndication, ""},
        {"OCSP 21 s old", &leafA, &crl, &ocsp, produced + 21, 20, Report::repFailed,
         Report::repNoSubStatusIndication, "Revocation data are not fresh."},
        {"OCSP 21 s old, 60 s allowed", &leafA, nullptr, &ocsp, produced + 21, 60,
         Report::repPassed, Report::repNoSubStatusIndication, ""},
    };
    // The report of this block always answers sub-status 0, also for a
    // generic issue.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RevocationFreshnessCheckerBlock block;
        block.SetCertificate(*row.cert);
        // Null is a legal value for the CRL and the OCSP response and means that this kind of data
        // is not available.
        block.SetCrl(row.crl);
        block.SetOcspResponse(row.ocsp);
        block.SetValidationTime(row.time);
        block.SetMaxOcspResponseFreshness(row.maxOcsp);
        block.Process();
        ExpectReport(block.GetRevocationFreshnessCheckerReport(), row.status, row.sub, row.issue);
        // The copy is made after `Process`, and its report must hold the result already without a
        // second run.
        RevocationFreshnessCheckerBlock copy(block);
        EXPECT_EQ(row.status, copy.GetRevocationFreshnessCheckerReport().GetStatusIndication());
    }
}

TEST_F(ValidationBlocks, IsValidChain)
{
    X509Certificate leafA = Cert("leafA"), inter = Cert("int"), root = Cert("root");
    X509Chain chain = ChainOf({leafA, inter});
    // Builds an ESS identifier the way a signer would: a hash over the exported certificate plus
    // the name of the hash. `alg` and `a` have to name the same algorithm, or the identifier
    // matches nothing.
    auto idOf = [](const X509Certificate& c, const char* alg, CryptHash::cptHashAlgorithm a) {
        SigningCertificate id;
        id.SetHashAlg(alg);
        CryptHash h(a);
        h.Update(c.Export());
        Bytes out;
        h.Finish(out);
        id.SetHash(out);
        return id;
    };
    // Certificates outside the chain are passed as exported bytes, not as certificate objects.
    tarnstd::TarnVector<Bytes> others;
    others.Add(root.Export());
    tarnstd::TarnVector<Bytes> none;

    // An empty identifier list is not valid for lack of anything to contradict it; the answer is
    // 0.
    tarnstd::TarnVector<SigningCertificate> empty;
    EXPECT_EQ(0, CadesSignatureAcceptanceValidationBlock::IsValidChain(empty, others, &chain));

    tarnstd::TarnVector<SigningCertificate> all;
    // Each identifier uses a different hash, so matching must follow the algorithm named in the
    // identifier. The root is not in `chain`, so the result is 1 with `others` and 0 without it.
    all.Add(idOf(leafA, "sha256", CryptHash::cptHashSHA256));
    all.Add(idOf(inter, "sha1", CryptHash::cptHashSHA1));
    all.Add(idOf(root, "sha384", CryptHash::cptHashSHA384));
    EXPECT_EQ(1, CadesSignatureAcceptanceValidationBlock::IsValidChain(all, others, &chain));
    EXPECT_EQ(0, CadesSignatureAcceptanceValidationBlock::IsValidChain(all, none, &chain));

    // One match is not enough: leafA is in the chain, but leafR is neither there nor in `others`,
    // and that alone makes the result 0.
    tarnstd::TarnVector<SigningCertificate> stranger;
    stranger.Add(idOf(leafA, "sha256", CryptHash::cptHashSHA256));
    stranger.Add(idOf(Cert("leafR"), "sha256", CryptHash::cptHashSHA256));
    EXPECT_EQ(0, CadesSignatureAcceptanceValidationBlock::IsValidChain(stranger, others, &chain));
}

TEST_F(ValidationBlocks, AlgorithmHelpers)
{
    // Every value is put to all three helpers, so a row also shows which ones must refuse it. The
    // neighbours 671 and 672 are accepted by different helpers, the first as a signature algorithm
    // and the second as a hash. For key lengths the limit is inclusive: 2047 is refused and 2048
    // accepted.
    struct Row
    {
        int value;
        int hash, signature, keyLength;
    } rows[] = {
        {672, 1, 0, 0}, {675, 1, 0, 0}, {64, 0, 0, 0},   {6, 0, 0, 0},    {668, 0, 1, 0},
        {671, 0, 1, 0}, {65, 0, 0, 0},  {2047, 0, 0, 0}, {2048, 0, 0, 1}, {4096, 0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(row.hash,
                  CadesSignatureAcceptanceValidationBlock::IsValidHashAlgorithm(row.value));
        EXPECT_EQ(row.signature,
                  CadesSignatureAcceptanceValidationBlock::IsValidSignatureAlgorithm(row.value));
        EXPECT_EQ(row.keyLength,
                  CadesSignatureAcceptanceValidationBlock::IsValidSignatureKeyLength(row.value));
    }
}

// ---- weak material of the chain: CRL, OCSP response, short key ------------------

// Material of the chain that the fixed table refuses: a CRL signed with
// SHA-1 (type 2), an OCSP response signed with SHA-1 (type 3) and a 1024-bit
// intermediate signed with sha256WithRSAEncryption (type 1, its key length).
TEST_F(ValidationBlocks, SignatureAcceptanceWeakChainMaterial)
{
    const std::vector<unsigned char> crlDer = Pki().Bytes("crl.int-sha1.der");
    const X509Crl sha1Crl(crlDer.data(), static_cast<long>(crlDer.size()));
    tarntest::Responder sha1Responder;
    // `-rmd sha1` has the responder sign with SHA-1, so the weakness lies in the response and not
    // in the certificates.
    sha1Responder.args = {"-rmd", "sha1"};
    const std::string respDer = tarntest::MakeResponse(
        Pki(), tarntest::MakeRequest(Pki(), "leafA", "int", {"-no_nonce"}), sha1Responder);
    DostelLib::OcspResponse sha1Ocsp;
    sha1Ocsp.Decode(reinterpret_cast<const unsigned char*>(respDer.data()),
                    static_cast<unsigned long>(respDer.size()));
    const X509Certificate int1024 = Cert("int1024");

    // The revocation data travels inside the chain element of the certificate it concerns. leafA
    // is added last here, after the root; the check looks at the material of each element and does
    // not need the leaf to come first.
    X509Chain withCrl = ChainOf({Cert("int"), Cert("root")});
    withCrl.GetElements().Add(X509ChainElement(Cert("leafA"), sha1Crl));
    X509Chain withOcsp = ChainOf({Cert("int"), Cert("root")});
    withOcsp.GetElements().Add(X509ChainElement(Cert("leafA"), sha1Ocsp));
    // A single failed item is expected from this chain, the intermediate itself. The leaf below it
    // is not listed, so it is a certificate's own key length that counts.
    X509Chain shortKey = ChainOf({Cert("leafInt1024"), int1024, Cert("root")});

    // `id` is the SHA-1 hash of the refused object. `keyLength` 0 means not checked, which suits
    // the CRL and OCSP rows. The short key is reported under the certificate signature algorithm
    // message, so the key length in the material is what reveals the real cause.
    struct Row
    {
        const char* name;
        X509Chain* chain;
        CryptoMaterialIdentification::cptMaterialType type;
        std::string id;
        int keyLength;
        std::string issue;
    } rows[] = {
        {"SHA-1 CRL", &withCrl, CryptoMaterialIdentification::cmiCrl,
         sha1Crl.GetSHA1HashHex().c_str(), 0, "Invalid CRL signature algorithm."},
        {"SHA-1 OCSP response", &withOcsp, CryptoMaterialIdentification::cmiOcspResponse,
         sha1Ocsp.GetSHA1HashHex().c_str(), 0, "Invalid OCSP response signature algorithm."},
        {"1024-bit intermediate", &shortKey, CryptoMaterialIdentification::cmiCertificate,
         int1024.GetSHA1HashHex().c_str(), 1024, "Invalid certificate signature algorithm."},
    };
    // One good signature serves all the rows, so what differs between them is the chain alone.
    const Bytes sig = Sign("leafA", "-cades -nodetach");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto cades = Decode(sig);
        CadesSignatureAcceptanceValidationBlock block;
        block.SetSignature(cades->GetSignerInfo(0));
        block.SetChain(row.chain);
        block.Process();
        const auto& r = block.GetSignatureAcceptanceValidationReport();
        ExpectReport(r, Report::repIndeterminate, Report::repCryptoConstraintsFailureNoPOE,
                     row.issue);
        ASSERT_EQ(1u, r.GetFailedCryptoMaterialIds().GetSize());
        const CryptoMaterialIdentification& m = r.GetFailedCryptoMaterialIds()[0];
        EXPECT_EQ(row.type, m.GetType());
        EXPECT_EQ(row.id, m.GetID().c_str());
        if (row.keyLength) {
            EXPECT_EQ(row.keyLength, m.GetKeyLength());
        }
    }
    // Confirms that the response made above really is signed with SHA-1 and can be reached through
    // the chain; otherwise the OCSP row could be refused for some other reason.
    EXPECT_STREQ("sha1WithRSAEncryption",
                 withOcsp.EnumOcspResponses().GetAt(0).GetSignatureAlgorithmName().c_str());
}

// A real token whose ESS identifiers list the whole chain of the TSA
// (`ess_cert_id_chain = yes`): the identifiers match the TSA's chain, the
// root either in the chain or among the other certificates.
TEST_F(ValidationBlocks, IsValidChainWithEssChainToken)
{
    const std::vector<unsigned char> der = Pki().Bytes("tsa.esschain.token");
    // A timestamp token is itself a CMS SignedData, so the same decoder reads it.
    auto token = Decode(Bytes(der.data(), der.size()));
    tarnstd::TarnVector<SigningCertificate> ids =
        token->GetSignerInfo(0)->GetSigningCertificate().GetCertificateIdentifiers();
    // One identifier each for the TSA, the intermediate and the root. With fewer, the cases below
    // would not show what a missing certificate does.
    ASSERT_EQ(3u, ids.GetSize());
    X509Chain full = ChainOf({Cert("tsa"), Cert("int"), Cert("root")});
    X509Chain partial = ChainOf({Cert("tsa"), Cert("int")});
    X509Chain tsaOnly = ChainOf({Cert("tsa")});
    tarnstd::TarnVector<Bytes> root;
    root.Add(Cert("root").Export());
    tarnstd::TarnVector<Bytes> none;
    // Every identifier must be found in the chain or among the other certificates. `full` holds
    // all three; `partial` lacks the root and passes only when the root is supplied separately;
    // `tsaOnly` fails even with the root supplied, because the intermediate is in neither place.
    EXPECT_EQ(1, CadesSignatureAcceptanceValidationBlock::IsValidChain(ids, none, &full));
    EXPECT_EQ(1, CadesSignatureAcceptanceValidationBlock::IsValidChain(ids, root, &partial));
    EXPECT_EQ(0, CadesSignatureAcceptanceValidationBlock::IsValidChain(ids, none, &partial));
    EXPECT_EQ(0, CadesSignatureAcceptanceValidationBlock::IsValidChain(ids, root, &tsaOnly));
}

}  // namespace
