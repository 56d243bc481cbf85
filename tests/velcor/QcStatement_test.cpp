// QC statements: the registered qcStatements method (decoding with the
// information read by OID, printing, building from a configuration) and
// the statement classes made from what it decodes. White-box: the test
// links libvelcor's objects, registers our OIDs and methods itself, and
// runs each case in a process of its own (process-wide OpenSSL state).
#include <velcor/CryptException.h>
#include <velcor/QcStatement.h>
#include <velcor/Velcor.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "common/printers.h"
#include "ext_fixtures.h"
#include "support/tarn_obj.h"
#include "velcor/pki/x509_ext_register.h"
#include "velcor/pki/x509ext_qcstat.h"

namespace {

using VelcorLib::CryptException;
using VelcorLib::QcStatement;
using VelcorLib::QcType;
using VelcorLib::QcUnknown;
using veltest::GenconfDer;

const char kQcStatementsOid[] = "1.3.6.1.5.5.7.1.3";

class QcStatements : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(1, Velcor_Initialize(0));
    }

    // What a certificate would keep: one QcStatement per decoded statement.
    static std::vector<QcStatement> Statements(const std::string& der)
    {
        std::vector<QcStatement> out;
        STACK_OF(QC_STATEMENT)* list = VelcorLib::DecodeQcStatements(
            reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
        EXPECT_NE(nullptr, list);
        for (int i = 0; list && i < sk_QC_STATEMENT_num(list); ++i)
            out.emplace_back(sk_QC_STATEMENT_value(list, i));
        VelcorLib::FreeQcStatements(list);
        return out;
    }

    static std::string Printed(const std::string& der)
    {
        std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)> ext(
            veltest::NewExtension(kQcStatementsOid, der), &X509_EXTENSION_free);
        return veltest::Printed(ext.get(), 4);
    }
};

// "<statement id>/type=<n>" for a QcType, "<statement id>/unknown" for
// QcUnknown information, "<statement id>/no info" without information.
std::string Summary(const QcStatement& statement)
{
    const std::string id = statement.GetStatementId().c_str();
    const VelcorLib::QcStatementInfo* info = statement.GetStatementInfo();
    if (!info)
        return id + "/no info";
    EXPECT_EQ(id, info->GetStatementId().c_str());
    if (const auto* type = dynamic_cast<const QcType*>(info))
        return id + "/type=" + std::to_string(type->GetCertificateType());
    EXPECT_NE(nullptr, dynamic_cast<const QcUnknown*>(info));
    return id + "/unknown";
}

const char kCompliance[] = "[compliance]\nid=OID:0.4.0.1862.1.1\n";

struct Row
{
    const char* name;
    std::string der;
    std::vector<std::string> statements;  // Summary of each
    std::string printed;
};

TEST_F(QcStatements, DecodeAndPrint)
{
    const Row rows[] = {
        {"compliance and eseal",
         GenconfDer(
             std::string("asn1=SEQUENCE:qcs\n[qcs]\na=SEQUENCE:compliance\nb=SEQUENCE:type\n") +
             kCompliance +
             "[type]\nid=OID:0.4.0.1862.1.6\ninfo=SEQUENCE:types\n[types]\nt=OID:0.4.0.1862.1.6."
             "2\n"),
         {"0.4.0.1862.1.1/unknown", "0.4.0.1862.1.6/type=2"},
         "    0.4.0.1862.1.1\n    0.4.0.1862.1.6\n      QcType: 0.4.0.1862.1.6.2"},
        // A certificate for e-signatures and e-seals: a list of two types,
        // the first known one counts, and QcCompliance survives.
        {"two type OIDs",
         veltest::FromHex(
             "30283008060604008e460101301c060604008e4601063012060704008e46010601060704008e"
             "46010602"),
         {"0.4.0.1862.1.1/unknown", "0.4.0.1862.1.6/type=1"},
         "    0.4.0.1862.1.1\n    0.4.0.1862.1.6\n      QcType: 0.4.0.1862.1.6.1, "
         "0.4.0.1862.1.6.2"},
        {"unknown type first, then web",
         GenconfDer("asn1=SEQUENCE:qcs\n[qcs]\nb=SEQUENCE:type\n"
                    "[type]\nid=OID:0.4.0.1862.1.6\ninfo=SEQUENCE:types\n"
                    "[types]\nt=OID:1.2.3.4\nu=OID:0.4.0.1862.1.6.3\n"),
         {"0.4.0.1862.1.6/type=3"},
         "    0.4.0.1862.1.6\n      QcType: 1.2.3.4, 0.4.0.1862.1.6.3"},
        {"unknown type only",
         GenconfDer("asn1=SEQUENCE:qcs\n[qcs]\nb=SEQUENCE:type\n"
                    "[type]\nid=OID:0.4.0.1862.1.6\ninfo=SEQUENCE:types\n[types]\nt=OID:1.2.3.4\n"),
         {"0.4.0.1862.1.6/type=0"},
         "    0.4.0.1862.1.6\n      QcType: 1.2.3.4"},
        {"type information that is no list",
         GenconfDer("asn1=SEQUENCE:qcs\n[qcs]\nb=SEQUENCE:type\n"
                    "[type]\nid=OID:0.4.0.1862.1.6\ninfo=INTEGER:7\n"),
         {"0.4.0.1862.1.6/type=0"},
         "    0.4.0.1862.1.6\n      QcType: bad data"},
        // A malformed PDS costs nothing but its own text.
        {"QcEuPDS that is an INTEGER",
         GenconfDer(
             std::string("asn1=SEQUENCE:qcs\n[qcs]\na=SEQUENCE:compliance\nb=SEQUENCE:pds\n"
                         "c=SEQUENCE:sscd\n") +
             kCompliance +
             "[pds]\nid=OID:0.4.0.1862.1.5\ninfo=INTEGER:1\n[sscd]\nid=OID:0.4.0.1862.1.4\n"),
         {"0.4.0.1862.1.1/unknown", "0.4.0.1862.1.5/unknown", "0.4.0.1862.1.4/unknown"},
         "    0.4.0.1862.1.1\n    0.4.0.1862.1.5\n      QcEuPDS: bad data\n    0.4.0.1862.1.4"},
        {"QcEuPDS with two locations",
         GenconfDer("asn1=SEQUENCE:qcs\n[qcs]\nb=SEQUENCE:pds\n"
                    "[pds]\nid=OID:0.4.0.1862.1.5\ninfo=SEQUENCE:locations\n"
                    "[locations]\nen=SEQUENCE:en\ncs=SEQUENCE:cs\n"
                    "[en]\nurl=IA5STRING:https://pds.test/en\nlang=PRINTABLESTRING:en\n"
                    "[cs]\nurl=IA5STRING:https://pds.test/cs\nlang=PRINTABLESTRING:cs\n"),
         {"0.4.0.1862.1.5/unknown"},
         "    0.4.0.1862.1.5\n      QcEuPDS:\n        https://pds.test/en (en)\n"
         "        https://pds.test/cs (cs)"},
        {"semantics with registration authorities",
         GenconfDer(
             "asn1=SEQUENCE:qcs\n[qcs]\ns=SEQUENCE:sem\n"
             "[sem]\nid=OID:1.3.6.1.5.5.7.11.2\ninfo=SEQUENCE:info\n"
             "[info]\nsid=OID:0.4.0.194121.1.2\nras=SEQUENCE:ras\n"
             "[ras]\ndns=IMPLICIT:2,IA5STRING:ra.test\nmail=IMPLICIT:1,IA5STRING:ra@ra.test\n"),
         {"1.3.6.1.5.5.7.11.2/unknown"},
         "    1.3.6.1.5.5.7.11.2\n      Identifier: 0.4.0.194121.1.2\n      "
         "RegistrationAuthorities:\n"
         "        DNS: ra.test\n        email: ra@ra.test"},
        // A line break inside a name never reaches the printout raw.
        {"semantics with a hostile name",
         // SEQUENCE { SEQUENCE { 1.3.6.1.5.5.7.11.1,
         //     SEQUENCE { SEQUENCE { [2] "a" LF "FAKE" } } } }
         veltest::FromHex("30183016"
                          "06082b06010505070b01"
                          "300a3008"
                          "8206610a46414b45"),
         {"1.3.6.1.5.5.7.11.1/unknown"},
         "    id-qcs-pkixQCSyntax-v1\n      RegistrationAuthorities:\n        DNS: a.FAKE"},
        {"semantics information that is no sequence",
         GenconfDer("asn1=SEQUENCE:qcs\n[qcs]\ns=SEQUENCE:sem\n"
                    "[sem]\nid=OID:1.3.6.1.5.5.7.11.2\ninfo=UTF8String:x\n"),
         {"1.3.6.1.5.5.7.11.2/unknown"},
         "    1.3.6.1.5.5.7.11.2\n      bad data"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> seen;
        for (const QcStatement& statement : Statements(row.der))
            seen.push_back(Summary(statement));
        EXPECT_EQ(row.statements, seen);
        EXPECT_EQ(row.printed, Printed(row.der));
    }
}

TEST_F(QcStatements, BadInput)
{
    // A QcType without information: the certificate holding it fails to
    // load with 102, as the statement does here.
    const std::string noInfo =
        GenconfDer("asn1=SEQUENCE:qcs\n[qcs]\nb=SEQUENCE:type\n[type]\nid=OID:0.4.0.1862.1.6\n");
    STACK_OF(QC_STATEMENT)* list = VelcorLib::DecodeQcStatements(
        reinterpret_cast<const unsigned char*>(noInfo.data()), static_cast<long>(noInfo.size()));
    ASSERT_NE(nullptr, list);
    try {
        QcStatement s(sk_QC_STATEMENT_value(list, 0));
        ADD_FAILURE() << "no exception";
    } catch (const CryptException& e) {
        EXPECT_EQ(102, e.GetErrorNumber());
        EXPECT_EQ(u"pQcType=NULL", std::u16string(e.GetErrorMessage().c_str()));
    }
    VelcorLib::FreeQcStatements(list);
    EXPECT_EQ("    0.4.0.1862.1.6", Printed(noInfo));

    try {
        QcStatement s(static_cast<const QC_STATEMENT_st*>(nullptr));
        ADD_FAILURE() << "no exception";
    } catch (const CryptException& e) {
        EXPECT_EQ(102, e.GetErrorNumber());
        EXPECT_EQ(u"pQcStatement=NULL", std::u16string(e.GetErrorMessage().c_str()));
    }
    EXPECT_THROW(QcType(static_cast<const ESI_QcType*>(nullptr)), CryptException);

    // Values that are no statement list, are cut short, or carry bytes
    // after the list (OpenSSL's printer reads only the list and ignores
    // them; the statements a certificate keeps come from the whole value).
    const std::string list1 =
        GenconfDer("asn1=SEQUENCE:qcs\n[qcs]\na=SEQUENCE:compliance\n" + std::string(kCompliance));
    for (const std::string& der :
         {std::string("\x02\x01\x01", 3), list1.substr(0, list1.size() - 1),
          list1 + std::string("\x00", 1)}) {
        SCOPED_TRACE(veltest::ToHex(der));
        EXPECT_EQ(nullptr,
                  VelcorLib::DecodeQcStatements(reinterpret_cast<const unsigned char*>(der.data()),
                                                static_cast<long>(der.size())));
    }
    EXPECT_EQ("<no method>", Printed(std::string("\x02\x01\x01", 3)));
    EXPECT_EQ("<no method>", Printed(list1.substr(0, list1.size() - 1)));
    EXPECT_EQ(0u, ERR_peek_error());
}

TEST_F(QcStatements, CopyAndAssignment)
{
    const std::string der = GenconfDer(
        std::string("asn1=SEQUENCE:qcs\n[qcs]\na=SEQUENCE:compliance\nb=SEQUENCE:type\n") +
        kCompliance +
        "[type]\nid=OID:0.4.0.1862.1.6\ninfo=SEQUENCE:types\n[types]\nt=OID:0.4.0.1862.1.6.2\n");
    std::vector<QcStatement> statements = Statements(der);
    ASSERT_EQ(2u, statements.size());
    const QcStatement unknownCopy(statements[0]);
    QcStatement typeCopy;
    typeCopy = statements[1];
    statements.clear();  // the copies own their information
    EXPECT_EQ("0.4.0.1862.1.1/unknown", Summary(unknownCopy));
    EXPECT_STREQ("0.4.0.1862.1.1", unknownCopy.GetStatementInfo()->GetStatementId().c_str());
    EXPECT_EQ("0.4.0.1862.1.6/type=2", Summary(typeCopy));

    QcStatement target(typeCopy);
    QcStatement& self = target;
    target = self;
    EXPECT_EQ("0.4.0.1862.1.6/type=2", Summary(target));
    target = unknownCopy;
    EXPECT_EQ(nullptr, dynamic_cast<const QcType*>(target.GetStatementInfo()));
    target = QcStatement("0.4.0.1862.1.4");  // made from an OID alone: no information
    EXPECT_STREQ("0.4.0.1862.1.4", target.GetStatementId().c_str());
    EXPECT_EQ(nullptr, target.GetStatementInfo());
    target.Reset();
    EXPECT_STREQ("", target.GetStatementId().c_str());

    // The vector velcor exports holds deep copies.
    tarnstd::TarnVector<QcStatement> vector;
    vector.Add(typeCopy);
    vector.Add(unknownCopy);
    tarnstd::TarnVector<QcStatement> copied(vector);
    vector.RemoveAll();
    ASSERT_EQ(2u, copied.GetSize());
    EXPECT_EQ("0.4.0.1862.1.6/type=2", Summary(copied[0]));

    QcType type(QcType::cptCertificateTypeWeb);
    QcType other;
    other = type;
    EXPECT_EQ(QcType::cptCertificateTypeWeb, other.GetCertificateType());
    other.Reset();
    EXPECT_EQ(QcType::cptCertificateTypeUnknown, other.GetCertificateType());
    QcUnknown unknown("1.2.3");
    QcUnknown unknown2;
    unknown2 = unknown;
    EXPECT_STREQ("1.2.3", unknown2.GetStatementId().c_str());
}

// The method's r2i through OpenSSL's configuration-driven entry point.
class FromConfig
{
public:
    explicit FromConfig(const std::string& text) : m_conf(NCONF_new(nullptr))
    {
        BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        long line = 0;
        EXPECT_EQ(1, NCONF_load_bio(m_conf, in, &line)) << "line " << line;
        BIO_free(in);
        X509V3_set_ctx(&m_ctx, nullptr, nullptr, nullptr, nullptr, 0);
        X509V3_set_nconf(&m_ctx, m_conf);
    }
    ~FromConfig() { NCONF_free(m_conf); }
    FromConfig(const FromConfig&) = delete;
    FromConfig& operator=(const FromConfig&) = delete;

    // The DER value of the extension built from `value`; "<failed>" when
    // it cannot be built.
    std::string Der(const char* value)
    {
        X509_EXTENSION* ext = X509V3_EXT_nconf(m_conf, &m_ctx, "qcStatements", value);
        if (!ext) {
            ERR_clear_error();
            return "<failed>";
        }
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
        std::string der(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                        static_cast<size_t>(ASN1_STRING_length(data)));
        X509_EXTENSION_free(ext);
        return der;
    }

private:
    CONF* m_conf;
    X509V3_CTX m_ctx;
};

TEST_F(QcStatements, BuiltFromConfiguration)
{
    FromConfig config("[sem]\nsemanticsIdentifier = 0.4.0.194121.1.2\n"
                      "nameRegistrationAuthorities = DNS:ra.test, email:ra@ra.test\n"
                      "[pds]\nen = https://pds.test/en\ncs = https://pds.test/cs\n"
                      "[pds3]\neng = https://pds.test/en\n"
                      "[semBad]\nsomething = 1.2.3\n");

    // Byte for byte what the tool encodes for the same statements.
    EXPECT_EQ(
        veltest::ToHex(GenconfDer(
            std::string("asn1=SEQUENCE:qcs\n[qcs]\na=SEQUENCE:compliance\nb=SEQUENCE:type\n") +
            kCompliance +
            "[type]\nid=OID:0.4.0.1862.1.6\ninfo=SEQUENCE:types\n[types]\nt=OID:0.4.0.1862.1.6."
            "2\n")),
        veltest::ToHex(config.Der("0.4.0.1862.1.1, 0.4.0.1862.1.6:0.4.0.1862.1.6.2")));

    const std::string built =
        config.Der("1.3.6.1.5.5.7.11.2:@sem, 0.4.0.1862.1.5:@pds, 0.4.0.1862.1.4:ignored");
    ASSERT_NE("<failed>", built);
    EXPECT_EQ("    1.3.6.1.5.5.7.11.2\n      Identifier: 0.4.0.194121.1.2\n      "
              "RegistrationAuthorities:\n"
              "        DNS: ra.test\n        email: ra@ra.test\n"
              "    0.4.0.1862.1.5\n      QcEuPDS:\n        https://pds.test/en (en)\n"
              "        https://pds.test/cs (cs)\n    0.4.0.1862.1.4",
              Printed(built));

    const struct
    {
        const char* name;
        const char* value;
    } refused[] = {
        {"three-letter language", "0.4.0.1862.1.5:@pds3"},
        {"PDS without a section", "0.4.0.1862.1.5:https://pds.test"},
        {"missing section", "0.4.0.1862.1.5:@nowhere"},
        {"unknown semantics entry", "1.3.6.1.5.5.7.11.2:@semBad"},
        {"statement that is no OID", "not an oid"},
        {"type that is no OID", "0.4.0.1862.1.6:esign"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ("<failed>", config.Der(row.value));
    }
}

}  // namespace
