// The reduced certificate class (clientkit/Certificate.ipp) over every
// library that carries it: parsed fields against the openssl tool, the
// display texts, the hash of the signature algorithm, loads from DER, PEM
// and PKCS#12 with their failures (which leave the object as it was), the
// validity and self-signature check, and copies (run under the sanitizer
// build as well).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include "common/printers.h"
#include "kits.h"
#include "pki/TestPki.h"

namespace {

using tarntest::TestPki;
using tarntest::ToUtf16;
using tarntest::ToUtf8;

// Gives the error number of a thrown E, or nullopt when the call returns, so the tables below can
// state success and failure in the same field. Exceptions of other types pass through and fail the
// test. The detail keeps its old value when nothing is thrown.
template <class E, class F>
std::optional<int> NumberOf(F&& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const E& e) {
        if (detail)
            *detail = kit::DetailOf(e, "(null)");
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

std::string Pki(const std::string& role)
{
    return TestPki::ForThisRun().Path(role);
}

// "-----BEGIN" text through the PEM constructor, anything else as DER.
template <class C>
C Load(const std::string& path)
{
    // The marker may stand anywhere in the file, so text ahead of the PEM block does not turn it
    // into DER.
    const std::string bytes = kit::ReadFile(path);
    if (bytes.find("-----BEGIN") != std::string::npos)
        return C(bytes.c_str());
    // DER goes in with its size because it may contain zero bytes, at which a C string would end.
    return C(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// Returns what follows the first occurrence of the key up to the end of that line, or "" when the
// key is absent: "serial=" on "serial=0A\n" gives "0A". The key is matched anywhere in the text,
// not only at the start of a line. On a last line without a line break find gives npos, and substr
// cuts the oversized count at the end of the text.
std::string Line(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + key.size();
    return text.substr(start, text.find('\n', start) - start);
}

// The hex line under an extension heading, lower case, without colons;
// "" when the extension is absent.
std::string HexUnder(const std::string& text, const std::string& heading)
{
    const size_t at = text.find(heading);
    if (at == std::string::npos)
        return std::string();
    // The value stands on the line after the heading, so the rest of the heading line is skipped.
    const size_t start = text.find('\n', at) + 1;
    const std::string line = text.substr(start, text.find('\n', start) - start);
    std::string hex;
    for (char c : line) {
        // " 14:2E:9B" becomes "142e9b". One other character voids the whole line: in "DirName" the
        // D is first collected as a hex digit, then the i drops everything. A label such as
        // "keyid:" in front of the value would have the same effect.
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c != ':' && c != ' ')
            return std::string();  // DirName:, serial: - no keyIdentifier
    }
    return hex;
}

// Converts a date as the tool prints it into seconds since 1970, read as UTC; the trailing "GMT"
// is not parsed. Returns -2 when the six fields cannot all be read.
int64_t Seconds(const std::string& text)  // "Jan  1 00:00:00 2020 GMT"
{
    std::tm tm{};
    // Room for three letters and the terminator, which is why the format limits the name with %3s.
    char month[4] = {};
    if (std::sscanf(text.c_str(), "%3s %d %d:%d:%d %d", month, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &tm.tm_year) != 6)
        return -2;
    static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // Each name takes three characters, so its position divided by 3 is the month counted from 0:
    // "Mar" is found at 6 and gives 2.
    tm.tm_mon = static_cast<int>(kMonths.find(month) / 3);
    // tm_year counts from 1900, so 2020 is stored as 120.
    tm.tm_year -= 1900;
    // timegm takes the fields as UTC; mktime would shift them by the time zone of the machine.
    return static_cast<int64_t>(timegm(&tm));
}

// What the openssl tool reads from a certificate: the oracle.
struct ToolView
{
    std::string serialHex;
    int64_t notBefore = 0;
    int64_t notAfter = 0;
    // Both key identifiers are lower case hex without colons, the form HexUnder makes and the
    // class is compared in; "" stands for none.
    std::string subjectKeyId;
    std::string authorityKeyId;
    std::vector<std::string> purposes;  // long names, extension order
    std::string subject;
    std::string issuer;
};

// Asks the tool twice, once for the plain fields and once for the purposes, and cuts the values
// out of the printed text with Line, Seconds and HexUnder.
ToolView AskTool(const std::string& path)
{
    // The form follows from the file name here, while Load goes by the content, so a DER file has
    // to end in ".der". The length test keeps size() - 4 from wrapping round for a short path.
    const std::string form =
        path.size() > 4 && path.substr(path.size() - 4) == ".der" ? "DER" : "PEM";
    // The name options choose the form the class's X.500 texts are compared with: "," between the
    // parts, "+" inside a part with several values, and UTF-8. The tool's messages are dropped, so
    // a field it does not print ends up empty in the view.
    const std::string text = kit::RunTool(
        "openssl x509 -inform " + form + " -in '" + path +
        "' -noout -serial -dates -subject -issuer -nameopt sep_comma_plus,utf8,dump_unknown "
        "-ext subjectKeyIdentifier,authorityKeyIdentifier 2>/dev/null");
    ToolView v;
    v.serialHex = Line(text, "serial=");
    v.notBefore = Seconds(Line(text, "notBefore="));
    v.notAfter = Seconds(Line(text, "notAfter="));
    v.subject = Line(text, "subject=");
    v.issuer = Line(text, "issuer=");
    v.subjectKeyId = HexUnder(text, "Subject Key Identifier");
    v.authorityKeyId = HexUnder(text, "Authority Key Identifier");
    // The purposes by OpenSSL's long names, in the extension's order.
    const std::string eku = kit::RunTool("openssl x509 -inform " + form + " -in '" + path +
                                         "' -noout -ext extendedKeyUsage 2>/dev/null");
    // The first output line is the extension's heading and the names follow on the next. Output
    // without a line break holds no names, and the list stays empty.
    const size_t heading = eku.find('\n');
    if (heading != std::string::npos) {
        std::string line = eku.substr(heading + 1);
        line = line.substr(line.find_first_not_of(' '));
        line = line.substr(0, line.find('\n'));
        size_t start = 0;
        // Splits at ", ", so "TLS Web Server Authentication, TLS Web Client Authentication" gives
        // two entries. For the last name find returns npos; substr then takes all that is left,
        // and the loop has to end before start is computed from npos.
        while (start <= line.size()) {
            const size_t comma = line.find(", ", start);
            v.purposes.push_back(line.substr(start, comma - start));
            if (comma == std::string::npos)
                break;
            start = comma + 2;
        }
    }
    return v;
}

template <class Kit>
class ClientCertificate : public ::testing::Test
{
protected:
    using C = typename Kit::Certificate;
    using E = typename Kit::Exception;
    using V = typename Kit::VerifyOption;

    // gtest runs this once for each kit, ahead of the first test, and not before every test.
    static void SetUpTestSuite() { kit::LoadProviders(); }

    // Writes two lower case digits for each byte, high half first: 0xA5 gives "a5". Lower case
    // matters, since the result is compared with xxd output and with HexUnder.
    static std::string Hex(const typename Kit::Bytes& a)
    {
        static const char kDigits[] = "0123456789abcdef";
        std::string out;
        for (size_t i = 0; i < a.GetSize(); ++i) {
            out += kDigits[a.GetData()[i] >> 4];
            out += kDigits[a.GetData()[i] & 15];
        }
        return out;
    }
    // No input form is given although some paths name DER files, so the tool has to recognise it.
    // xxd breaks its output into lines; tr joins them into one string that compares directly with
    // Hex.
    static std::string Der(const std::string& path)
    {
        return kit::RunTool("openssl x509 -in '" + path + "' -outform DER | xxd -p | tr -d '\\n'");
    }
    // In this fixture Bytes is a function that reads a file; the array type of the library is
    // written Kit::Bytes.
    static std::vector<unsigned char> Bytes(const std::string& path)
    {
        const std::string b = kit::ReadFile(path);
        return std::vector<unsigned char>(b.begin(), b.end());
    }
};
using Kits = ::testing::Types<kit::Dostel, kit::Pellam>;
TYPED_TEST_SUITE(ClientCertificate, Kits, kit::Names);

// Reads every file through the class and through the tool and compares field by field. The list
// mixes PEM and DER, so both branches of Load are taken.
TYPED_TEST(ClientCertificate, FieldsMatchTheTool)
{
    using C = typename TestFixture::C;
    const std::string files[] = {
        Pki("leafA.cert.pem"),
        Pki("root.cert.der"),
        Pki("ocsp.cert.pem"),
        Pki("leafPSS.cert.pem"),
        Pki("tls-server.cert.pem"),
        kit::EdgeDir() + "extensions.cert.pem",
        kit::EdgeDir() + "names.cert.der",
        kit::EdgeDir() + "long-serial.cert.pem",
        kit::EdgeDir() + "ed25519.cert.pem",
        kit::EdgeDir() + "from-1950.cert.pem",
    };
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const ToolView tool = AskTool(path);
        const C c = Load<C>(path);
        EXPECT_EQ(tool.serialHex, c.GetSerialNumberStringHex().c_str());
        // Times before 1970 read as -1.
        EXPECT_EQ(tool.notBefore < 0 ? -1 : tool.notBefore, c.GetNotBefore());
        // Compared without the mapping used for the start, so a file whose end lies before 1970
        // does not fit in this list.
        EXPECT_EQ(tool.notAfter, c.GetNotAfter());
        // The bytes and the text form are checked against the same value, which also fixes the
        // text form as lower case without separators.
        EXPECT_EQ(tool.subjectKeyId, TestFixture::Hex(c.GetSubjectKeyId()));
        EXPECT_EQ(tool.subjectKeyId, c.GetSubjectKeyIdStringHex().c_str());
        EXPECT_EQ(tool.authorityKeyId, c.GetAuthorityKeyIdStringHex().c_str());
        // The tool was asked for UTF-8, so the class's text is converted before it is compared.
        EXPECT_EQ(tool.subject, ToUtf8(c.GetSubjectStringX500().c_str()));
        EXPECT_EQ(tool.issuer, ToUtf8(c.GetIssuerStringX500().c_str()));
        std::vector<std::string> purposes;
        // The class lists dotted identifiers and the tool long names. OpenSSL's table translates,
        // so "1.3.6.1.5.5.7.3.1" becomes "TLS Web Server Authentication". A purpose missing from
        // that table would come out as "undefined", so files in this list need known ones.
        for (size_t i = 0; i < c.GetExtendedKeyUsages().GetSize(); ++i)
            purposes.push_back(OBJ_nid2ln(OBJ_txt2nid(c.GetExtendedKeyUsages().GetAt(i).c_str())));
        EXPECT_EQ(tool.purposes, purposes);
        // The export has to match the tool's DER byte for byte, also when the certificate came in
        // as PEM.
        EXPECT_EQ(TestFixture::Der(path), TestFixture::Hex(c.Export()));
        // The pointer is only looked at here and not freed. The null check has to stop the test,
        // as the version is read through it next.
        X509* held = c.GetX509();
        ASSERT_NE(nullptr, held);
        EXPECT_EQ(static_cast<unsigned long>(X509_get_version(held)), c.GetVersion());
    }
}

// Edge certificates: a version 1 certificate has no extensions; an
// authorityKeyIdentifier with issuer and serial only gives no key
// identifier; the purposes keep the extension's order; the serial number
// reads the same in both forms.
TYPED_TEST(ClientCertificate, EdgeFields)
{
    using C = typename TestFixture::C;
    const C v1 = Load<C>(kit::EdgeDir() + "names.cert.pem");
    // The version is the encoded number, one less than the usual name: 0 is version 1, and the 2
    // below is version 3.
    EXPECT_EQ(0u, v1.GetVersion());
    EXPECT_EQ(0u, v1.GetSubjectKeyId().GetSize());
    EXPECT_EQ(0u, v1.GetAuthorityKeyId().GetSize());
    EXPECT_EQ(0u, v1.GetExtendedKeyUsages().GetSize());

    const C extensions = Load<C>(kit::EdgeDir() + "extensions.cert.pem");
    EXPECT_EQ(2u, extensions.GetVersion());
    // Has to stop the test on a mismatch, because the two entries are read by index next.
    ASSERT_EQ(2u, extensions.GetExtendedKeyUsages().GetSize());
    EXPECT_STREQ("1.3.6.1.5.5.7.3.1", extensions.GetExtendedKeyUsages().GetAt(0).c_str());
    EXPECT_STREQ("1.3.6.1.5.5.7.3.2", extensions.GetExtendedKeyUsages().GetAt(1).c_str());
    EXPECT_STREQ("255", extensions.GetSerialNumberStringDec().c_str());
    // The hex form shows the value without a leading zero: 255 is "FF", although its DER encoding
    // needs a zero byte in front.
    EXPECT_STREQ("FF", extensions.GetSerialNumberStringHex().c_str());

    // AKI with issuer and serial only, made here from the test PKI's keys.
    const std::string cnf = kit::WriteTempFile(
        std::string("aki-cnf-") + TypeParam::kName,
        "[req]\ndistinguished_name=dn\n[dn]\n[x]\nauthorityKeyIdentifier=issuer:always\n");
    // The name is built on that of the configuration file, so it carries the kit's name as well.
    const std::string out = cnf + ".pem";
    // One configuration file serves both commands. The request takes its name from -subj, which is
    // why section dn may be empty, and is signed with leafA's key. The second command issues the
    // certificate under int and adds the extension from section x, which asks for issuer and
    // serial and not for a key identifier.
    kit::RunTool("openssl req -new -key '" + Pki("leafA.key.pem") + "' -subj /CN=AKI -config '" +
                 cnf + "' | openssl x509 -req -CA '" + Pki("int.cert.pem") + "' -CAkey '" +
                 Pki("int.key.pem") + "' -set_serial 7 -days 30 -extfile '" + cnf +
                 "' -extensions x -out '" + out + "' 2>/dev/null");
    const C aki = Load<C>(out);
    EXPECT_EQ(0u, aki.GetAuthorityKeyId().GetSize());
    EXPECT_STREQ("", aki.GetAuthorityKeyIdStringHex().c_str());
    // The EXPECTs above do not leave the test, so the certificate is removed after a mismatch too.
    std::remove(out.c_str());

    // An object that holds no certificate answers with empty texts and arrays and throws nothing.
    const C empty;
    EXPECT_STREQ("", empty.GetSerialNumberStringDec().c_str());
    EXPECT_STREQ("", ToUtf8(empty.GetSubjectStringX500().c_str()).c_str());
    EXPECT_EQ(0u, empty.Export().GetSize());
    EXPECT_STREQ("", empty.ExportPEM().c_str());
}

// The digest of the signature algorithm, which the OCSP CertID is built
// with when no hash algorithm is chosen.
TYPED_TEST(ClientCertificate, HashAlgorithmNames)
{
    using C = typename TestFixture::C;
    // For RSA and ECDSA the digest is part of the signature algorithm's name. With PSS it is a
    // parameter, so "rsassaPss" alone does not tell it and sha256 has to come from the parameters.
    // Ed25519 takes no separate digest, and both getters give the same name.
    const struct
    {
        std::string path;
        const char* signature;
        const char* hash;
    } rows[] = {
        {Pki("leafSHA1.cert.pem"), "sha1WithRSAEncryption", "sha1"},
        {Pki("leafA.cert.pem"), "sha256WithRSAEncryption", "sha256"},
        {kit::EdgeDir() + "ec.cert.pem", "ecdsa-with-SHA256", "sha256"},
        {Pki("leafPSS.cert.pem"), "rsassaPss", "sha256"},
        {kit::EdgeDir() + "ed25519.cert.pem", "ED25519", "ED25519"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const C c = Load<C>(row.path);
        EXPECT_STREQ(row.signature, c.GetSignatureAlgorithmName().c_str());
        EXPECT_STREQ(row.hash, c.GetHashAlgorithmName().c_str());
    }
    EXPECT_STREQ("undefined", C().GetSignatureAlgorithmName().c_str());
}

// Each row loads bad input into a copy of a good object and checks three things: the error number,
// the detail text, and that the copy still equals the object it was made from.
TYPED_TEST(ClientCertificate, LoadFailures)
{
    using C = typename TestFixture::C;
    using E = typename TestFixture::E;
    // Not null and with its true size, so it gets past the argument checks and fails only in the
    // decoding.
    const std::vector<unsigned char> garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
    // Refused with a number of its own, apart from input that does not decode.
    const std::string unknown = kit::ReadFile(kit::EdgeDir() + "unknown-algorithm.cert.der");
    const struct
    {
        const char* name;
        // A plain function pointer: the lambdas capture nothing, so the garbage and the unknown
        // certificate are handed to every row as arguments, and a row leaves those it does not
        // need unnamed.
        void (*load)(C&, const std::vector<unsigned char>&, const std::string&);
        int number;
        const char* detail;
    } rows[] = {
        {"DER null", [](C& c, auto&, auto&) { c.Import(nullptr, 5); }, TypeParam::kBadParameter,
         "pCert=NULL"},
        {"DER size 0", [](C& c, auto& g, auto&) { c.Import(g.data(), 0); },
         TypeParam::kBadParameter, "nSize<=0"},
        {"DER garbage",
         [](C& c, auto& g, auto&) { c.Import(g.data(), static_cast<long>(g.size())); },
         TypeParam::kDecode, ""},
        {"unknown algorithm",
         [](C& c, auto&, auto& u) {
             c.Import(reinterpret_cast<const unsigned char*>(u.data()),
                      static_cast<long>(u.size()));
         },
         TypeParam::kAlgorithm, ""},
        {"X509 null", [](C& c, auto&, auto&) { c.ImportX509(nullptr); }, TypeParam::kBadParameter,
         "pCert=NULL"},
        {"PEM null", [](C& c, auto&, auto&) { c.ImportPEM(nullptr); }, TypeParam::kBadParameter,
         "pszCertPem=NULL"},
        {"PEM empty", [](C& c, auto&, auto&) { c.ImportPEM(""); }, TypeParam::kBadParameter,
         "nCertPemSize=0"},
        {"PEM without certificate", [](C& c, auto&, auto&) { c.ImportPEM("hello"); },
         TypeParam::kBase64Decode, ""},
    };
    const C reference = Load<C>(Pki("leafA.cert.pem"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row, so that one row cannot influence the next.
        C c = reference;
        std::string detail;
        EXPECT_EQ(row.number, NumberOf<E>([&] { row.load(c, garbage, unknown); }, &detail));
        EXPECT_EQ(row.detail, detail);
        // The cast passes operator== a non-const operand. The object behind it is declared const,
        // so the comparison may only read it.
        EXPECT_TRUE(c == const_cast<C&>(reference)) << "a failed load changed the object";
        EXPECT_STREQ(reference.GetSerialNumberStringHex().c_str(),
                     c.GetSerialNumberStringHex().c_str());
    }
    std::string detail;
    // The cast picks the X509 constructor; a bare nullptr would fit the PEM text constructor just
    // as well.
    EXPECT_EQ(TypeParam::kBadParameter,
              NumberOf<E>([] { C c(static_cast<const X509*>(nullptr)); }, &detail));
    EXPECT_EQ("pCert=NULL", detail);
}

TYPED_TEST(ClientCertificate, ImportPkcs12)
{
    using C = typename TestFixture::C;
    using E = typename TestFixture::E;
    const TestPki& pki = TestPki::ForThisRun();
    // The password of the modern file also opens the other files listed with it below, so the test
    // PKI has to give them all the same one.
    const std::u16string right = ToUtf16(pki.Password("leafA.p12.modern"));
    // A row without a number must import; key is read only for those rows. A password with
    // characters outside ASCII has a number of its own: "café" gives kPasswordCharacters where
    // "wrong" gives kWrongPassword, on the same file.
    const struct
    {
        std::string path;
        std::optional<std::u16string> password;
        std::optional<int> number;
        bool key;
    } rows[] = {
        {pki.Path("leafA.p12.modern"), right, std::nullopt, true},
        {pki.Path("leafA.p12.legacy"), right, std::nullopt, true},
        {pki.Path("leafEC.p12.3des"), right, std::nullopt, true},
        // OpenSSL 3.0's PKCS12_parse returns a certificate only with its key.
        {pki.Path("leafA.p12.certonly"), right, TypeParam::kPkcs12Parse, false},
        {pki.Path("leafA.p12.modern"), u"wrong", TypeParam::kWrongPassword, false},
        {pki.Path("leafA.p12.modern"), u"caf\u00e9", TypeParam::kPasswordCharacters, false},
        {kit::EdgeDir() + "muller.p12", u"M\u00fcller", TypeParam::kPasswordCharacters, false},
        {kit::EdgeDir() + "dsa.p12", u"right", TypeParam::kKeyUnreadable, false},
        {kit::EdgeDir() + "nocerts.p12", u"right", TypeParam::kPkcs12Parse, false},
        {pki.Path("leafA.p12.truncated"), right, TypeParam::kPkcs12Decode, false},
    };
    // A different certificate from those in the containers, so an import that fails halfway would
    // show in the comparison.
    const C before = Load<C>(Pki("root.cert.pem"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path + (row.password ? " " + ToUtf8(*row.password) : ""));
        const std::vector<unsigned char> data = TestFixture::Bytes(row.path);
        C c = before;
        EXPECT_EQ(row.number, NumberOf<E>([&] {
                      c.ImportPKCS12(data.data(), static_cast<long>(data.size()),
                                     row.password ? row.password->c_str() : nullptr);
                  }));
        if (row.number) {
            EXPECT_TRUE(c == const_cast<C&>(before)) << "a failed import changed the object";
            // The checks below hold only after an import that succeeded.
            continue;
        }
        // The flag and the pointer must tell the same story; the flag is an int, 1 or 0.
        EXPECT_EQ(row.key ? 1 : 0, c.HasPrivateKey());
        EXPECT_EQ(row.key, c.GetPrivateKey() != nullptr);
        EXPECT_EQ(0, c.IsCA());
    }
    C c;
    std::string detail;
    // The size is valid here and the pointer is valid in the call further down, so each call can
    // fail only on the argument its detail names.
    EXPECT_EQ(TypeParam::kBadParameter,
              NumberOf<E>([&] { c.ImportPKCS12(nullptr, 5, nullptr); }, &detail));
    EXPECT_EQ("pData=NULL", detail);
    const unsigned char one = 0x30;
    EXPECT_EQ(TypeParam::kBadParameter,
              NumberOf<E>([&] { c.ImportPKCS12(&one, 0, nullptr); }, &detail));
    EXPECT_EQ("nSize<=0", detail);
}

TYPED_TEST(ClientCertificate, Verify)
{
    using C = typename TestFixture::C;
    using E = typename TestFixture::E;
    using V = typename TestFixture::V;
    // Option 0 checks the dates. Option 1 checks the signature against the certificate's own key
    // and the dates as well: leafExpired under option 1 reports the time.
    const V validity = static_cast<V>(0);
    const V signature = static_cast<V>(1);
    // The result depends on today's date, so these rows need certificates whose dates lie well
    // away from it. The one from 1950 has a start that reads as -1 in FieldsMatchTheTool and must
    // still count as valid.
    const struct
    {
        std::string path;
        V option;
        std::optional<int> number;
    } rows[] = {
        {Pki("root.cert.pem"), signature, std::nullopt},
        {Pki("leafA.cert.pem"), validity, std::nullopt},
        {Pki("leafA.cert.pem"), signature, TypeParam::kBadSignature},  // issued by int
        {Pki("leafExpired.cert.pem"), signature, TypeParam::kNotTimeValid},
        {kit::EdgeDir() + "valid-2017-2019.cert.pem", validity, TypeParam::kNotTimeValid},
        {kit::EdgeDir() + "from-2040.cert.pem", validity, TypeParam::kNotTimeValid},
        {kit::EdgeDir() + "from-1950.cert.pem", validity, std::nullopt},
        {kit::EdgeDir() + "ed25519.cert.pem", signature, std::nullopt},
        {kit::EdgeDir() + "ec.cert.pem", signature, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path + " option " + std::to_string(static_cast<int>(row.option)));
        const C c = Load<C>(row.path);
        // Verify reports a failure by throwing; nullopt means that it returned.
        EXPECT_EQ(row.number, NumberOf<E>([&] { c.Verify(row.option); }));
    }
    // An object without a certificate throws nothing, even with the signature option.
    EXPECT_EQ(std::nullopt, NumberOf<E>([] { C().Verify(static_cast<V>(1)); }));
    EXPECT_EQ(1, Load<C>(Pki("root.cert.pem")).IsSelfSigned());
    EXPECT_EQ(1, Load<C>(Pki("int.cert.pem")).IsCA());
    EXPECT_EQ(0, Load<C>(Pki("leafA.cert.pem")).IsSelfSigned());
}

// Copies, assignments over loaded objects and a certificate's own key set
// again (sanitizer build: no read of freed memory, no double release).
TYPED_TEST(ClientCertificate, CopiesAndKeys)
{
    using C = typename TestFixture::C;
    const TestPki& pki = TestPki::ForThisRun();
    const std::vector<unsigned char> p12 = TestFixture::Bytes(pki.Path("leafA.p12.modern"));
    const std::u16string pw = ToUtf16(pki.Password("leafA.p12.modern"));

    // Two empty objects are not equal to each other: equality needs a certificate on both sides.
    // The operators and Equals have to agree on this.
    C empty1, empty2;
    EXPECT_FALSE(empty1 == empty2);
    EXPECT_TRUE(empty1 != empty2);
    EXPECT_EQ(0, empty1.Equals(empty2));

    // Held by pointer so that the source can be destroyed further down while its copies live on.
    auto withKey = std::make_unique<C>();
    withKey->ImportPKCS12(p12.data(), static_cast<long>(p12.size()), pw.c_str());
    // The argument is the key the object already owns; it has to be taken over before the old one
    // is released.
    withKey->SetPrivateKey(withKey->GetPrivateKey());
    EXPECT_EQ(1, withKey->HasPrivateKey());

    C copy(*withKey);
    EXPECT_TRUE(copy == *withKey);
    EXPECT_EQ(copy.GetX509(), withKey->GetX509());  // shared by reference
    ASSERT_NE(nullptr, copy.GetPrivateKey());
    // Each copy has its own key object, but both refer to the same EVP_PKEY, as the next line
    // shows.
    EXPECT_NE(copy.GetPrivateKey(), withKey->GetPrivateKey());
    EXPECT_EQ(copy.GetPrivateKey()->GetKeyEVP(), withKey->GetPrivateKey()->GetKeyEVP());

    // Loaded first, so the assignment has to release a certificate it already holds.
    C assigned = Load<C>(Pki("root.cert.pem"));
    assigned = *withKey;
    C& alias = assigned;
    // Assigning an object to itself must keep the certificate and the key; releasing first would
    // destroy the source.
    assigned = alias;
    // From here on the copies must live on their own references.
    withKey.reset();
    EXPECT_EQ(1, assigned.HasPrivateKey());
    EXPECT_EQ(1, copy.HasPrivateKey());
    EXPECT_STREQ(copy.GetSerialNumberStringHex().c_str(),
                 assigned.GetSerialNumberStringHex().c_str());

    // Assigning an empty object clears certificate, key and names together.
    assigned = empty1;
    EXPECT_EQ(nullptr, assigned.GetX509());
    EXPECT_EQ(nullptr, assigned.GetPrivateKey());
    EXPECT_EQ(0u, assigned.GetSubject().GetSize());

    // A null key is allowed and removes the one held.
    copy.SetPrivateKey(nullptr);
    EXPECT_EQ(0, copy.HasPrivateKey());
    // A load brings no key: the key held before goes.
    assigned.ImportPKCS12(p12.data(), static_cast<long>(p12.size()), pw.c_str());
    const std::string pem = kit::ReadFile(Pki("leafA.cert.pem"));
    // The file holds the certificate of the same leaf, and the key is dropped all the same.
    assigned.ImportPEM(pem.c_str());
    EXPECT_EQ(nullptr, assigned.GetPrivateKey());
    // Compared with the whole file, so the file may contain nothing besides the PEM block, and the
    // line layout must match too.
    EXPECT_EQ(pem, std::string(assigned.ExportPEM().c_str()));
}

}  // namespace
