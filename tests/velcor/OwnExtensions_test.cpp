// Our own extensions through the registered methods: printing through
// OpenSSL's entry point (values made by the openssl tool), the kindel ID
// reader, a CRL extension encoded through the method's item, and the
// registration through the start-up (a second one adds nothing, and the
// methods outlive every shut-down). White-box, one process per case
// (process-wide OpenSSL state); capi.so is copied beside the executable.
#include <dostel/Dostel.h>
#include <pellam/Pellam.h>
#include <velcor/Velcor.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "ext_fixtures.h"
#include "support/ossl_ptr.h"
#include "support/tarn_obj.h"
#include "velcor/pki/tarn_x509ext.h"
#include "velcor/pki/x509_ext_register.h"
#include "velcor/pki/x509ext_method.h"
#include "velcor/pki/x509ext_qcstat.h"

namespace {

using veltest::GenconfDer;

using ExtensionPtr = std::unique_ptr<X509_EXTENSION, decltype(&X509_EXTENSION_free)>;

ExtensionPtr Extension(const char* oid, const std::string& der)
{
    return ExtensionPtr(veltest::NewExtension(oid, der), &X509_EXTENSION_free);
}

class OwnExtensions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(1, Velcor_Initialize(0));
    }
};

const char kInterconnection[] = "1.3.6.1.4.1.61094.4.7";
const char kStatements[] = "1.3.6.1.4.1.61094.5";
const char kMobile[] = "1.3.6.1.4.1.61094.4.5";
const char kKindelId[] = "1.3.6.1.4.1.61094.4.3";
const char kCertHash[] = "1.3.36.8.3.13";
const char kExpired[] = "2.5.29.60";

TEST_F(OwnExtensions, Printing)
{
    const struct
    {
        const char* name;
        const char* oid;
        std::string der;
        const char* printed;
    } rows[] = {
        {"interconnection, master", kInterconnection,
         GenconfDer(
             "asn1=SEQUENCE:ic\n[ic]\nid=UTF8String:ABC-1\ncount=INTEGER:2\nmaster=BOOLEAN:TRUE\n"),
         "  ID: ABC-1 (master)\n  CertCount: 2"},
        {"interconnection, not master, product", kInterconnection,
         GenconfDer(
             "asn1=SEQUENCE:ic\n[ic]\nid=PRINTABLESTRING:X\ncount=INTEGER:7\nmaster=BOOLEAN:FALSE\n"
             "product=IA5STRING:Card 2\n"),
         "  ID: X\n  CertCount: 7\n  ProductName: Card 2"},
        // Control bytes and a line break in the id never reach the output.
        {"interconnection, hostile id", kInterconnection,
         // SEQUENCE { UTF8String "A" LF CR NUL "B", INTEGER 1, BOOLEAN FALSE }
         veltest::FromHex("300d0c05410a0d0042020101010100"), "  ID: A...B\n  CertCount: 1"},
        {"three statements", kStatements,
         GenconfDer("asn1=SEQUENCE:st\n[st]\na=UTF8String:one\nb=PRINTABLESTRING:two\nc="
                    "VISIBLESTRING:three\n"),
         "  one\n  two\n  three"},
        {"mobile signature, two applications", kMobile,
         GenconfDer("asn1=SET:ms\n[ms]\na=SEQUENCE:a\nb=SEQUENCE:b\n[a]\nn=UTF8String:App\n"
                    "[b]\nn=UTF8String:Bpp\n"),
         "  AppName: App\n  AppName: Bpp"},
        {"certificate hash", kCertHash,
         GenconfDer("asn1=SEQUENCE:ch\n[ch]\nalg=OID:2.16.840.1.101.3.4.2.1\nhash=FORMAT:HEX,"
                    "OCTETSTRING:0102fe\n"),
         "  Algorithm: sha256\n  Hash: 0102FE"},
        {"expired certificates on CRL", kExpired,
         GenconfDer("asn1=GENERALIZEDTIME:20240131235959Z\n"), "  Jan 31 23:59:59 2024 GMT"},
        {"kindel ID", kKindelId, GenconfDer("asn1=UTF8String:KID-0042\n"), "  KID-0042"},
        {"kindel ID with a zero byte and a line break", kKindelId,
         veltest::FromHex("16054b00490a44"), "  K.I.D"},
        // Values that do not decode have no printout of ours (a host's
        // printer falls back to the raw bytes).
        {"interconnection without its flag", kInterconnection,
         GenconfDer("asn1=SEQUENCE:ic\n[ic]\nid=UTF8String:A\ncount=INTEGER:2\n"), "<no method>"},
        {"statements of another string type", kStatements,
         GenconfDer("asn1=SEQUENCE:st\n[st]\na=BMPSTRING:one\n"), "<no method>"},
        {"kindel ID as INTEGER", kKindelId, GenconfDer("asn1=INTEGER:5\n"), "<no method>"},
        {"certificate hash with an AlgorithmIdentifier", kCertHash,
         GenconfDer("asn1=SEQUENCE:ch\n[ch]\nalg=SEQUENCE:alg\nhash=FORMAT:HEX,OCTETSTRING:01\n"
                    "[alg]\nid=OID:2.16.840.1.101.3.4.2.1\n"),
         "<no method>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ExtensionPtr ext = Extension(row.oid, row.der);
        EXPECT_EQ(row.printed, veltest::Printed(ext.get(), 2));
    }
    // A host's printer with the fallback shows undecodable values as bytes.
    ExtensionPtr bad = Extension(kKindelId, GenconfDer("asn1=INTEGER:5\n"));
    BioPtr out(BIO_new(BIO_s_mem()));
    EXPECT_GT(X509V3_EXT_print(out.get(), bad.get(), X509V3_EXT_DUMP_UNKNOWN, 0), 0);
    ERR_clear_error();
}

TEST_F(OwnExtensions, KindelIdGetData)
{
    const struct
    {
        const char* name;
        std::string der;
        const char* id;  // null: no ID
    } rows[] = {
        {"UTF8String", GenconfDer("asn1=UTF8String:KID-0042\n"), "KID-0042"},
        {"PrintableString", GenconfDer("asn1=PRINTABLESTRING:K 1\n"), "K 1"},
        {"empty IA5String", veltest::FromHex("1600"), ""},
        // Two IDs that differ only after a zero byte must not compare equal.
        {"zero byte inside", veltest::FromHex("0c034b0049"), nullptr},
        {"INTEGER", GenconfDer("asn1=INTEGER:5\n"), nullptr},
        {"bytes after the string", veltest::FromHex("0c024b490000"), nullptr},
        {"truncated", veltest::FromHex("0c054b49"), nullptr},
        {"BMPString", GenconfDer("asn1=BMPSTRING:KI\n"), nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ExtensionPtr ext = Extension(kKindelId, row.der);
        std::unique_ptr<char, decltype(&std::free)> id(TARN_X509Ext_TarnKindelId_GetData(ext.get()),
                                                       &std::free);
        if (row.id)
            EXPECT_STREQ(row.id, id.get());
        else
            EXPECT_EQ(nullptr, id.get());
        EXPECT_EQ(0u, ERR_peek_error());
    }
    EXPECT_EQ(nullptr, TARN_X509Ext_TarnKindelId_GetData(nullptr));
}

// The expiredCertsOnCRL method encodes through its item too: a CRL made
// here carries the extension, and the CRL's printout shows it.
TEST_F(OwnExtensions, ExpiredCertsOnCrlInACrl)
{
    X509CrlPtr crl(X509_CRL_new());
    ASSERT_TRUE(crl);
    ASN1_GENERALIZEDTIME* time = ASN1_GENERALIZEDTIME_new();
    ASSERT_EQ(1, ASN1_GENERALIZEDTIME_set_string(time, "20230615120000Z"));
    const int nid = OBJ_txt2nid(kExpired);
    ASSERT_NE(NID_undef, nid);
    EXPECT_EQ(1, X509_CRL_add1_ext_i2d(crl.get(), nid, time, 0, 0));
    ASN1_GENERALIZEDTIME_free(time);

    X509_EXTENSION* ext = X509_CRL_get_ext(crl.get(), 0);
    ASSERT_NE(nullptr, ext);
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    EXPECT_EQ("180f32303233303631353132303030305a",
              veltest::ToHex(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                         static_cast<size_t>(ASN1_STRING_length(data)))));
    BioPtr out(BIO_new(BIO_s_mem()));
    X509V3_extensions_print(out.get(), nullptr, X509_CRL_get0_extensions(crl.get()), 0, 4);
    char* text = nullptr;
    const long length = BIO_get_mem_data(out.get(), &text);
    const std::string printed(text, static_cast<size_t>(length));
    EXPECT_NE(std::string::npos, printed.find("X509v3 Expired Certificates On CRL: \n"
                                              "        Jun 15 12:00:00 2023 GMT"))
        << printed;
}

// Registration through the start-up: our OIDs come first, a second start-up
// adds no method, subjectAltName keeps OpenSSL's method, and the error queue
// stays empty.
TEST(ExtensionRegistration, SecondStartUpAddsNothing)
{
    const X509V3_EXT_METHOD* altName = X509V3_EXT_get_nid(NID_subject_alt_name);
    ASSERT_NE(nullptr, altName);
    ASSERT_EQ(1, Velcor_Initialize(0));
    const long first = TARN_X509Ext_AddCalls();
    EXPECT_EQ(7, first);  // qcStatements and six of our own
    ASSERT_EQ(1, Velcor_Initialize(1));
    EXPECT_EQ(0, VelcorLib::RegisterExtensionMethods());
    for (int (*add)() :
         {TARN_X509Ext_QcStatements_BadPDS_Add, TARN_X509Ext_CommonPkiCertHash_Add,
          TARN_X509Ext_ExpiredCertsOnCRL_Add, TARN_X509Ext_TarnCertInterconnection_Add,
          TARN_X509Ext_TarnStatements_Add, TARN_X509Ext_TarnMobileSignature_Add,
          TARN_X509Ext_TarnKindelId_Add, TARN_X509Ext_SubjectAltName_Add})
        EXPECT_EQ(0, add());
    EXPECT_EQ(first, TARN_X509Ext_AddCalls());
    EXPECT_EQ(0u, ERR_peek_error());

    EXPECT_EQ(altName, X509V3_EXT_get_nid(NID_subject_alt_name));
    EXPECT_STREQ("Tarn Kindel ID", OBJ_nid2ln(OBJ_txt2nid(kKindelId)));
    EXPECT_STREQ("expiredCertsOnCRL", OBJ_nid2sn(OBJ_txt2nid(kExpired)));
    EXPECT_EQ(1089, OBJ_txt2nid("2.5.4.97"));
    for (const char* oid : {"1.3.6.1.5.5.7.1.3", kInterconnection, kStatements, kMobile, kKindelId,
                            kCertHash, kExpired}) {
        SCOPED_TRACE(oid);
        EXPECT_NE(nullptr, X509V3_EXT_get_nid(OBJ_txt2nid(oid)));
    }
    EXPECT_EQ(1, Velcor_Uninitialize());
}

// The methods outlive every shut-down: velcor's own, and those of the client
// libraries that share the process.
TEST(ExtensionRegistration, MethodsOutliveTheShutDowns)
{
    const std::string qcType = veltest::FromHex(
        "30283008060604008e460101301c060604008e4601063012060704008e46010601060704008e46010602");
    ASSERT_EQ(1, Velcor_Initialize(0));
    ASSERT_EQ(1, Velcor_Uninitialize());
    ASSERT_EQ(1, Velcor_Initialize(0));
    Pellam_Uninitialize();
    Dostel_Uninitialize();
    EXPECT_EQ(1, Velcor_Uninitialize());
    auto ext = Extension("1.3.6.1.5.5.7.1.3", qcType);
    EXPECT_NE(std::string::npos, veltest::Printed(ext.get(), 0).find("QcType: "));
    EXPECT_EQ(7, TARN_X509Ext_AddCalls());
}

// A method a host registered first for one of our NIDs stays in place.
TEST(ExtensionRegistration, KeepsAMethodRegisteredBefore)
{
    ASSERT_EQ(0, TARN_Obj_AddAll());
    const int nid = OBJ_txt2nid(kStatements);
    X509V3_EXT_METHOD* own =
        static_cast<X509V3_EXT_METHOD*>(OPENSSL_zalloc(sizeof(X509V3_EXT_METHOD)));
    own->ext_nid = nid;
    own->ext_flags = X509V3_EXT_DYNAMIC;
    own->it = ASN1_ITEM_ref(ASN1_OCTET_STRING);
    ASSERT_EQ(1, X509V3_EXT_add(own));
    EXPECT_EQ(0, VelcorLib::RegisterExtensionMethods());
    EXPECT_EQ(own, X509V3_EXT_get_nid(nid));
    EXPECT_EQ(6, TARN_X509Ext_AddCalls());
}

}  // namespace
