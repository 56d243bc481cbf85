// Our own extensions: their ASN.1 shapes, printers and registrations.
#include "tarn_x509ext.h"

#include <cstdlib>
#include <cstring>

#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "x509ext_method.h"
#include "x509ext_text.h"

// The character strings of our extensions (ids, statements, application
// names, the kindel ID) come in any of the four text types; all are read
// as bytes and printed as text. The templates are at the end of the file.
DECLARE_ASN1_ITEM(TARN_TEXT)

//   CertHash ::= SEQUENCE {
//       hashAlgorithm    OBJECT IDENTIFIER,   -- a bare OID, not an AlgorithmIdentifier
//       certificateHash  OCTET STRING }
struct COMMON_PKI_CERT_HASH
{
    ASN1_OBJECT* hashAlgorithm;
    ASN1_OCTET_STRING* certificateHash;
};
DECLARE_ASN1_ITEM(COMMON_PKI_CERT_HASH)

//   CertificatesInterconnection ::= SEQUENCE {
//       id           TarnText,
//       certCount    INTEGER,
//       masterCert   BOOLEAN,
//       productName  TarnText OPTIONAL }
struct TARN_CERT_INTERCONNECTION
{
    ASN1_STRING* id;
    ASN1_INTEGER* certCount;
    ASN1_BOOLEAN masterCert;  // the content byte: 0 false, anything else true
    ASN1_STRING* productName;
};
DECLARE_ASN1_ITEM(TARN_CERT_INTERCONNECTION)

//   TarnStatements ::= SEQUENCE OF TarnText
DECLARE_ASN1_ITEM(TARN_STATEMENTS)

//   MobileSignInfo ::= SEQUENCE { appName TarnText }
//   MobileSign ::= SET OF MobileSignInfo
struct TARN_MOBILE_SIGN_INFO
{
    ASN1_STRING* appName;
};
DECLARE_ASN1_ITEM(TARN_MOBILE_SIGN_INFO)
DECLARE_ASN1_ITEM(TARN_MOBILE_SIGN)

namespace {

using VelcorLib::PrintSafeBytes;

void PrintString(BIO* out, const ASN1_STRING* text)
{
    PrintSafeBytes(out, ASN1_STRING_get0_data(text), static_cast<size_t>(ASN1_STRING_length(text)));
}

int i2r_CertHash(const X509V3_EXT_METHOD*, void* ext, BIO* out, int indent)
{
    const auto* hash = static_cast<const COMMON_PKI_CERT_HASH*>(ext);
    BIO_printf(out, "%*sAlgorithm: ", indent, "");
    i2a_ASN1_OBJECT(out, hash->hashAlgorithm);
    BIO_printf(out, "\n%*sHash: ", indent, "");
    i2a_ASN1_STRING(out, hash->certificateHash, V_ASN1_OCTET_STRING);
    return 1;
}

int i2r_ExpiredCertsOnCRL(const X509V3_EXT_METHOD*, void* ext, BIO* out, int indent)
{
    BIO_printf(out, "%*s", indent, "");
    ERR_set_mark();
    ASN1_GENERALIZEDTIME_print(out, static_cast<const ASN1_GENERALIZEDTIME*>(ext));
    ERR_pop_to_mark();
    return 1;
}

int i2r_Interconnection(const X509V3_EXT_METHOD*, void* ext, BIO* out, int indent)
{
    const auto* value = static_cast<const TARN_CERT_INTERCONNECTION*>(ext);
    BIO_printf(out, "%*sID: ", indent, "");
    PrintString(out, value->id);
    if (value->masterCert > 0)
        BIO_puts(out, " (master)");
    ERR_set_mark();
    BIO_printf(out, "\n%*sCertCount: %li", indent, "", ASN1_INTEGER_get(value->certCount));
    ERR_pop_to_mark();
    if (value->productName) {
        BIO_printf(out, "\n%*sProductName: ", indent, "");
        PrintString(out, value->productName);
    }
    return 1;
}

int i2r_Statements(const X509V3_EXT_METHOD*, void* ext, BIO* out, int indent)
{
    const auto* statements = static_cast<const STACK_OF(ASN1_STRING)*>(ext);
    for (int i = 0; i < sk_ASN1_STRING_num(statements); ++i) {
        BIO_printf(out, i ? "\n%*s" : "%*s", indent, "");
        PrintString(out, sk_ASN1_STRING_value(statements, i));
    }
    return 1;
}

DEFINE_STACK_OF(TARN_MOBILE_SIGN_INFO)

int i2r_MobileSign(const X509V3_EXT_METHOD*, void* ext, BIO* out, int indent)
{
    const auto* infos = static_cast<const STACK_OF(TARN_MOBILE_SIGN_INFO)*>(ext);
    for (int i = 0; i < sk_TARN_MOBILE_SIGN_INFO_num(infos); ++i) {
        BIO_printf(out, i ? "\n%*sAppName: " : "%*sAppName: ", indent, "");
        PrintString(out, sk_TARN_MOBILE_SIGN_INFO_value(infos, i)->appName);
    }
    return 1;
}

// The ID as one line of printable text; OpenSSL frees it with OPENSSL_free.
char* i2s_KindelId(const X509V3_EXT_METHOD*, void* ext)
{
    const auto* id = static_cast<const ASN1_STRING*>(ext);
    if (!id)
        return nullptr;
    const size_t length = static_cast<size_t>(ASN1_STRING_length(id));
    auto* text = static_cast<char*>(OPENSSL_malloc(length + 1));
    if (!text)
        return nullptr;
    const unsigned char* bytes = ASN1_STRING_get0_data(id);
    for (size_t i = 0; i < length; ++i)
        text[i] = VelcorLib::SafeChar(bytes[i]);
    text[length] = '\0';
    return text;
}

X509V3_EXT_METHOD Record(const char* oid, ASN1_ITEM_EXP* it)
{
    X509V3_EXT_METHOD record{};
    record.ext_nid = TARN_X509Ext_OwnNid(oid);
    record.ext_flags = X509V3_EXT_DYNAMIC | X509V3_EXT_MULTILINE;
    record.it = it;
    return record;
}

}  // namespace

int TARN_X509Ext_CommonPkiCertHash_Add()
{
    X509V3_EXT_METHOD record = Record("1.3.36.8.3.13", ASN1_ITEM_ref(COMMON_PKI_CERT_HASH));
    record.i2r = i2r_CertHash;
    return TARN_X509Ext_AddOnce(record);
}

int TARN_X509Ext_ExpiredCertsOnCRL_Add()
{
    X509V3_EXT_METHOD record = Record("2.5.29.60", ASN1_ITEM_ref(ASN1_GENERALIZEDTIME));
    record.ext_flags = X509V3_EXT_DYNAMIC;
    record.i2r = i2r_ExpiredCertsOnCRL;
    return TARN_X509Ext_AddOnce(record);
}

int TARN_X509Ext_TarnCertInterconnection_Add()
{
    X509V3_EXT_METHOD record =
        Record("1.3.6.1.4.1.61094.4.7", ASN1_ITEM_ref(TARN_CERT_INTERCONNECTION));
    record.i2r = i2r_Interconnection;
    return TARN_X509Ext_AddOnce(record);
}

int TARN_X509Ext_TarnStatements_Add()
{
    X509V3_EXT_METHOD record = Record("1.3.6.1.4.1.61094.5", ASN1_ITEM_ref(TARN_STATEMENTS));
    record.i2r = i2r_Statements;
    return TARN_X509Ext_AddOnce(record);
}

int TARN_X509Ext_TarnMobileSignature_Add()
{
    X509V3_EXT_METHOD record = Record("1.3.6.1.4.1.61094.4.5", ASN1_ITEM_ref(TARN_MOBILE_SIGN));
    record.i2r = i2r_MobileSign;
    return TARN_X509Ext_AddOnce(record);
}

int TARN_X509Ext_TarnKindelId_Add()
{
    X509V3_EXT_METHOD record = Record("1.3.6.1.4.1.61094.4.3", ASN1_ITEM_ref(TARN_TEXT));
    record.ext_flags = X509V3_EXT_DYNAMIC;
    record.i2s = i2s_KindelId;
    return TARN_X509Ext_AddOnce(record);
}

int TARN_X509Ext_SubjectAltName_Add()
{
    return 0;
}

char* TARN_X509Ext_TarnKindelId_GetData(X509_EXTENSION* ext)
{
    if (!ext)
        return nullptr;
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    const unsigned char* der = ASN1_STRING_get0_data(data);
    const long length = ASN1_STRING_length(data);
    const unsigned char* p = der;
    ERR_set_mark();
    ASN1_STRING* id = reinterpret_cast<ASN1_STRING*>(
        ASN1_item_d2i(nullptr, &p, length, ASN1_ITEM_rptr(TARN_TEXT)));
    ERR_pop_to_mark();
    char* text = nullptr;
    if (id && p == der + length) {
        const size_t size = static_cast<size_t>(ASN1_STRING_length(id));
        const unsigned char* bytes = ASN1_STRING_get0_data(id);
        if (!std::memchr(bytes, 0, size)) {
            text = static_cast<char*>(std::calloc(size + 1, 1));
            if (text)
                std::memcpy(text, bytes, size);
        }
    }
    ASN1_STRING_free(id);
    return text;
}

// The template macros expand to definitions the formatter cannot follow;
// they stay unformatted to the end of the file.
// clang-format off

IMPLEMENT_ASN1_MSTRING(TARN_TEXT, B_ASN1_UTF8STRING | B_ASN1_PRINTABLESTRING |
                                  B_ASN1_IA5STRING | B_ASN1_VISIBLESTRING)

ASN1_SEQUENCE(COMMON_PKI_CERT_HASH) = {
    ASN1_SIMPLE(COMMON_PKI_CERT_HASH, hashAlgorithm, ASN1_OBJECT),
    ASN1_SIMPLE(COMMON_PKI_CERT_HASH, certificateHash, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(COMMON_PKI_CERT_HASH)

ASN1_SEQUENCE(TARN_CERT_INTERCONNECTION) = {
    ASN1_SIMPLE(TARN_CERT_INTERCONNECTION, id, TARN_TEXT),
    ASN1_SIMPLE(TARN_CERT_INTERCONNECTION, certCount, ASN1_INTEGER),
    ASN1_SIMPLE(TARN_CERT_INTERCONNECTION, masterCert, ASN1_BOOLEAN),
    ASN1_OPT(TARN_CERT_INTERCONNECTION, productName, TARN_TEXT),
} ASN1_SEQUENCE_END(TARN_CERT_INTERCONNECTION)

ASN1_ITEM_TEMPLATE(TARN_STATEMENTS) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, TarnStatements, TARN_TEXT)
ASN1_ITEM_TEMPLATE_END(TARN_STATEMENTS)

ASN1_SEQUENCE(TARN_MOBILE_SIGN_INFO) = {
    ASN1_SIMPLE(TARN_MOBILE_SIGN_INFO, appName, TARN_TEXT),
} ASN1_SEQUENCE_END(TARN_MOBILE_SIGN_INFO)

ASN1_ITEM_TEMPLATE(TARN_MOBILE_SIGN) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SET_OF, 0, MobileSign, TARN_MOBILE_SIGN_INFO)
ASN1_ITEM_TEMPLATE_END(TARN_MOBILE_SIGN)
