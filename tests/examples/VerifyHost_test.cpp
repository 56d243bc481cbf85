// tarn-verify over signatures of the test PKI, some edited here, for what
// its verdict may and may not claim: a document named with --content is
// compared with an embedded signature's content; an archive time stamp is
// printed valid only when the library judged it; and the parts nobody
// judges (counter-signatures, content and CAdES-C time stamps, signature
// time stamps that do not decode) are named as not checked.
#include "host_rows.h"

#include "common/tools.h"
#include "peers/LocalPeers.h"
#include "pki/TestPki.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using tarntest::Places;

std::string FilledIn(std::string text, const Places& places)
{
    for (const auto& [name, value] : places)
        for (size_t at; (at = text.find("{" + name + "}")) != std::string::npos;)
            text.replace(at, name.size() + 2, value);
    return text;
}

bool HasLine(const std::string& text, const std::string& pattern)
{
    return std::regex_search(text, std::regex(pattern, std::regex::multiline));
}

std::string Tlv(unsigned char tag, const std::string& body)
{
    std::string out(1, static_cast<char>(tag));
    if (body.size() < 0x80) {
        out += static_cast<char>(body.size());
    } else {
        std::string length;
        for (size_t n = body.size(); n; n >>= 8)
            length.insert(length.begin(), static_cast<char>(n & 0xff));
        out += static_cast<char>(0x80 | length.size());
        out += length;
    }
    return out + body;
}

// One DER element at `at`: where its value starts and how long it is.
struct Element
{
    size_t start = 0;  // the tag
    size_t value = 0;  // the first value octet
    size_t length = 0;
    size_t End() const { return value + length; }
};

Element ElementAt(const std::string& der, size_t at)
{
    Element e;
    e.start = at;
    size_t p = at + 1;
    const unsigned char first = static_cast<unsigned char>(der.at(p++));
    if (first < 0x80) {
        e.length = first;
    } else {
        for (unsigned char n = first & 0x7f; n > 0; --n)
            e.length = (e.length << 8) | static_cast<unsigned char>(der.at(p++));
    }
    e.value = p;
    return e;
}

// The first SignerInfo of a SignedData ContentInfo (DER), as its bytes.
std::string FirstSignerInfo(const std::string& der)
{
    const Element contentInfo = ElementAt(der, 0);
    const Element type = ElementAt(der, contentInfo.value);
    const Element explicitContent = ElementAt(der, type.End());
    const Element signedData = ElementAt(der, explicitContent.value);
    Element last;
    for (size_t at = signedData.value; at < signedData.End(); at = last.End())
        last = ElementAt(der, at);  // the signerInfos SET comes last
    const Element first = ElementAt(der, last.value);
    return der.substr(first.start, first.End() - first.start);
}

// The first value of the first signer's unsigned attribute `oid`.
std::string UnsignedValue(const std::string& der, const char* oid)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    std::string out;
    CMS_SignerInfo* si = cms ? sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0) : nullptr;
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    const int at = si && obj ? CMS_unsigned_get_attr_by_OBJ(si, obj, -1) : -1;
    const ASN1_TYPE* value =
        at >= 0 ? X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0) : nullptr;
    if (value && value->type == V_ASN1_SEQUENCE)
        out.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value->value.sequence)),
                   static_cast<size_t>(ASN1_STRING_length(value->value.sequence)));
    ASN1_OBJECT_free(obj);
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
    EXPECT_FALSE(out.empty()) << "no " << oid;
    return out;
}

// `der` with the last octet of the first signer's signature value changed.
std::string WithBrokenSignatureValue(std::string der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    CMS_SignerInfo* si = cms ? sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0) : nullptr;
    const ASN1_OCTET_STRING* sig = si ? CMS_SignerInfo_get0_signature(si) : nullptr;
    EXPECT_NE(nullptr, sig);
    if (sig) {
        const std::string value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(sig)),
                                static_cast<size_t>(ASN1_STRING_length(sig)));
        const size_t at = der.find(value);
        EXPECT_NE(std::string::npos, at);
        if (at != std::string::npos)
            der[at + value.size() - 1] ^= 0x01;
    }
    CMS_ContentInfo_free(cms);
    return der;
}

// A CAdES signature by leafA over `content` (embedded, SHA-256) with one
// more signed attribute `oid` whose value is `value` (a DER SEQUENCE).
std::string SignWithSignedAttribute(const std::string& content, const char* oid,
                                    const std::string& value)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    BIO* in = BIO_new_file(pki.Path("leafA.cert.pem").c_str(), "r");
    X509* cert = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    in = BIO_new_file(pki.Path("leafA.key.pem").c_str(), "r");
    EVP_PKEY* key = in ? PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    EXPECT_TRUE(cert && key);
    const unsigned flags = CMS_BINARY | CMS_PARTIAL;
    BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, data, flags);
    CMS_SignerInfo* si = CMS_add1_signer(cms, cert, key, EVP_sha256(), CMS_BINARY | CMS_CADES);
    EXPECT_NE(nullptr, si);
    EXPECT_EQ(1, CMS_signed_add1_attr_by_txt(si, oid, V_ASN1_SEQUENCE,
                                             reinterpret_cast<const unsigned char*>(value.data()),
                                             static_cast<int>(value.size())));
    EXPECT_EQ(1, CMS_final(cms, data, nullptr, flags));
    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(der);
    BIO_free(data);
    CMS_ContentInfo_free(cms);
    X509_free(cert);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return out;
}

// The signatures the rows name, made once per process in the test's own
// folder.
const Places& Signatures()
{
    static const Places places = [] {
        const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
        const std::string dir = tarntest::PerTestDir();
        const std::string fx = std::string(TARN_PYTHON) + " '" + TARN_ATS_FIXTURE + "' ";
        Places p;
        p["doc"] = tarntest::WriteTempFile("verify-doc.txt", "a document to verify\n");
        p["other"] = tarntest::WriteTempFile("verify-other.txt", "another document\n");
        p["cert"] = pki.Path("leafA.cert.pem");
        p["key"] = pki.Path("leafA.key.pem");
        const std::string sign = "openssl cms -sign -binary -nodetach -md sha256 -in {doc} "
                                 "-signer {cert} -inkey {key} -outform DER ";
        p["cades"] = dir + "/cades.p7s";
        tarntest::RunTool(FilledIn(sign + "-cades -out {cades}", p));
        p["plain"] = dir + "/plain.p7s";
        tarntest::RunTool(FilledIn(sign + "-out {plain}", p));
        const std::string cades = tarntest::ReadFile(p["cades"]);
        const std::string token = tarntest::ReadFile(pki.Path("tsa.default.token"));

        p["lta"] = std::string(TARN_CADES2_FIXTURE_DIR) + "/lta.p7m";
        p["ltabroken"] = tarntest::WriteTempFile(
            "verify-lta-broken.p7m", WithBrokenSignatureValue(tarntest::ReadFile(p["lta"])));
        // lta-v3 carries no signing-certificate attribute: the library stops
        // before its archive phase (134).
        p["ltav3"] = std::string(TARN_ATS_FIXTURE_DIR) + "/lta-v3.p7m";
        // That archive time stamp moved onto another signature of leafA
        // without the attribute.
        p["ats"] = tarntest::WriteTempFile(
            "verify-ats.der", UnsignedValue(tarntest::ReadFile(p["ltav3"]), "0.4.0.1733.2.4"));
        p["moved"] = dir + "/moved.p7s";
        tarntest::RunTool(FilledIn(fx + "add-unsigned {plain} 0.4.0.1733.2.4 {ats} {moved}", p));

        // A counter-signature whose signature value was changed: another
        // signer's SignerInfo as the countersignature attribute.
        std::string counter = FirstSignerInfo(tarntest::ReadFile(p["plain"]));
        counter[counter.size() - 1] ^= 0x01;  // its signature value's last octet
        p["counter"] = tarntest::WriteTempFile("verify-counter.der", counter);
        p["countered"] = dir + "/countered.p7s";
        tarntest::RunTool(
            FilledIn(fx + "add-unsigned {cades} 1.2.840.113549.1.9.6 {counter} {countered}", p));
        // The PKI's canned token (over other data) as a CAdES-C time stamp,
        // and wrapped in an OCTET STRING as a signature time stamp that does
        // not decode.
        p["token"] = pki.Path("tsa.default.token");
        p["escstamped"] = dir + "/esc.p7s";
        tarntest::RunTool(FilledIn(
            fx + "add-unsigned {cades} 1.2.840.113549.1.9.16.2.25 {token} {escstamped}", p));
        p["wrapped"] = tarntest::WriteTempFile("verify-wrapped.der", Tlv(0x04, token));
        p["undecodable"] = dir + "/undecodable.p7s";
        tarntest::RunTool(FilledIn(
            fx + "add-unsigned {cades} 1.2.840.113549.1.9.16.2.14 {wrapped} {undecodable}", p));
        // The same wrapped token as an archive time stamp, beside an intact
        // one and alone: the library passes over both with a Warning.
        p["ltaundecodable"] = dir + "/lta-undecodable.p7m";
        tarntest::RunTool(
            FilledIn(fx + "add-unsigned {lta} 0.4.0.1733.2.4 {wrapped} {ltaundecodable}", p));
        p["atsundecodable"] = dir + "/ats-undecodable.p7s";
        tarntest::RunTool(
            FilledIn(fx + "add-unsigned {cades} 0.4.0.1733.2.4 {wrapped} {atsundecodable}", p));
        p["contentstamped"] = tarntest::WriteTempFile(
            "verify-content-stamped.p7s",
            SignWithSignedAttribute("a document to verify\n", "1.2.840.113549.1.9.16.2.20", token));
        EXPECT_FALSE(cades.empty());
        return p;
    }();
    return places;
}

struct VerifyRow
{
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;   // ECMAScript, each must match a line of standard output
    std::vector<std::string> absent;  // ECMAScript, none may match
};

const char kArchiveValid[] = "^    verdict: +valid$";
const char kArchiveImprintMatches[] =
    "^    imprint: +matches \\(.* of the signature as carried\\)$";

TEST(VerifyHost, VerdictsSayOnlyWhatWasChecked)
{
    const VerifyRow rows[] = {
        // --content with an embedded signature: compared, not passed over.
        {"embedded, its own content given",
         {"--in", "{cades}", "--content", "{doc}"},
         0,
         {"^Result: every check holds$"},
         {"^Content: "}},
        {"embedded, another document given",
         {"--in", "{cades}", "--content", "{other}"},
         1,
         {"^Content: DOES NOT MATCH the embedded content \\(.*verify-other\\.txt\\)$",
          "^  Signature value: +intact$", "^Result: a check FAILED$"},
         {}},
        // Archive time stamps: valid only when the library judged them.
        {"intact LTA",
         {"--in", "{lta}"},
         0,
         {kArchiveValid, kArchiveImprintMatches, "every entry found",
          "^Result: every check holds$"},
         {"not checked \\(error"}},
        {"LTA with its signature value changed",
         {"--in", "{ltabroken}"},
         1,
         {"^  Signature value: +BROKEN", "^    verdict: +not checked \\(error 140",
          "^    hash index: +v3, .*; not checked$"},
         {kArchiveValid, kArchiveImprintMatches, "every entry found"}},
        {"archive time stamp moved onto a signature without signing certificate",
         {"--in", "{moved}"},
         1,
         {"^  Signing certificate: +no attribute$", "^    verdict: +not checked \\(error 134",
          "^Result: a check FAILED$"},
         {kArchiveValid, kArchiveImprintMatches, "every entry found"}},
        {"lta-v3: archived, no signing-certificate attribute",
         {"--in", "{ltav3}"},
         1,
         {"^    verdict: +not checked \\(error 134"},
         {kArchiveValid, kArchiveImprintMatches}},
        {"LTA with a second archive time stamp that does not decode",
         {"--in", "{ltaundecodable}"},
         1,
         {kArchiveValid, "^  Archive time stamps: +1 of 2 do not decode, NOT VERIFIED$",
          "^Result: a check FAILED$"},
         {"^Result: every check holds$"}},
        {"an archive time stamp that does not decode, alone",
         {"--in", "{atsundecodable}"},
         1,
         {"^  Archive time stamps: +1 of 1 do not decode, NOT VERIFIED$",
          "^Result: a check FAILED$"},
         {"^Result: every check holds$"}},
        // Parts present and judged by nobody are named.
        {"counter-signature with a changed signature value",
         {"--in", "{countered}"},
         0,
         {"^  Counter-signatures: +1 present, not checked by this host$"},
         {}},
        {"content time stamp",
         {"--in", "{contentstamped}"},
         0,
         {"^  Content time stamps: +1 present, not checked by this host$"},
         {}},
        {"CAdES-C time stamp",
         {"--in", "{escstamped}"},
         0,
         {"^  CAdES-C time stamps: +1 present, not checked by this host$"},
         {}},
        {"signature time stamp that does not decode",
         {"--in", "{undecodable}"},
         0,
         {"^  Time stamp 1: +does not decode: skipped \\(error [0-9]+\\)$"},
         {"^    token signature:"}},
        {"none of them",
         {"--in", "{cades}"},
         0,
         {"^Result: every check holds$"},
         {"present, not checked by this host", "skipped \\(error", "^Content: "}},
    };
    for (const VerifyRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args;
        for (const std::string& a : row.args)
            args.push_back(FilledIn(a, Signatures()));
        const tarntest::HostResult r = tarntest::RunHost("tarn-verify", args);
        EXPECT_EQ(row.status, r.status) << r.out << r.err;
        EXPECT_EQ("", r.err);
        for (const std::string& line : row.lines)
            EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out;
        for (const std::string& line : row.absent)
            EXPECT_FALSE(HasLine(r.out, line)) << line << "\n" << r.out;
    }
}

}  // namespace
