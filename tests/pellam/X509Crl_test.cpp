// libpellam's CRL class on CRLs the openssl tool made at test time: the
// fields against the tool's own reading, the PEM edge cases (END before
// BEGIN included), the algorithm names of RSA, P-256 and RSASSA-PSS CRLs,
// CRLs that must not load, copies and comparisons.
#include <pellam/CrlException.h>
#include <pellam/X509Crl.h>
#include <pellam/X509CrlName.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/printers.h"
#include "common/tools.h"
#include "crl_fixtures.h"
#include "pki/TestPki.h"
#include "support/ossl_ptr.h"

namespace {

using PellamLib::CrlException;
using PellamLib::X509Crl;
using PellamLib::X509CrlName;
using pellamtest::Failure;
using pellamtest::FailureOf;
using pellamtest::Fixture;
using tarntest::ReadFile;
using tarntest::RunTool;
using tarntest::TestPki;
using tarntest::ToUtf8;

// Turns the bytes into a string so that EXPECT_EQ can compare them. The size is passed explicitly
// because DER may contain zero bytes, at which a C string would end.
std::string Der(const tarnstd::TarnArray<unsigned char>& a)
{
    return std::string(reinterpret_cast<const char*>(a.GetData()), a.GetSize());
}

X509Crl LoadPem(const std::string& path)
{
    X509Crl crl;
    crl.ImportPEM(tarnstd::TarnString(ReadFile(path).c_str()));
    return crl;
}

// Goes through the constructor that takes bytes and a length, whereas LoadPem fills an empty
// object with ImportPEM, so the tests cover both ways in.
X509Crl LoadDer(const std::string& path)
{
    const std::string der = ReadFile(path);
    return X509Crl(reinterpret_cast<const unsigned char*>(der.data()),
                   static_cast<long>(der.size()));
}

// "key=value" of `openssl crl -noout <option>`, without the key.
std::string ToolField(const std::string& path, const std::string& option, const std::string& key)
{
    // The option is pasted into the command as it is, so it may hold several flags. The path
    // stands in single quotes and must not contain one itself.
    std::string line = RunTool("openssl crl -in '" + path + "' -noout " + option);
    // A wrong key is recorded without stopping, and the cut below goes on regardless. For
    // "crlNumber=0xFF" and a newline, the result is "0xFF".
    EXPECT_EQ(0u, line.rfind(key + "=", 0)) << line;
    line = line.substr(key.size() + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The tool's date text ("Jul  1 00:00:00 2022 GMT") as seconds.
int64_t ToolTime(const std::string& path, const std::string& option, const std::string& key)
{
    const std::string text = ToolField(path, option, key);
    // Zeroed first, so that fields strptime does not set have a defined value. A blank in the
    // format matches any run of blanks, so the two in "Jul  1" are accepted.
    struct tm t = {};
    EXPECT_NE(nullptr, strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &t)) << text;
    // timegm reads the fields as UTC, as the GMT text demands; mktime would shift the result by
    // the machine's time zone.
    return static_cast<int64_t>(timegm(&t));
}

TEST(X509Crl, FieldsMatchTheTool)
{
    const TestPki& pki = TestPki::ForThisRun();
    const struct
    {
        std::string path;
        // The value as encoded in the CRL, one less than the usual name: 1 is a v2 CRL and 0 is a
        // v1 CRL.
        unsigned long version;
        const char* signature;
        const char* hash;
        // Three cases: a text is compared as it stands, "" means the CRL has no number, and null
        // means the number is not fixed in this table and the tool is asked for it.
        const char* numberDec;
        const char* numberHex;
        bool keyId;
    } rows[] = {
        {Fixture("rsa255.crl.pem"), 1, "sha256WithRSAEncryption", "sha256", "255", "FF", true},
        {Fixture("issuerserial.crl.pem"), 1, "sha256WithRSAEncryption", "sha256", "1", "01", false},
        {Fixture("v1.crl.pem"), 0, "sha256WithRSAEncryption", "sha256", "", "", false},
        {Fixture("pss.crl.pem"), 1, "rsassaPss", "sha256", "1", "01", true},
        {Fixture("ec.crl.pem"), 1, "ecdsa-with-SHA256", "sha256", "1", "01", true},
        {pki.Path("crl.int-b.pem"), 1, "sha256WithRSAEncryption", "sha256", nullptr, nullptr, true},
        {pki.Path("crl.int-b-v1.pem"), 0, "sha256WithRSAEncryption", "sha256", "", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const X509Crl crl = LoadPem(row.path);
        ASSERT_NE(nullptr, crl.GetX509Crl());
        EXPECT_EQ(row.version, crl.GetVersion());
        EXPECT_EQ(ToolTime(row.path, "-lastupdate", "lastUpdate"), crl.GetThisUpdate());
        EXPECT_EQ(ToolTime(row.path, "-nextupdate", "nextUpdate"), crl.GetNextUpdate());
        EXPECT_EQ(0, crl.GetExpiredCertOnCRL());
        EXPECT_STREQ(row.signature, crl.GetSignatureAlgorithmName().c_str());
        EXPECT_STREQ(row.hash, crl.GetHashAlgorithmName().c_str());
        EXPECT_EQ(
            ToolField(row.path, "-issuer -nameopt sep_comma_plus,utf8,dump_unknown", "issuer"),
            ToUtf8(crl.GetIssuerStringX500().c_str()));
        if (row.numberDec) {
            EXPECT_STREQ(row.numberDec, crl.GetCRLNumberDec().c_str());
            EXPECT_STREQ(row.numberHex, crl.GetCRLNumberHex().c_str());
        } else {
            // The tool prints the number with a leading 0x, which substr(2) drops: "0xFF" becomes
            // "FF". Only the hexadecimal form is compared in this branch.
            EXPECT_STREQ(ToolField(row.path, "-crlnumber", "crlNumber").substr(2).c_str(),
                         crl.GetCRLNumberHex().c_str());
        }
        // The keyIdentifier as the tool prints it, without colons, in
        // lower case; issuer and serial alone give none.
        const std::string text = RunTool("openssl crl -in '" + row.path + "' -noout -text");
        const size_t label = text.find("Authority Key Identifier:");
        std::string keyId;
        if (row.keyId) {
            // Has to be fatal: the search for the line after the label starts at this position,
            // which is meaningless if the label was not found.
            ASSERT_NE(std::string::npos, label);
            std::string line = text.substr(text.find('\n', label) + 1);
            line = line.substr(0, line.find('\n'));
            // Keeps hexadecimal digits only. The tool must print the bare bytes: a "keyid:" in
            // front would add its e and d, giving 42 characters, which the length check below
            // would catch.
            for (char c : line)
                if (isxdigit(static_cast<unsigned char>(c)))
                    keyId += static_cast<char>(tolower(c));
            // Twenty bytes, the length of a SHA-1 value, make 40 digits. In rows without a key
            // identifier keyId stays empty, and the two checks after this block then expect an
            // empty text and zero bytes.
            EXPECT_EQ(40u, keyId.size());
        }
        EXPECT_EQ(keyId, crl.GetAuthorityKeyIdStringHex().c_str());
        EXPECT_EQ(keyId.size() / 2, crl.GetAuthorityKeyId().GetSize());
        // The issuer DER is the name's own export, and the DER the tool
        // writes is the object's export.
        EXPECT_EQ(Der(crl.GetIssuerName().Export()), Der(crl.GetIssuer()));
        // Swaps the four characters ".pem" for ".der", so rsa255.crl.pem is checked against
        // rsa255.crl.der. A new row needs both files side by side.
        EXPECT_EQ(ReadFile(row.path.substr(0, row.path.size() - 4) + ".der"), Der(crl.Export()));
    }
}

// The issuer name of a CRL and the subject of the certificate of its
// issuer compare equal; another CA's do not.
TEST(X509Crl, IssuerNameMatchesTheIssuerCertificate)
{
    const TestPki& pki = TestPki::ForThisRun();
    auto subjectOf = [](const std::string& path) {
        BioPtr bio(BIO_new_file(path.c_str(), "r"));
        X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        EXPECT_TRUE(cert) << path;
        // The pointer belongs to the certificate, which is freed when the lambda returns. The
        // comparisons below therefore rely on the name object not needing the certificate any
        // more.
        return X509CrlName(X509_get_subject_name(cert.get()));
    };
    const X509Crl crl = LoadPem(Fixture("rsa255.crl.pem"));
    EXPECT_EQ(1, crl.GetIssuerName().Equals(subjectOf(pki.Path("int.cert.pem"))));
    EXPECT_EQ(0, crl.GetIssuerName().Equals(subjectOf(pki.Path("root.cert.pem"))));
    const X509Crl ec = LoadPem(Fixture("ec.crl.pem"));
    EXPECT_EQ(1, ec.GetIssuerName().Equals(subjectOf(Fixture("ec-ca.cert.pem"))));
    EXPECT_EQ(0, ec.GetIssuerName().Equals(X509CrlName()));
    // An empty name equals nothing, not even another empty name, so Equals cannot be used to test
    // for emptiness. X509Crl follows the same rule in CopiesAndComparisons.
    EXPECT_EQ(0, X509CrlName().Equals(X509CrlName()));
    EXPECT_EQ(0u, X509CrlName().Export().GetSize());
}

TEST(X509Crl, PemEdgeCases)
{
    const std::string path = Fixture("rsa255.crl.pem");
    const std::string pem = ReadFile(path);  // the tool's 64 columns
    const std::string der = ReadFile(Fixture("rsa255.crl.der"));
    const std::string begin = "-----BEGIN X509 CRL-----";
    const std::string end = "-----END X509 CRL-----";
    // Relies on the file starting with the BEGIN marker. The body keeps the newline after BEGIN
    // and the one before END, so begin + body + end gives back the original text.
    const std::string body = pem.substr(begin.size(), pem.find(end) - begin.size());
    std::string crlf;
    for (char c : pem)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string cols76 = LoadDer(Fixture("rsa255.crl.der")).ExportPEM().c_str();

    std::string half;  // the first half of the Base64, in whole groups of four
    for (char c : body)
        if (c != '\n')
            half += c;
    // Dividing by 8 before multiplying by 4 rounds down to whole groups: 1004 characters give 125
    // * 4 = 500. The Base64 then decodes cleanly, and only the CRL inside is cut short.
    half.resize(half.size() / 8 * 4);
    const std::string format = "Format of CRL-PEM is invalid.";
    const struct
    {
        const char* name;
        std::string text;
        // Without a value the import must succeed. The numbers show how far it got: 102 for
        // markers or content refused up front, 125 for text that is not valid Base64, 111 for
        // decoded bytes that are not a whole CRL.
        std::optional<Failure> failure;
    } rows[] = {
        {"64 columns", pem, std::nullopt},
        {"CR LF", crlf, std::nullopt},
        {"76 columns", cols76, std::nullopt},
        {"text before and after", "Here it is:\n" + pem + "that was it\n", std::nullopt},
        {"empty", "", Failure{102, "crl is empty"}},
        {"BEGIN without END", begin + body, Failure{102, format}},
        {"END without BEGIN", body + end, Failure{102, format}},
        {"END before BEGIN", end + "\n" + body + begin + "\n", Failure{102, format}},
        {"END before BEGIN, markers only", end + begin, Failure{102, format}},
        {"nothing between the markers", begin + "\n" + end + "\n", Failure{102, "pCrl=NULL"}},
        {"a certificate", ReadFile(TestPki::ForThisRun().Path("int.cert.pem")),
         Failure{102, format}},
        {"not Base64", begin + "\n*" + body + end, Failure{125, ""}},
        {"Base64 of no CRL", begin + "\nMIIBIjAN\n" + end, Failure{111, ""}},
        {"half a CRL in whole groups", begin + "\n" + half + "\n" + end, Failure{111, ""}},
        {"half a CRL cut in a group", begin + "\n" + half.substr(1) + "\n" + end, Failure{125, ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A failed import leaves the CRL held before.
        X509Crl crl = LoadPem(Fixture("ec.crl.pem"));
        // The object starts with the EC CRL while the good rows hold the RSA one, so the last
        // check can tell a kept CRL from a replaced one.
        const std::string before = Der(crl.Export());
        EXPECT_EQ(row.failure,
                  FailureOf([&] { crl.ImportPEM(tarnstd::TarnString(row.text.c_str())); }));
        EXPECT_EQ(row.failure ? before : der, Der(crl.Export()));
    }
}

TEST(X509Crl, ExportPemRoundTrip)
{
    const X509Crl crl = LoadDer(Fixture("rsa255.crl.der"));
    const std::string pem = crl.ExportPEM().c_str();
    EXPECT_EQ(0u, pem.rfind("-----BEGIN X509 CRL-----\n", 0));
    // The newline and the END marker are 1 + 22 = 23 characters, so this position means that
    // nothing follows the marker.
    EXPECT_EQ(pem.size() - 23, pem.rfind("\n-----END X509 CRL-----"));
    EXPECT_NE('\n', pem.back());
    size_t at = pem.find('\n') + 1;
    // A hyphen is not in the Base64 alphabet, so five of them can only begin the END marker.
    while (pem.compare(at, 5, "-----") != 0) {  // lines of 76, the last shorter
        const size_t next = pem.find('\n', at);
        EXPECT_LE(next - at, 76u);
        // If the following line is not the END marker, the current one is not the last line of
        // Base64 and has to be exactly 76 long.
        if (pem.compare(next + 1, 5, "-----") != 0) {
            EXPECT_EQ(76u, next - at);
        }
        at = next + 1;
    }
    X509Crl again;
    again.ImportPEM(crl.ExportPEM());
    X509Crl copy(crl);
    EXPECT_TRUE(again == copy);
    EXPECT_EQ(1, again.Equals(crl));
    // The tool reads the exported text and writes it again in its own 64 columns, so the result
    // must equal the fixture byte for byte. The newline is added because the export ends without
    // one.
    EXPECT_EQ(ReadFile(Fixture("rsa255.crl.pem")),
              RunTool("openssl crl -in '" +
                      tarntest::WriteTempFile("pellam-exported.pem", pem + "\n") + "'"));

    // An empty object exports without an exception: as PEM the two markers with no line between
    // them, as DER zero bytes.
    EXPECT_STREQ("-----BEGIN X509 CRL-----\n-----END X509 CRL-----", X509Crl().ExportPEM().c_str());
    EXPECT_EQ(0u, X509Crl().Export().GetSize());
}

TEST(X509Crl, CrlsThatDoNotLoad)
{
    // 1 July 2022, 00:00:00 UTC, in seconds since 1970.
    const int64_t jul2022 = 1656633600;
    // An unknown outer signature algorithm: the OID of
    // sha256WithRSAEncryption (1.2.840.113549.1.1.11) turned into
    // 1.2.840.113549.1.1.127 in both places.
    std::string unknown = ReadFile(Fixture("rsa255.crl.der"));
    const std::string oid("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 9);
    // Only the last of the nine bytes changes, so all DER lengths stay right. A changed place no
    // longer matches, which lets the search resume from the same position and still end. 0x7f is
    // the largest arc that fits in one byte.
    for (size_t at = unknown.find(oid); at != std::string::npos; at = unknown.find(oid, at))
        unknown[at + 8] = '\x7f';
    const std::string noNext = pellamtest::DerOf(pellamtest::MakeIntCrl(jul2022, -1).get());
    // 365 days before 1970 is 1 January 1969, so thisUpdate is a negative number of seconds.
    const std::string before1970 =
        pellamtest::DerOf(pellamtest::MakeIntCrl(-86400 * 365, jul2022).get());
    // The counterpart to the two before: made by the same helper but with both times present and
    // after 1970, it must load. That ties their refusal to the times and not to the way they are
    // built. Equal times are accepted.
    const std::string good = pellamtest::DerOf(pellamtest::MakeIntCrl(jul2022, jul2022).get());
    const std::string der = ReadFile(Fixture("rsa255.crl.der"));
    const struct
    {
        const char* name;
        std::string der;
        std::optional<Failure> failure;
    } rows[] = {
        {"built without nextUpdate", noNext, Failure{111, ""}},
        {"thisUpdate in 1969", before1970, Failure{111, ""}},
        {"built with both times", good, std::nullopt},
        {"unknown signature algorithm", unknown, Failure{109, ""}},
        {"truncated", der.substr(0, der.size() - 1), Failure{111, ""}},
        {"a certificate", ReadFile(TestPki::ForThisRun().Path("int.cert.der")), Failure{111, ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        X509Crl crl = LoadPem(Fixture("ec.crl.pem"));
        const std::string before = Der(crl.Export());
        EXPECT_EQ(row.failure, FailureOf([&] {
                      crl.Import(reinterpret_cast<const unsigned char*>(row.der.data()),
                                 static_cast<long>(row.der.size()));
                  }));
        // After a success the export must equal the input byte for byte; after a failure the EC
        // CRL must still be there.
        EXPECT_EQ(row.failure ? before : row.der, Der(crl.Export()));
    }
    X509Crl crl;
    // A real byte to point at, so that the size is the only thing wrong in the two calls that use
    // it. The null pointer is paired with a positive size for the same reason.
    const unsigned char byte = 0x30;
    EXPECT_EQ((Failure{102, "pCrl=NULL"}), FailureOf([&] { crl.Import(nullptr, 10); }));
    EXPECT_EQ((Failure{102, "nSize<=0"}), FailureOf([&] { crl.Import(&byte, 0); }));
    EXPECT_EQ((Failure{102, "nSize<=0"}), FailureOf([&] { crl.Import(&byte, -1); }));
    // The casts choose between the constructor that takes an OpenSSL object and the one that takes
    // bytes; both refuse null with the same text as Import.
    EXPECT_EQ((Failure{102, "pCrl=NULL"}),
              FailureOf([&] { X509Crl c(static_cast<const X509_CRL*>(nullptr)); }));
    EXPECT_EQ((Failure{102, "pCrl=NULL"}),
              FailureOf([&] { X509Crl c(static_cast<const unsigned char*>(nullptr), 4); }));
}

TEST(X509Crl, CopiesAndComparisons)
{
    const X509Crl a = LoadPem(Fixture("rsa255.crl.pem"));
    X509Crl b = LoadPem(Fixture("v1.crl.pem"));
    const X509Crl fromObject(a.GetX509Crl());
    EXPECT_NE(a.GetX509Crl(), fromObject.GetX509Crl());  // its own duplicate
    EXPECT_EQ(1, fromObject.Equals(a));
    EXPECT_EQ(0, a.Equals(b));
    EXPECT_FALSE(b == a);
    EXPECT_TRUE(b != a);

    X509Crl copy(a);
    EXPECT_NE(a.GetX509Crl(), copy.GetX509Crl());
    EXPECT_TRUE(copy == a);
    EXPECT_STREQ("255", copy.GetCRLNumberDec().c_str());
    // b held the v1 CRL, which has no number, so reading "FF" afterwards shows that the fields
    // changed together with the CRL.
    b = a;
    EXPECT_TRUE(b == a);
    EXPECT_STREQ("FF", b.GetCRLNumberHex().c_str());
    X509Crl& alias = b;
    // Self-assignment through a reference: an operator that freed its own CRL before copying would
    // lose it here.
    b = alias;
    EXPECT_TRUE(b == a);
    {
        X509Crl scoped(a);
        // scoped is destroyed at the closing brace, so the number read after it must come from
        // what copy itself holds.
        copy = scoped;
    }
    EXPECT_STREQ("255", copy.GetCRLNumberDec().c_str());

    X509Crl empty, other;
    // Two empty objects are not equal, and != agrees with that. Their getters still work: the
    // algorithm names read "undefined" and the other texts are empty.
    EXPECT_FALSE(empty == other);
    EXPECT_TRUE(empty != other);
    EXPECT_EQ(0, empty.Equals(a));
    EXPECT_STREQ("undefined", empty.GetSignatureAlgorithmName().c_str());
    EXPECT_STREQ("undefined", empty.GetHashAlgorithmName().c_str());
    EXPECT_STREQ("", empty.GetCRLNumberDec().c_str());
    EXPECT_STREQ("", empty.GetAuthorityKeyIdStringHex().c_str());
    EXPECT_EQ(u"", std::u16string(empty.GetIssuerStringX500().c_str()));
    // Assigning an empty object drops the CRL that b held, and the issuer goes with it. Reset on
    // copy below likewise clears the CRL, its time and its number.
    b = empty;
    EXPECT_EQ(nullptr, b.GetX509Crl());
    EXPECT_EQ(0u, b.GetIssuer().GetSize());
    EXPECT_EQ(nullptr, b.GetIssuerName().GetX509Name());
    copy.Reset();
    EXPECT_EQ(nullptr, copy.GetX509Crl());
    EXPECT_EQ(0, copy.GetThisUpdate());
    EXPECT_STREQ("", copy.GetCRLNumberHex().c_str());
}

}  // namespace
