// Every CMS signature, CAdES signature and time-stamp token of the sample
// manifest, decoded by SignedCms: the structure the manifest states, and
// the very bytes back from Encode - BER, unsorted sets and all.
#include <velcor/CryptException.h>
#include <velcor/MimeTypeAttribute.h>
#include <velcor/SignedCms.h>
#include <velcor/SigningCertificateAttribute.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include <openssl/cms.h>
#include <openssl/crypto.h>

#include "common/tools.h"
#include "manifest.h"
#include "velcor_start.h"

namespace {

using VelcorLib::SignedCms;
using Bytes = tarnstd::TarnArray<unsigned char>;

// The length is passed along with the pointer, so zero bytes inside the DER do not end the copy
// early.
Bytes ToBytes(const std::string& s)
{
    return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string ToString(const Bytes& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

// "1 signerInfo", "2 (DSS) = 1 signerInfo +1 counterSig", "1 (TSA
// signerInfo)": the top-level count is the number just before the first
// "signerInfo"; counter-signatures sit inside a signer.
long TopLevelSigners(const std::string& column)
{
    // In "2 (DSS) = 1 signerInfo +1 counterSig" the search stops at the first "signerInfo", steps
    // back over the blank to the digit 1 and returns 1, not the 2 at the front. In "1 (TSA
    // signerInfo)" it steps back over "(TSA " to the 1. Without the word, or without a number
    // before it, the result is -1, which no signer count equals.
    size_t at = column.find("signerInfo");
    if (at == std::string::npos)
        return -1;
    size_t end = at;
    while (end > 0 && !std::isdigit(static_cast<unsigned char>(column[end - 1])))
        --end;
    size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(column[start - 1])))
        --start;
    return start == end ? -1 : std::stol(column.substr(start, end - start));
}

// Time-stamp tokens get their OID from the row's kind alone; for the other kinds the name in the
// probe notes is translated. A name without a translation comes back inside a text that is no OID,
// so the comparison in the test fails and shows the name.
std::string ContentTypeOid(const interop::ManifestRow& row)
{
    if (row["kind"] == "tst")
        return "1.2.840.113549.1.9.16.1.4";  // id-ct-TSTInfo
    const std::string name = interop::ValueAfter(row["openssl_probe_notes"], "eContentType");
    if (name == "pkcs7-data")
        return "1.2.840.113549.1.7.1";
    if (name == "pkcs7-signedData")
        return "1.2.840.113549.1.7.2";
    return "unknown name " + name;
}

// True when OpenSSL's own decode and re-encode gives other bytes.
bool OpenSslRoundTripChanges(const std::string& der)
{
    // d2i moves the pointer it is given past what it read, so it gets this copy. Input that
    // OpenSSL cannot decode counts as changed.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    if (!cms)
        return true;
    // A null target makes i2d allocate the buffer itself, which is why OPENSSL_free has to release
    // it below.
    unsigned char* out = nullptr;
    int n = i2d_CMS_ContentInfo(cms, &out);
    // The length is tested first, so a failed encode never builds a string from a null buffer or a
    // negative size.
    bool changed =
        n <= 0 || std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)) != der;
    OPENSSL_free(out);
    CMS_ContentInfo_free(cms);
    return changed;
}

TEST(SignedCmsSamples, DecodeAsTheManifestSaysAndEncodeGivesTheInputBack)
{
    const std::string dir = interop::SampleDir();
    if (dir.empty())
        GTEST_SKIP() << "the real-world samples were not found";
    tarntest::StartVelcorForTests();
    const auto rows = interop::RowsOfKinds(interop::ReadManifest(dir), {"cades", "cms", "tst"});
    // The exact count guards the loop: a filter or manifest that lost rows would otherwise pass
    // while checking fewer samples.
    ASSERT_EQ(73u, rows.size());

    size_t changedByOpenSsl = 0;
    for (const interop::ManifestRow& row : rows) {
        SCOPED_TRACE(row["path"]);
        const std::string der = tarntest::ReadFile(dir + "/" + row["path"]);
        // An unreadable sample ends the whole test, whereas a Decode that throws is recorded below
        // and the loop goes on with the next sample.
        ASSERT_FALSE(der.empty());
        const std::string& notes = row["openssl_probe_notes"];

        SignedCms cms;
        try {
            cms.Decode(ToBytes(der));
        } catch (const VelcorLib::CryptException& e) {
            ADD_FAILURE() << "Decode threw " << e.GetErrorNumber();
            continue;
        }
        // The manifest side is a signed long because -1 stands for a column that could not be
        // read; the library's count is cast to match.
        EXPECT_EQ(TopLevelSigners(row["n_signatures"]),
                  static_cast<long>(cms.GetSignerInfoCount()));
        EXPECT_EQ(ContentTypeOid(row), cms.GetContentType().c_str());
        const std::string detached = interop::ValueAfter(notes, "detached");
        // Only the exact word "yes" expects 1; a note with another value, or with none, expects an
        // embedded content.
        EXPECT_EQ(detached == "yes" ? 1 : 0, cms.IsDetached());
        EXPECT_EQ(interop::NumberAfter(notes, "certs"),
                  static_cast<long>(cms.GetCertificates().GetSize()));
        EXPECT_EQ(interop::NumberAfter(notes, "crls"), static_cast<long>(cms.GetCrls().GetSize()));
        // The notes count OCSP responses under otherRevInfo, apart from the CRLs, so the two
        // numbers are compared with separate lists.
        EXPECT_EQ(interop::NumberAfter(notes, "otherRevInfo"),
                  static_cast<long>(cms.GetOcspResponses().GetSize()));
        for (size_t i = 0; i < cms.GetSignerInfoCount(); ++i) {
            const SignedCms::SignerInfo* signer = cms.GetSignerInfo(i);
            ASSERT_NE(nullptr, signer);
            EXPECT_GT(signer->GetSignatureValue().GetSize(), 0u);
            EXPECT_NE(0, signer->GetHashAlgorithmNID());
        }
        // The index just past the last signer must give null rather than throw or return a stale
        // signer; for a message without signers this asks for index 0.
        EXPECT_EQ(nullptr, cms.GetSignerInfo(cms.GetSignerInfoCount()));

        // The held bytes, not a re-encoding.
        EXPECT_TRUE(der == ToString(cms.Encode()));
        // This only counts the samples where OpenSSL would alter the bytes; the total after the
        // loop shows that the byte comparison above was put to a real test.
        changedByOpenSsl += OpenSslRoundTripChanges(der) ? 1u : 0u;
    }
    // The samples include the cases a re-encoding would break: sorted sets,
    // BER lengths.
    EXPECT_EQ(25u, changedByOpenSsl);
}

// The test hands over no certificate of its own, so the signer's certificate has to be found by
// way of the decoded message.
TEST(SignedCmsSamples, ASignerNamedByKeyIdentifierFindsItsCertificate)
{
    const std::string dir = interop::SampleDir();
    if (dir.empty())
        GTEST_SKIP() << "the real-world samples were not found";
    tarntest::StartVelcorForTests();
    SignedCms cms;
    cms.Decode(ToBytes(tarntest::ReadFile(dir + "/cades/validation/counterSig.p7m")));
    // The count is asserted before signer 0 is fetched, as the pointer is used below without a
    // null check.
    ASSERT_EQ(1u, cms.GetSignerInfoCount());
    const SignedCms::SignerInfo* signer = cms.GetSignerInfo(0);
    EXPECT_EQ(3u, signer->GetVersion());  // subjectKeyIdentifier
    EXPECT_NE(nullptr, signer->GetCertificate().GetX509());
}

// The UTF8String that `openssl cms -cmsout -print` shows for the first
// mime-type attribute of `path`; empty when there is none.
std::string OpenSslMimeType(const std::string& path)
{
    // The quotes keep a path with blanks in one piece for the shell, and error output is dropped
    // so that only the printed structure is searched.
    const std::string command =
        "openssl cms -cmsout -print -inform DER -in '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::string();
    std::string out;
    char buf[4096];
    size_t n = 0;
    // The printout can be longer than the buffer, so it is gathered in pieces until fread returns
    // 0.
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    size_t at = out.find("(0.4.0.1733.2.1)");
    // The text is searched from the attribute's OID onwards, so a UTF8STRING printed earlier for
    // something else is not taken. If the OID is missing, npos is carried on to the check below.
    at = at == std::string::npos ? at : out.find("UTF8STRING:", at);
    if (at == std::string::npos)
        return std::string();
    // 11 is the length of "UTF8STRING:", so the result starts right behind the colon and ends
    // before the line break.
    at += 11;
    return out.substr(at, out.find('\n', at) - at);
}

TEST(MimeTypeSamples, TheTextIsTheOneOpenSslShows)
{
    const std::string dir = interop::SampleDir();
    if (dir.empty())
        GTEST_SKIP() << "the real-world samples were not found";
    tarntest::StartVelcorForTests();
    for (const char* name : {"cades/validation/cades-bes-signeddata-enveloping.p7m",
                             "cades/validation/evidence-record/C-B-B-detached.p7s"}) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        const std::string expected = OpenSslMimeType(path);
        // An empty text means that the openssl command failed or showed no such attribute; going
        // on would compare against nothing.
        ASSERT_FALSE(expected.empty());
        const std::string der = tarntest::ReadFile(path);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_NE(nullptr, cms);
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
        ASN1_OBJECT* type = OBJ_txt2obj("0.4.0.1733.2.1", 1);
        // The search starts at -1, which means from the first attribute, and a missing signer
        // gives the same -1 as a missing attribute.
        int at = si ? CMS_signed_get_attr_by_OBJ(si, type, -1) : -1;
        ASN1_OBJECT_free(type);
        // The attribute still belongs to cms and is not freed here, so cms has to stay alive until
        // mime has been read.
        X509_ATTRIBUTE* attr = at >= 0 ? CMS_signed_get_attr(si, at) : nullptr;
        EXPECT_NE(nullptr, attr);
        // A missing attribute is an EXPECT failure and a skipped block, not an ASSERT, so that cms
        // is still freed at the end of the round.
        if (attr) {
            VelcorLib::MimeTypeAttribute mime(attr);
            const char16_t* text = mime.GetMimeTypeString().c_str();
            std::string narrow;
            for (const char16_t* c = text; c && *c; ++c)
                narrow.push_back(static_cast<char>(*c));  // the samples' texts are ASCII
            EXPECT_EQ(expected, narrow);
        }
        CMS_ContentInfo_free(cms);
    }
}

// The first signer's signing-certificate attribute of a sample (either
// version), or null; the caller frees it.
X509_ATTRIBUTE* FirstSigningCertificate(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    CMS_SignerInfo* si = cms ? sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0) : nullptr;
    X509_ATTRIBUTE* attr = nullptr;
    // Version 2 is looked up first. Once attr is set, the second round searches no more, so a
    // signer carrying both versions yields version 2 and no copy is lost.
    for (int nid : {NID_id_smime_aa_signingCertificateV2, NID_id_smime_aa_signingCertificate}) {
        int at = si && !attr ? CMS_signed_get_attr_by_NID(si, nid, -1) : -1;
        // The found attribute is owned by cms, which is freed before the return, so the caller
        // receives a duplicate.
        if (at >= 0)
            attr = X509_ATTRIBUTE_dup(CMS_signed_get_attr(si, at));
    }
    CMS_ContentInfo_free(cms);
    return attr;
}

TEST(SigningCertificateSamples, IdentifiersAsTheSignersWroteThem)
{
    const std::string dir = interop::SampleDir();
    if (dir.empty())
        GTEST_SKIP() << "the real-world samples were not found";
    tarntest::StartVelcorForTests();
    // A null algorithm means that the name is not compared for that sample; the other columns are
    // checked for every row.
    struct Row
    {
        const char* path;
        const char* oid;
        size_t identifiers;
        const char* algorithm;  // of the first identifier
        bool serial;            // the first identifier carries issuerSerial
    };
    const Row rows[] = {
        {"cades/validation/counterSig.p7m", "1.2.840.113549.1.9.16.2.12", 1, "sha1", true},
        {"cades/validation/Signature-C-B-LTA-10.p7m", "1.2.840.113549.1.9.16.2.47", 4, nullptr,
         true},
        {"cades/validation/dss-1419/CAdES-BpB-att-SHA3_256-SHA256withRSA.p7m",
         "1.2.840.113549.1.9.16.2.47", 1, nullptr, false},
        {"cades/validation/dss-728/CADES-B-DETACHED-withpolicy1586434883385020407.cades",
         "1.2.840.113549.1.9.16.2.47", 1, "sha256", true},
        {"cades/validation/cades-bes-signeddata-enveloping.p7m", "1.2.840.113549.1.9.16.2.47", 1,
         "sha512", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        X509_ATTRIBUTE* attr = FirstSigningCertificate(tarntest::ReadFile(dir + "/" + row.path));
        ASSERT_NE(nullptr, attr);
        VelcorLib::SigningCertificateAttribute decoded(attr);
        // The attribute is released before the first check, so everything below has to come from
        // decoded alone.
        X509_ATTRIBUTE_free(attr);
        EXPECT_STREQ(row.oid, decoded.GetOID().c_str());
        // The count is asserted because GetAt(0) follows directly.
        ASSERT_EQ(row.identifiers, decoded.GetCertificateIdentifiers().GetSize());
        const VelcorLib::SigningCertificate& first = decoded.GetCertificateIdentifiers().GetAt(0);
        if (row.algorithm) {
            EXPECT_STREQ(row.algorithm, first.GetHashAlgorithm().c_str());
        }
        EXPECT_EQ(row.serial, first.GetSerial() != nullptr);
        // 20 bytes is the length of a SHA-1 hash, the shortest one expected among these rows.
        EXPECT_GE(first.GetHash().GetSize(), 20u);
    }
}

}  // namespace
