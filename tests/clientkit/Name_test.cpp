// The client name class (clientkit/Name.ipp) over every library that has
// it, on certificates the openssl tool made at test time (fixture
// client_edge): UTF-8 and BMPString values, repeated and unknown
// attributes, the empty subject; the display text and the hash against the
// tool's own output.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <unistd.h>

#include "common/printers.h"
#include "kits.h"
#include "support/ossl_ptr.h"

namespace {

using tarntest::ToUtf8;

template <class E, class F>
std::optional<int> NumberOf(F&& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const E& e) {
        if (detail)
            *detail = kit::DetailOf(e, "");
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

X509Ptr LoadCert(const std::string& path)
{
    BioPtr bio(BIO_new_file(path.c_str(), "r"));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    EXPECT_TRUE(cert) << path;
    return cert;
}

// The subject as the tool prints it with the display options of our
// printer.
std::string ToolSubject(const std::string& path)
{
    std::string line =
        kit::RunTool("openssl x509 -in '" + path +
                     "' -noout -subject -nameopt sep_comma_plus,dump_unknown,utf8,-esc_msb");
    EXPECT_EQ(0u, line.rfind("subject=", 0)) << line;
    line = line.substr(8);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

// SHA-1 of the subject's DER, cut out of the certificate by the tool.
std::string ToolSubjectSha1(const std::string& path)
{
    std::istringstream parsed(kit::RunTool("openssl asn1parse -in '" + path + "'"));
    std::vector<std::string> level2;
    std::string line;
    while (std::getline(parsed, line))
        if (line.find("d=2") != std::string::npos)
            level2.push_back(line);
    // TBSCertificate: [0] version (v2 and v3 only), serial, signature,
    // issuer, validity, subject.
    const bool versioned = !level2.empty() && level2[0].find("cont [ 0 ]") != std::string::npos;
    const std::string subject = level2.at(versioned ? 5 : 4);
    unsigned long offset = 0, header = 0, length = 0;
    EXPECT_EQ(3, std::sscanf(subject.c_str(), " %lu:d=2 hl=%lu l=%lu", &offset, &header, &length))
        << subject;
    // One name per process: the kits' cases run side by side under ctest.
    const std::string der =
        ::testing::TempDir() + "clientkit-subject-" + std::to_string(getpid()) + ".der";
    kit::RunTool("openssl asn1parse -in '" + path + "' -offset " + std::to_string(offset) +
                 " -length " + std::to_string(header + length) + " -noout -out '" + der + "'");
    const std::string digest = kit::RunTool("openssl dgst -sha1 -r '" + der + "'");
    return digest.substr(0, 40);
}

template <class Kit>
class ClientName : public ::testing::Test
{
protected:
    using N = typename Kit::Name;
    using E = typename Kit::Exception;

    static N SubjectOf(const std::string& file)
    {
        X509Ptr cert = LoadCert(kit::EdgeDir() + file);
        return N(X509_get_subject_name(cert.get()));
    }
    static std::vector<std::string> Texts(const N& n)
    {
        return {ToUtf8(n.GetCountry().c_str()),          ToUtf8(n.GetStateOrProvince().c_str()),
                ToUtf8(n.GetLocality().c_str()),         ToUtf8(n.GetOrganization().c_str()),
                ToUtf8(n.GetOrganizationUnit().c_str()), ToUtf8(n.GetCommonName().c_str()),
                ToUtf8(n.GetTarnSerialNumber().c_str()), ToUtf8(n.GetEmailAddress().c_str())};
    }
    static void ExpectEmpty(const N& n)
    {
        EXPECT_EQ(nullptr, n.GetX509Name());
        EXPECT_EQ(std::vector<std::string>(8), Texts(n));
        EXPECT_NE(nullptr, n.GetCommonName().c_str());  // present, not absent
        EXPECT_EQ(0u, n.GetSHA1Hash().GetSize());
        EXPECT_STREQ("", n.GetSHA1HashHex().c_str());
        EXPECT_EQ("", ToUtf8(n.GetStringX500().c_str()));
    }
};
using Kits = ::testing::Types<kit::Mirvan, kit::Pellam>;
TYPED_TEST_SUITE(ClientName, Kits, kit::Names);

TYPED_TEST(ClientName, AttributeTexts)
{
    using Texts = std::vector<std::string>;
    struct Row
    {
        const char* file;
        Texts texts;  // C, ST, L, O, OU, CN, Tarn serial number, e-mail
    };
    const Row rows[] = {
        // Two OUs: the last one wins; pseudonym and title have no field.
        {"names.cert.pem",
         {"NL", "", "Z\xc3\xbcrich", "Example", "B", "Test User", "1234567", "a@b.c"}},
        // Cyrillic and CJK values are BMPStrings.
        {"names-bmp.cert.pem",
         {"RU", "", "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0", "\xe6\x9d\xb1\xe4\xba\xac",
          "", "Test BMP", "", ""}},
        // serialNumber values without the whole prefix "Tarn - ".
        {"serial-1.cert.pem", {"", "", "", "", "", "S", "", ""}},
        {"serial-2.cert.pem", {"", "", "", "", "", "S", "", ""}},
        {"serial-3.cert.pem", {"", "", "", "", "", "S", "", ""}},
        {"serial-4.cert.pem", {"", "", "", "", "", "S", "", ""}},
        {"empty-subject.cert.pem", {"", "", "", "", "", "", "", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const auto name = TestFixture::SubjectOf(row.file);
        EXPECT_EQ(row.texts, TestFixture::Texts(name));
        EXPECT_NE(nullptr, name.GetX509Name());
    }
}

// The display text and the hash against the tool's, for every name that
// has no RFC 2253 special character.
TYPED_TEST(ClientName, DisplayTextAndHashMatchTheTool)
{
    for (const char* file : {"names.cert.pem", "names-bmp.cert.pem", "serial-3.cert.pem",
                             "extensions.cert.pem", "empty-subject.cert.pem"}) {
        SCOPED_TRACE(file);
        const std::string path = kit::EdgeDir() + file;
        const auto name = TestFixture::SubjectOf(file);
        EXPECT_EQ(ToolSubject(path), ToUtf8(name.GetStringX500().c_str()));
        const std::string sha1 = ToolSubjectSha1(path);
        EXPECT_EQ(sha1, name.GetSHA1HashHex().c_str());
        EXPECT_EQ(20u, name.GetSHA1Hash().GetSize());
    }
    const auto names = TestFixture::SubjectOf("names.cert.pem");
    const std::string x500 = ToUtf8(names.GetStringX500().c_str());
    EXPECT_NE(std::string::npos, x500.find("pseudonym=P"));
    EXPECT_NE(std::string::npos, x500.find("title=T"));
    // A name without attributes is printable: the empty text, and the
    // hash of its DER 30 00.
    const auto empty = TestFixture::SubjectOf("empty-subject.cert.pem");
    EXPECT_EQ("", ToUtf8(empty.GetStringX500().c_str()));
    EXPECT_EQ(kit::RunTool("printf '\\060\\000' | openssl dgst -sha1 -r").substr(0, 40),
              empty.GetSHA1HashHex().c_str());
}

TYPED_TEST(ClientName, LifeCycle)
{
    using N = typename TestFixture::N;
    using E = typename TestFixture::E;
    std::string detail;
    EXPECT_EQ(TypeParam::kBadParameter, NumberOf<E>([] { N n(nullptr); }, &detail));
    EXPECT_EQ("pName=NULL", detail);

    N empty;
    TestFixture::ExpectEmpty(empty);
    TestFixture::ExpectEmpty(N(empty));

    N parsed = TestFixture::SubjectOf("names.cert.pem");
    N copy(parsed);
    EXPECT_NE(parsed.GetX509Name(), copy.GetX509Name());  // its own duplicate
    EXPECT_EQ(0, X509_NAME_cmp(parsed.GetX509Name(), copy.GetX509Name()));
    EXPECT_EQ(TestFixture::Texts(parsed), TestFixture::Texts(copy));
    N& alias = copy;
    copy = alias;
    EXPECT_EQ(TestFixture::Texts(parsed), TestFixture::Texts(copy));
    copy = empty;
    TestFixture::ExpectEmpty(copy);
    copy = parsed;
    copy.Reset();
    TestFixture::ExpectEmpty(copy);
    EXPECT_STREQ("NL", ToUtf8(parsed.GetCountry().c_str()).c_str());
}

}  // namespace
