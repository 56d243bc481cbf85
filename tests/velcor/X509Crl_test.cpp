// velcor's CRL class on CRLs the openssl tool made at test time (fixtures
// test_pki and pellam_crls): fields, texts and the SHA-1 digest against the
// tool, velcor's codes for CRLs that must not load (the held CRL and an
// empty error queue kept), an issuer without entries, and copies.
#include <velcor/CryptException.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>
#include <velcor/X509CrlItem.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/printers.h"
#include "common/tools.h"
#include "pki/TestPki.h"
#include "support/ossl_ptr.h"
#include "tests/pellam/crl_fixtures.h"

namespace {

using pellamtest::Fixture;
using tarntest::ReadFile;
using tarntest::RunTool;
using tarntest::TestPki;
using tarntest::ToUtf8;
using VelcorLib::CryptException;
using VelcorLib::X509Crl;
using VelcorLib::X509CrlItem;
using Failure = std::optional<std::pair<int, std::string>>;
using namespace std::string_literals;

Failure FailureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CryptException& e) {
        return std::make_pair(e.GetErrorNumber(), ToUtf8(e.GetErrorMessage().c_str()));
    }
    return std::nullopt;
}

Failure Fails(int code, const char* message = "")
{
    return std::make_pair(code, std::string(message));
}

std::string Der(const tarnstd::TarnArray<unsigned char>& a)
{
    return std::string(reinterpret_cast<const char*>(a.GetData()), a.GetSize());
}

X509Crl FromDer(const std::string& der)
{
    return X509Crl(reinterpret_cast<const unsigned char*>(der.data()),
                   static_cast<long>(der.size()));
}

// The DER file beside a PEM fixture.
std::string DerPath(const std::string& pem)
{
    return pem.substr(0, pem.size() - 4) + ".der";
}

std::string ToolField(const std::string& path, const std::string& option, const std::string& key)
{
    std::string line = RunTool("openssl crl -in '" + path + "' -noout " + option);
    EXPECT_EQ(0u, line.rfind(key + "=", 0)) << line;
    line = line.substr(key.size() + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

int64_t ToolTime(const std::string& path, const std::string& option, const std::string& key)
{
    const std::string text = ToolField(path, option, key);
    struct tm t = {};
    EXPECT_NE(nullptr, strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &t)) << text;
    return static_cast<int64_t>(timegm(&t));
}

// The "Signature Algorithm:" of `openssl crl -text` as a NID.
int ToolSignatureNid(const std::string& path)
{
    const std::string text = RunTool("openssl crl -in '" + path + "' -noout -text");
    const std::string label = "Signature Algorithm: ";
    const size_t at = text.find(label) + label.size();
    std::string name = text.substr(at, text.find('\n', at) - at);
    while (!name.empty() && name.back() == ' ')  // PSS parameters follow on the next lines
        name.pop_back();
    return OBJ_txt2nid(name.c_str());
}

TEST(X509Crl, FieldsMatchTheTool)
{
    const TestPki& pki = TestPki::ForThisRun();
    const struct
    {
        std::string path;
        unsigned long version;
        const char* hash;
        const char* numberDec;  // null: as the tool prints it
        const char* numberHex;
    } rows[] = {
        {Fixture("rsa255.crl.pem"), 1, "sha256", "255", "FF"},
        {Fixture("issuerserial.crl.pem"), 1, "sha256", "1", "01"},
        {Fixture("v1.crl.pem"), 0, "sha256", "", ""},
        {Fixture("pss.crl.pem"), 1, "sha256", "1", "01"},
        {Fixture("ec.crl.pem"), 1, "sha256", "1", "01"},
        {pki.Path("crl.int-b.pem"), 1, "sha256", nullptr, nullptr},
        {pki.Path("crl.int-b-v1.pem"), 0, "sha256", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const X509Crl crl = FromDer(ReadFile(DerPath(row.path)));
        EXPECT_EQ(row.version, crl.GetVersion());
        EXPECT_EQ(ToolTime(row.path, "-lastupdate", "lastUpdate"), crl.GetThisUpdate());
        EXPECT_EQ(ToolTime(row.path, "-nextupdate", "nextUpdate"), crl.GetNextUpdate());
        EXPECT_EQ(0, crl.GetExpiredCertOnCRL());
        EXPECT_EQ(ToolSignatureNid(row.path), crl.GetSignatureAlgorithmNID());
        EXPECT_STREQ(OBJ_nid2ln(crl.GetSignatureAlgorithmNID()),
                     crl.GetSignatureAlgorithmName().c_str());
        EXPECT_STREQ(row.hash, crl.GetHashAlgorithmName().c_str());
        EXPECT_EQ(
            ToolField(row.path, "-issuer -nameopt sep_comma_plus,utf8,dump_unknown", "issuer"),
            ToUtf8(crl.GetIssuerStringX500().c_str()));
        if (row.numberDec) {
            EXPECT_STREQ(row.numberDec, crl.GetCRLNumberDec().c_str());
            EXPECT_STREQ(row.numberHex, crl.GetCRLNumberHex().c_str());
        } else {
            EXPECT_EQ(ToolField(row.path, "-crlnumber", "crlNumber").substr(2),
                      crl.GetCRLNumberHex().c_str());
        }
        // The digest of the DER as the tool computes it.
        const std::string digest = RunTool("openssl dgst -sha1 -r '" + DerPath(row.path) + "'");
        EXPECT_EQ(digest.substr(0, 40), crl.GetSHA1HashHex().c_str());
        EXPECT_EQ(20u, crl.GetSHA1Hash().GetSize());
        EXPECT_EQ(Der(crl.GetIssuerName().Export()), Der(crl.GetIssuer()));
    }
}

// velcor's numbers for what does not load: 109 for undecodable data and
// times, 113 for an unknown algorithm; the CRL held before stays, and the
// error queue is empty.
TEST(X509Crl, CrlsThatDoNotLoad)
{
    const int64_t jul2022 = 1656633600;
    std::string unknown = ReadFile(Fixture("rsa255.crl.der"));
    const std::string oid("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 9);  // sha256WithRSAEncryption
    for (size_t at = unknown.find(oid); at != std::string::npos; at = unknown.find(oid, at))
        unknown[at + 8] = '\x7f';
    const std::string der = ReadFile(Fixture("rsa255.crl.der"));
    const struct
    {
        const char* name;
        std::string der;
        Failure failure;
    } rows[] = {
        {"built without nextUpdate", pellamtest::DerOf(pellamtest::MakeIntCrl(jul2022, -1).get()),
         Fails(109)},
        {"thisUpdate in 1969",
         pellamtest::DerOf(pellamtest::MakeIntCrl(-86400 * 365, jul2022).get()), Fails(109)},
        {"built with both times", pellamtest::DerOf(pellamtest::MakeIntCrl(jul2022, jul2022).get()),
         std::nullopt},
        {"unknown signature algorithm", unknown, Fails(113)},
        {"truncated", der.substr(0, der.size() - 1), Fails(109)},
        {"garbage", std::string(64, '\x30'), Fails(109)},
        {"a certificate", ReadFile(TestPki::ForThisRun().Path("int.cert.der")), Fails(109)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        X509Crl crl = FromDer(ReadFile(Fixture("ec.crl.der")));
        const std::string before = Der(crl.Export());
        EXPECT_EQ(row.failure, FailureOf([&] {
                      crl.Import(reinterpret_cast<const unsigned char*>(row.der.data()),
                                 static_cast<long>(row.der.size()));
                  }));
        EXPECT_EQ(0u, ERR_peek_error());
        EXPECT_EQ(row.failure ? before : row.der, Der(crl.Export()));
        EXPECT_STREQ(row.failure ? "ecdsa-with-SHA256" : "sha256WithRSAEncryption",
                     crl.GetSignatureAlgorithmName().c_str());
    }
    X509Crl crl;
    const unsigned char byte = 0x30;
    EXPECT_EQ(Fails(102, "pCrl=NULL"), FailureOf([&] { crl.Import(nullptr, 10); }));
    EXPECT_EQ(Fails(102, "nSize<=0"), FailureOf([&] { crl.Import(&byte, 0); }));
    EXPECT_EQ(Fails(102, "pCrl=NULL"),
              FailureOf([&] { X509Crl c(static_cast<const X509_CRL*>(nullptr)); }));
    EXPECT_EQ(Fails(102, "pRevoked=NULL"), FailureOf([] { X509CrlItem item(nullptr); }));
}

// An issuer with no entries (DER 30 00) prints as the empty text.
TEST(X509Crl, IssuerWithoutEntriesPrintsEmpty)
{
    const TestPki& pki = TestPki::ForThisRun();
    X509CrlPtr built = pellamtest::MakeIntCrl(1656633600, 1659312000);
    X509NamePtr empty(X509_NAME_new());
    BioPtr keyBio(BIO_new_file((pki.Dir() + "/keys/int.key.pem").c_str(), "r"));
    EvpPkeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr)
                          : nullptr);
    ASSERT_TRUE(key && empty);
    ASSERT_EQ(1, X509_CRL_set_issuer_name(built.get(), empty.get()));
    ASSERT_LT(0, X509_CRL_sign(built.get(), key.get(), EVP_sha256()));
    const X509Crl crl(built.get());
    EXPECT_EQ("\x30\x00"s, Der(crl.GetIssuer()));
    EXPECT_EQ(u"", std::u16string(crl.GetIssuerStringX500().c_str()));
}

// Copies are deep and independent; self-assignment keeps the CRL (ASan
// reports any double free or use after free).
TEST(X509Crl, CopiesAndAssignment)
{
    const std::string rsa = ReadFile(Fixture("rsa255.crl.der"));
    auto original = std::make_unique<X509Crl>(FromDer(rsa));
    const std::string digest = original->GetSHA1HashHex().c_str();
    X509Crl copy(*original);
    X509Crl assigned = FromDer(ReadFile(Fixture("ec.crl.der")));
    EXPECT_EQ(0, assigned.Equals(copy));
    assigned = *original;
    const X509Crl fromObject(original->GetX509Crl());
    EXPECT_NE(original->GetX509Crl(), fromObject.GetX509Crl());
    original.reset();
    for (const X509Crl* crl :
         std::initializer_list<const X509Crl*>{&copy, &assigned, &fromObject}) {
        EXPECT_EQ(rsa, Der(crl->Export()));
        EXPECT_EQ(digest, crl->GetSHA1HashHex().c_str());
        EXPECT_STREQ("255", crl->GetCRLNumberDec().c_str());
        EXPECT_EQ(1, crl->Equals(copy));
    }
    X509Crl& alias = assigned;
    assigned = alias;
    EXPECT_EQ(rsa, Der(assigned.Export()));

    X509Crl empty;
    EXPECT_EQ(0, empty.Equals(X509Crl()));
    EXPECT_STREQ("", empty.GetSHA1HashHex().c_str());
    EXPECT_EQ(0u, empty.GetSHA1Hash().GetSize());
    EXPECT_EQ(0u, empty.Export().GetSize());
    assigned = empty;
    EXPECT_EQ(nullptr, assigned.GetX509Crl());
    EXPECT_EQ(0, assigned.GetSignatureAlgorithmNID());
}

VelcorLib::X509Certificate CertOf(const std::string& path)
{
    return VelcorLib::X509Certificate(ReadFile(path).c_str());
}

// Listed means: the CRL's issuer issued the certificate and lists its
// serial with any reason but removeFromCRL. An item is written only for a
// listed certificate.
TEST(X509Crl, RevokedEntryLookup)
{
    const TestPki& pki = TestPki::ForThisRun();
    const X509Crl intB = FromDer(ReadFile(pki.Path("crl.int-b.der")));
    const X509Crl intBv1 = FromDer(ReadFile(pki.Path("crl.int-b-v1.der")));
    const X509Crl now = FromDer(ReadFile(pki.Path("crl.int-now.der")));
    const X509Crl removed = FromDer(ReadFile(pki.Path("crl.int-removefromcrl.der")));
    const X509Crl empty;
    const struct
    {
        const char* name;
        const X509Crl& crl;
        std::string cert;
        int listed;
        int64_t time;
        int reason;
    } rows[] = {
        {"revoked for keyCompromise", intB, pki.Path("leafR.cert.pem"), 1, pki.Time("R"), 1},
        {"on hold", now, pki.Path("leafH.cert.pem"), 1, pki.Time("H"), 6},
        {"entry without reasonCode", intBv1, pki.Path("leafR.cert.pem"), 1, pki.Time("R"), -1},
        {"removeFromCRL", removed, pki.Path("leafH.cert.pem"), 0, 0, 0},
        {"not listed", intB, pki.Path("leafA.cert.pem"), 0, 0, 0},
        {"another CA's certificate with leafR's serial", intB, Fixture("same-serial.cert.pem"), 0,
         0, 0},
        {"empty CRL", empty, pki.Path("leafR.cert.pem"), 0, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const VelcorLib::X509Certificate cert = CertOf(row.cert);
        EXPECT_EQ(row.listed, row.crl.IsPresent(cert));
        X509CrlItem item;
        EXPECT_EQ(row.listed, row.crl.GetCrlItem(cert, item));
        // Not listed: the item keeps its default.
        EXPECT_EQ(row.listed ? row.time : 0, item.GetRevocationTime());
        EXPECT_EQ(row.listed ? row.reason : -1, item.GetRevocationReason());
        // Listed again into a used item: overwritten; not listed: unchanged.
        X509CrlItem used;
        ASSERT_EQ(1, now.GetCrlItem(CertOf(pki.Path("leafH.cert.pem")), used));
        row.crl.GetCrlItem(cert, used);
        EXPECT_EQ(row.listed ? row.time : pki.Time("H"), used.GetRevocationTime());
        EXPECT_EQ(0u, ERR_peek_error());
    }
    const VelcorLib::X509Certificate none;
    X509CrlItem item;
    for (const X509Crl* crl : std::initializer_list<const X509Crl*>{&intB, &empty}) {
        EXPECT_EQ(Fails(102, "cert.GetX509()=NULL"), FailureOf([&] { crl->IsPresent(none); }));
        EXPECT_EQ(Fails(102, "cert.GetX509()=NULL"),
                  FailureOf([&] { crl->GetCrlItem(none, item); }));
    }
}

}  // namespace
