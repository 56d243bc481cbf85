#include "ext_fixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "common/tools.h"

namespace veltest {

std::string GenconfDer(const std::string& config)
{
    static int serial = 0;
    const std::string stem = "velcor-genconf-" + std::to_string(++serial);
    const std::string cnf = tarntest::WriteTempFile(stem + ".cnf", config);
    const std::string der = cnf + ".der";
    tarntest::RunTool("openssl asn1parse -genconf '" + cnf + "' -noout -out '" + der + "'");
    return tarntest::ReadFile(der);
}

std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string ToHex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

X509_EXTENSION* NewExtension(const char* oid, const std::string& der)
{
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    EXPECT_TRUE(object && value);
    ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<int>(der.size()));
    X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, object, 0, value);
    ASN1_OBJECT_free(object);
    ASN1_OCTET_STRING_free(value);
    EXPECT_NE(nullptr, extension);
    return extension;
}

std::string Printed(X509_EXTENSION* extension, int indent)
{
    BioPtr out(BIO_new(BIO_s_mem()));
    const int ok = X509V3_EXT_print(out.get(), extension, 0, indent);
    // OpenSSL's own decode leaves its errors when no method reads the
    // value; our printers must leave none.
    if (!ok) {
        ERR_clear_error();
        return "<no method>";
    }
    EXPECT_EQ(0u, ERR_peek_error()) << "errors left on the queue";
    ERR_clear_error();
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(length));
}

}  // namespace veltest
