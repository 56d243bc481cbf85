// velcor's CMS attribute base through a test-only subclass: the value of
// one, two and foreign values, an empty value set, the empty object, the DER
// round trip, and copies that own their attribute (run under ASan/LSan,
// together with a subclass whose destructor forgets to Reset).
#include <velcor/CryptException.h>
#include <velcor/X509Attribute.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "common/printers.h"

namespace {

using Bytes = tarnstd::TarnArray<unsigned char>;
using VelcorLib::CryptException;
using VelcorLib::X509Attribute;

std::optional<std::pair<int, std::string>> FailureOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CryptException& e) {
        return std::make_pair(e.GetErrorNumber(), tarntest::ToUtf8(e.GetErrorMessage().c_str()));
    }
    return std::nullopt;
}

std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string Str(const Bytes& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

// A signed attribute of the simplest kind: decodes what it is given.
class TestAttribute : public X509Attribute
{
public:
    TestAttribute() = default;
    explicit TestAttribute(x509_attributes_st* attr) : X509Attribute(attr) {}
    ~TestAttribute() override { Reset(); }
    void Decode(const Bytes& der) override
    {
        const unsigned char* p = der.GetData();
        X509_ATTRIBUTE* decoded = d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(der.GetSize()));
        ASSERT_NE(nullptr, decoded);
        Reset();
        m_pAttribute = decoded;
    }
    int IsSigned() const override { return 1; }
};

// One whose destructor does not Reset: the base must not leak its attribute.
class ForgetfulAttribute : public X509Attribute
{
public:
    explicit ForgetfulAttribute(x509_attributes_st* attr) : X509Attribute(attr) {}
    void Decode(const Bytes&) override {}
    int IsSigned() const override { return 0; }
};

TestAttribute Decoded(const std::string& der)
{
    TestAttribute attr;
    attr.Decode(Bytes(reinterpret_cast<const unsigned char*>(der.data()), der.size()));
    return attr;
}

// Attribute ::= SEQUENCE { attrType OID 1.2.840.113549.1.9.16.2.47, attrValues SET }
const std::string kType = "060b2a864886f70d010910022f";
const std::string kSeq5 = "3003020105";  // SEQUENCE { INTEGER 5 }
const std::string kSeq7 = "3003020107";

std::string AttributeHex(const std::string& values)
{
    const std::string set = "31" + [&] {
        char len[3];
        snprintf(len, sizeof len, "%02x", static_cast<unsigned>(values.size() / 2));
        return std::string(len);
    }() + values;
    char len[3];
    snprintf(len, sizeof len, "%02x", static_cast<unsigned>((kType.size() + set.size()) / 2));
    return "30" + std::string(len) + kType + set;
}

TEST(X509Attribute, ValueOfTheFirstSequence)
{
    const struct
    {
        const char* name;
        std::string values;  // hex of the SET's content
        std::optional<std::string> value;
    } rows[] = {
        {"one SEQUENCE", kSeq5, kSeq5},
        {"two SEQUENCEs", kSeq5 + kSeq7, kSeq5},
        {"an OCTET STRING", "0401aa", std::nullopt},
        {"a SEQUENCE behind an INTEGER", "020101" + kSeq5, std::nullopt},
        {"no value", "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string der = FromHex(AttributeHex(row.values));
        const TestAttribute attr = Decoded(der);
        EXPECT_STREQ("1.2.840.113549.1.9.16.2.47", attr.GetOID().c_str());
        EXPECT_EQ(der, Str(attr.Encode()));
        if (row.value) {
            EXPECT_EQ(FromHex(*row.value), Str(attr.GetValue()));
            EXPECT_EQ(FromHex(*row.value), Str(X509Attribute::GetValue(attr.GetX509Attr())));
        } else {
            const auto expected = std::make_optional(std::make_pair(109, std::string()));
            EXPECT_EQ(expected, FailureOf([&] { attr.GetValue(); }));
            EXPECT_EQ(expected, FailureOf([&] { X509Attribute::GetValue(attr.GetX509Attr()); }));
            EXPECT_EQ(0u, ERR_peek_error());
        }
    }
}

TEST(X509Attribute, EmptyObjectGivesEmptyTexts)
{
    const TestAttribute empty;
    EXPECT_EQ(nullptr, empty.GetX509Attr());
    EXPECT_STREQ("", empty.GetOID().c_str());
    EXPECT_EQ(0u, empty.GetValue().GetSize());
    EXPECT_EQ(0u, empty.Encode().GetSize());
    EXPECT_STREQ("", X509Attribute::GetOID(nullptr).c_str());
    EXPECT_EQ(0u, X509Attribute::GetValue(nullptr).GetSize());
}

// Each object owns its attribute: destroying or reassigning one never
// frees another's (ASan reports a double free or a use after free).
TEST(X509Attribute, CopiesOwnTheirAttribute)
{
    const std::string der = FromHex(AttributeHex(kSeq5));
    const std::string other = FromHex(AttributeHex(kSeq7));
    auto original = std::make_unique<TestAttribute>(Decoded(der));
    TestAttribute copy(*original);
    EXPECT_NE(original->GetX509Attr(), copy.GetX509Attr());
    TestAttribute assigned = Decoded(other);
    assigned = *original;
    EXPECT_NE(original->GetX509Attr(), assigned.GetX509Attr());
    original.reset();
    EXPECT_EQ(der, Str(copy.Encode()));
    EXPECT_EQ(der, Str(assigned.Encode()));

    X509Attribute& alias = assigned;
    assigned = static_cast<TestAttribute&>(alias);
    EXPECT_EQ(FromHex(kSeq5), Str(assigned.GetValue()));
    assigned = TestAttribute();
    EXPECT_EQ(nullptr, assigned.GetX509Attr());

    // Built from a raw attribute: a duplicate, the caller keeps its own.
    const TestAttribute source = Decoded(other);
    {
        TestAttribute fromRaw(source.GetX509Attr());
        ForgetfulAttribute forgetful(source.GetX509Attr());
        EXPECT_NE(source.GetX509Attr(), fromRaw.GetX509Attr());
        EXPECT_EQ(other, Str(forgetful.Encode()));
    }
    EXPECT_EQ(other, Str(source.Encode()));
}

}  // namespace
