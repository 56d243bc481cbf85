// velcor's name class on certificates the openssl tool made at test time
// (fixture client_edge) and on names built here: the nine texts, the
// display form with velcor's print flags (quoted values), the pseudonym,
// the hash and DER against the tool, empty and entry-less names, hostile
// bytes in values, and the copy rules.
#include <velcor/CryptException.h>
#include <velcor/X509Name.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include "common/error_number.h"
#include "common/printers.h"
#include "common/tools.h"
#include "support/ossl_ptr.h"

namespace {

using tarntest::ToUtf8;
using VelcorLib::CryptException;
using VelcorLib::X509Name;

std::string EdgePath(const char* file)
{
    return std::string(TARN_EDGE_DIR) + "/" + file;
}

X509Ptr LoadCert(const std::string& path)
{
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    EXPECT_TRUE(cert) << path;
    return cert;
}

X509Name SubjectOf(const char* file)
{
    X509Ptr cert = LoadCert(EdgePath(file));
    return X509Name(X509_get_subject_name(cert.get()));
}

// A name of (OID, value) entries, the values taken as UTF-8 bytes.
X509NamePtr NameOf(const std::vector<std::pair<const char*, std::string>>& entries)
{
    X509NamePtr name(X509_NAME_new());
    for (const auto& [oid, value] : entries)
        EXPECT_EQ(1,
                  X509_NAME_add_entry_by_txt(name.get(), oid, MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(value.data()),
                                             static_cast<int>(value.size()), -1, 0));
    return name;
}

std::vector<std::string> Texts(const X509Name& n)
{
    return {ToUtf8(n.GetCountry().c_str()),          ToUtf8(n.GetStateOrProvince().c_str()),
            ToUtf8(n.GetLocality().c_str()),         ToUtf8(n.GetOrganization().c_str()),
            ToUtf8(n.GetOrganizationUnit().c_str()), ToUtf8(n.GetCommonName().c_str()),
            ToUtf8(n.GetTarnSerialNumber().c_str()), ToUtf8(n.GetEmailAddress().c_str()),
            ToUtf8(n.GetPseudonym().c_str())};
}

// SHA-1 of the subject's DER, cut out of the certificate by the tool.
std::string ToolSubjectSha1(const std::string& path)
{
    std::istringstream parsed(tarntest::RunTool("openssl asn1parse -in '" + path + "'"));
    std::vector<std::string> level2;
    std::string line;
    while (std::getline(parsed, line))
        if (line.find("d=2") != std::string::npos)
            level2.push_back(line);
    const bool versioned = !level2.empty() && level2[0].find("cont [ 0 ]") != std::string::npos;
    const std::string subject = level2.at(versioned ? 5 : 4);
    unsigned long offset = 0, header = 0, length = 0;
    EXPECT_EQ(3, std::sscanf(subject.c_str(), " %lu:d=2 hl=%lu l=%lu", &offset, &header, &length))
        << subject;
    const std::string der =
        ::testing::TempDir() + "velcor-subject-" + std::to_string(getpid()) + ".der";
    tarntest::RunTool("openssl asn1parse -in '" + path + "' -offset " + std::to_string(offset) +
                      " -length " + std::to_string(header + length) + " -noout -out '" + der + "'");
    return tarntest::RunTool("openssl dgst -sha1 -r '" + der + "'").substr(0, 40);
}

TEST(X509Name, QuotedValuesPseudonymAndTool)
{
    const std::string path = EdgePath("names-quoted.cert.pem");
    const X509Name name = SubjectOf("names-quoted.cert.pem");
    // C, ST, L, O, OU (the last of two), CN, Tarn serial, e-mail, pseudonym.
    EXPECT_EQ(
        (std::vector<std::string>{"CZ", "", "", "Firma, a.s.", "b",
                                  "\xc5\xbdlu\xc5\xa5 k\xc5\xaf\xc5\x88", "12345678", "", "P"}),
        Texts(name));
    EXPECT_EQ(u"\u017dlu\u0165 k\u016f\u0148", std::u16string(name.GetCommonName().c_str()));
    EXPECT_EQ("C=CZ,O=\"Firma, a.s.\",OU=a,OU=b,serialNumber=Tarn - 12345678,"
              "CN=\xc5\xbdlu\xc5\xa5 k\xc5\xaf\xc5\x88,pseudonym=P",
              ToUtf8(name.GetStringX500().c_str()));
    EXPECT_EQ(ToolSubjectSha1(path), name.GetSHA1HashHex().c_str());
    EXPECT_EQ(20u, name.GetSHA1Hash().GetSize());

    // Export is the subject's DER exactly as the certificate carries it.
    const auto der = name.Export();
    const std::string certDer = tarntest::RunTool("openssl x509 -in '" + path + "' -outform DER");
    ASSERT_GT(der.GetSize(), 0u);
    EXPECT_NE(std::string::npos, certDer.find(std::string(
                                     reinterpret_cast<const char*>(der.GetData()), der.GetSize())));
}

TEST(X509Name, TarnSerialNumberTakesOnlyTheWholePrefix)
{
    const struct
    {
        const char* value;
        const char* expected;
    } rows[] = {
        {"Tarn - 12345678", "12345678"},
        {"12345678", ""},
        {"Tar 1", ""},
        {"Tarn -1", ""},
        {"Tarn - ", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        const X509NamePtr raw = NameOf({{"2.5.4.5", row.value}, {"2.5.4.3", "S"}});
        const X509Name name(raw.get());
        EXPECT_EQ(row.expected, ToUtf8(name.GetTarnSerialNumber().c_str()));
        EXPECT_EQ(u"S", std::u16string(name.GetCommonName().c_str()));
    }
    // A later serialNumber with the prefix replaces an earlier one; one
    // without it leaves the field alone.
    const X509NamePtr two =
        NameOf({{"2.5.4.5", "Tarn - 1"}, {"2.5.4.5", "Tarn - 2"}, {"2.5.4.5", "3"}});
    EXPECT_EQ(u"2", std::u16string(X509Name(two.get()).GetTarnSerialNumber().c_str()));
}

TEST(X509Name, EmptyAndEntryLessNames)
{
    const X509Name none;
    EXPECT_EQ(nullptr, none.GetX509Name());
    EXPECT_EQ(std::vector<std::string>(9), Texts(none));
    EXPECT_EQ(0u, none.Export().GetSize());
    EXPECT_EQ(0u, none.GetSHA1Hash().GetSize());
    EXPECT_STREQ("", none.GetSHA1HashHex().c_str());
    EXPECT_TRUE(none.GetStringX500().empty());

    // The empty subject of a certificate named by a critical
    // subjectAltName: a name, printable as the empty text, hash of 30 00.
    const X509Name empty = SubjectOf("empty-subject.cert.pem");
    EXPECT_NE(nullptr, empty.GetX509Name());
    EXPECT_TRUE(empty.GetStringX500().empty());
    EXPECT_EQ(tarntest::RunTool("printf '\\060\\000' | openssl dgst -sha1 -r").substr(0, 40),
              empty.GetSHA1HashHex().c_str());
    const auto der = empty.Export();
    ASSERT_EQ(2u, der.GetSize());
    EXPECT_EQ(0x30, der[0]);
    EXPECT_EQ(0x00, der[1]);

    EXPECT_EQ(CryptException::kErrBadParameter,
              tarntest::ErrorNumberOf<CryptException>([] { X509Name n(nullptr); }));
}

TEST(X509Name, Equals)
{
    const X509Name a = SubjectOf("names-quoted.cert.pem");
    const X509Name same = SubjectOf("names-quoted.cert.pem");
    const X509Name other = SubjectOf("names.cert.pem");
    const X509Name entryLess = SubjectOf("empty-subject.cert.pem");
    const X509Name none;
    const struct
    {
        const char* name;
        const X509Name& left;
        const X509Name& right;
        int expected;
    } rows[] = {
        {"same subject", a, same, 1},
        {"different subjects", a, other, 0},
        {"no name on either side", none, none, 0},
        {"no name on one side", a, none, 0},
        {"two entry-less names", entryLess, SubjectOf("empty-subject.cert.pem"), 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.expected, row.left.Equals(row.right));
        EXPECT_EQ(row.expected, row.right.Equals(row.left));
    }
}

// A NUL byte or a line break inside a value never cuts the text short or
// reaches it raw.
TEST(X509Name, HostileBytesStayVisible)
{
    const X509NamePtr raw = NameOf({{"2.5.4.3", std::string("a\0b", 3)}, {"2.5.4.10", "x\ny\x01"}});
    const X509Name name(raw.get());
    const std::string x500 = ToUtf8(name.GetStringX500().c_str());
    EXPECT_EQ(std::string::npos, x500.find('\n')) << x500;
    EXPECT_EQ(std::string::npos, x500.find('\x01')) << x500;
    EXPECT_NE(std::string::npos, x500.find("CN=a")) << x500;
    EXPECT_NE(std::string::npos, x500.find("b,O=x")) << x500;
    EXPECT_NE(std::string::npos, x500.find('y')) << x500;
}

TEST(X509Name, CopyAndAssignment)
{
    const X509Name parsed = SubjectOf("names-quoted.cert.pem");
    X509Name copy(parsed);
    EXPECT_NE(parsed.GetX509Name(), copy.GetX509Name());  // its own duplicate
    EXPECT_EQ(1, parsed.Equals(copy));
    EXPECT_EQ(Texts(parsed), Texts(copy));

    X509Name& alias = copy;
    copy = alias;
    EXPECT_EQ(Texts(parsed), Texts(copy));
    EXPECT_EQ(1, parsed.Equals(copy));

    X509Name target = SubjectOf("names.cert.pem");
    target = parsed;
    EXPECT_EQ(Texts(parsed), Texts(target));
    EXPECT_EQ(ToUtf8(parsed.GetStringX500().c_str()), ToUtf8(target.GetStringX500().c_str()));

    target = X509Name();
    EXPECT_EQ(nullptr, target.GetX509Name());
    EXPECT_EQ(std::vector<std::string>(9), Texts(target));
    copy.Reset();
    EXPECT_EQ(nullptr, copy.GetX509Name());
    EXPECT_EQ(std::vector<std::string>(9), Texts(copy));
}

}  // namespace
