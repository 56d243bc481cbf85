// The mime-type attribute: what it builds, what it decodes, and that a
// refused decode keeps what was there.
#include <velcor/CryptException.h>
#include <velcor/MimeTypeAttribute.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "velcor_start.h"

namespace {

using VelcorLib::CryptException;
using VelcorLib::MimeTypeAttribute;
using Bytes = tarnstd::TarnArray<unsigned char>;

int CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CryptException& e) {
        return e.GetErrorNumber();
    }
    return 0;
}

std::u16string Text(const MimeTypeAttribute& a)
{
    const char16_t* t = a.GetMimeTypeString().c_str();
    return t ? std::u16string(t) : std::u16string();
}

// The DER of an attribute of type `oid` with one value of `type`.
Bytes AttributeDer(const char* oid, int type, const std::string& value)
{
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    X509_ATTRIBUTE* attr = X509_ATTRIBUTE_create_by_OBJ(
        nullptr, obj, type, reinterpret_cast<const unsigned char*>(value.data()),
        static_cast<int>(value.size()));
    unsigned char* der = nullptr;
    int n = attr ? i2d_X509_ATTRIBUTE(attr, &der) : 0;
    Bytes out(der, static_cast<size_t>(n > 0 ? n : 0));
    OPENSSL_free(der);
    X509_ATTRIBUTE_free(attr);
    ASN1_OBJECT_free(obj);
    return out;
}

TEST(MimeTypeAttribute, BuildsAndDecodesTheText)
{
    tarntest::StartVelcorForTests();
    struct Row
    {
        const char* name;
        std::u16string text;
        size_t valueBytes;  // of the UTF8String
    };
    const Row rows[] = {
        {"ASCII", u"application/pdf", 15},
        {"non-ASCII", u"text/plain; charset=\u00DC", 22},  // Ü takes two bytes
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MimeTypeAttribute built(row.text.c_str());
        EXPECT_EQ(u"", Text(built));  // filled by decoding only
        EXPECT_STREQ("0.4.0.1733.2.1", built.GetOID().c_str());
        EXPECT_EQ(1, built.IsSigned());
        const Bytes der = built.Encode();
        ASSERT_GT(der.GetSize(), row.valueBytes);
        // The value is the last element: 0C <length> <UTF-8>.
        EXPECT_EQ(0x0C, der[der.GetSize() - row.valueBytes - 2]);
        EXPECT_EQ(row.valueBytes, der[der.GetSize() - row.valueBytes - 1]);

        MimeTypeAttribute decoded;
        decoded.Decode(der);
        EXPECT_EQ(row.text, Text(decoded));
        MimeTypeAttribute copy(decoded);
        EXPECT_EQ(row.text, Text(copy));
    }
}

TEST(MimeTypeAttribute, RefusalsKeepThePreviousState)
{
    tarntest::StartVelcorForTests();
    EXPECT_EQ(CryptException::kErrBadParameter,
              CodeOf([] { MimeTypeAttribute a(static_cast<const char16_t*>(nullptr)); }));
    EXPECT_EQ(CryptException::kErrAsn1Encoding, CodeOf([] { MimeTypeAttribute a(u""); }));

    struct Row
    {
        const char* name;
        Bytes der;
        int code;
        const char16_t* text;  // afterwards
    };
    const Row rows[] = {
        {"empty", Bytes(), CryptException::kErrBadParameter, u"application/pdf"},
        {"not an attribute", Bytes(reinterpret_cast<const unsigned char*>("\x30\x03\x02\x01"), 4),
         CryptException::kErrAsn1Decoding, u"application/pdf"},
        {"another type", AttributeDer("1.2.840.113549.1.9.3", V_ASN1_UTF8STRING, "x"),
         CryptException::kErrAsn1Decoding, u"application/pdf"},
        {"a PrintableString value", AttributeDer("0.4.0.1733.2.1", V_ASN1_PRINTABLESTRING, "text"),
         0, u""},
        // Two values, out of DER order: a UTF8String, then an empty OCTET STRING.
        {"two values",
         Bytes(reinterpret_cast<const unsigned char*>("\x30\x14\x06\x06\x04\x00\x8d\x45\x02\x01"
                                                      "\x31\x0a\x0c\x06\x06\x04\x00\x01\x06\x02"
                                                      "\x04\x00"),
               22),
         CryptException::kErrAsn1Decoding, u"application/pdf"},
        {"no value",
         Bytes(reinterpret_cast<const unsigned char*>(
                   "\x30\x0a\x06\x06\x04\x00\x8d\x45\x02\x01\x31\x00"),
               12),
         CryptException::kErrAsn1Decoding, u"application/pdf"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MimeTypeAttribute a;
        a.Decode(MimeTypeAttribute(u"application/pdf").Encode());
        EXPECT_EQ(row.code, CodeOf([&] { a.Decode(row.der); }));
        EXPECT_EQ(std::u16string(row.text), Text(a));
        EXPECT_STREQ("0.4.0.1733.2.1", a.GetOID().c_str());
    }
}

}  // namespace
