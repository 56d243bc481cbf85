// X509Attribute: the CMS attribute base of libvelcor.
#include <velcor/CryptException.h>
#include <velcor/X509Attribute.h>

#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "clientkit/kit_throw.h"
#include "velcor_traits.h"

namespace VelcorLib {

namespace {

[[noreturn]] void Fail(int code)
{
    clientkit::ThrowClean<CryptTraits>(code);
}

// A duplicate of a held attribute that cannot be made is an error, never a
// silently empty copy.
X509_ATTRIBUTE* DuplicateOf(X509_ATTRIBUTE* attr)
{
    if (!attr)
        return nullptr;
    X509_ATTRIBUTE* copy = X509_ATTRIBUTE_dup(attr);
    if (!copy)
        Fail(CryptException::kErrOutOfMemory);
    return copy;
}

}  // namespace

X509Attribute::X509Attribute() : m_pAttribute(nullptr) {}

// Virtual calls made here reach this class's own CloneAttribute, as the
// derived part does not exist yet.
X509Attribute::X509Attribute(x509_attributes_st* attr) : m_pAttribute(nullptr)
{
    if (attr) {
        m_pAttribute = CloneAttribute(attr);
        if (!m_pAttribute)
            Fail(CryptException::kErrOutOfMemory);
    }
}

X509Attribute::X509Attribute(const X509Attribute& other)
    : m_pAttribute(DuplicateOf(other.m_pAttribute))
{}

X509Attribute::~X509Attribute()
{
    X509_ATTRIBUTE_free(m_pAttribute);
}

X509Attribute& X509Attribute::operator=(const X509Attribute& other)
{
    if (this == &other)
        return *this;
    X509_ATTRIBUTE* copy = nullptr;
    if (other.m_pAttribute) {
        copy = CloneAttribute(other.m_pAttribute);
        if (!copy)
            Fail(CryptException::kErrOutOfMemory);
    }
    X509_ATTRIBUTE_free(m_pAttribute);
    m_pAttribute = copy;
    return *this;
}

void X509Attribute::Reset()
{
    FreeAttribute();
}

void X509Attribute::FreeAttribute()
{
    X509_ATTRIBUTE_free(m_pAttribute);
    m_pAttribute = nullptr;
}

x509_attributes_st* X509Attribute::CloneAttribute(x509_attributes_st* attr)
{
    return attr ? X509_ATTRIBUTE_dup(attr) : nullptr;
}

x509_attributes_st* X509Attribute::GetX509Attr() const
{
    return m_pAttribute;
}

tarnstd::TarnString X509Attribute::GetOID() const
{
    return GetOID(m_pAttribute);
}

// OBJ_obj2txt gives the length of the whole text whatever the buffer size,
// so an OID of any length is read in two calls.
tarnstd::TarnString X509Attribute::GetOID(x509_attributes_st* attr)
{
    const ASN1_OBJECT* type = attr ? X509_ATTRIBUTE_get0_object(attr) : nullptr;
    if (!type)
        return tarnstd::TarnString();
    const int length = OBJ_obj2txt(nullptr, 0, type, 1);
    if (length <= 0)
        return tarnstd::TarnString();
    std::vector<char> text(static_cast<size_t>(length) + 1);
    if (OBJ_obj2txt(text.data(), length + 1, type, 1) != length)
        return tarnstd::TarnString();
    return tarnstd::TarnString(text.data());
}

tarnstd::TarnArray<unsigned char> X509Attribute::GetValue() const
{
    return GetValue(m_pAttribute);
}

// RFC 5652 section 5.3
//   Attribute ::= SEQUENCE {
//      attrType   OBJECT IDENTIFIER,
//      attrValues SET OF AttributeValue }
// The attributes built on this class carry one value each, a SEQUENCE;
// OpenSSL keeps such a value as its complete encoding.
tarnstd::TarnArray<unsigned char> X509Attribute::GetValue(x509_attributes_st* attr)
{
    if (!attr)
        return tarnstd::TarnArray<unsigned char>();
    if (X509_ATTRIBUTE_count(attr) <= 0)  // attrValues
        Fail(CryptException::kErrAsn1Decoding);
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
    if (!value || ASN1_TYPE_get(value) != V_ASN1_SEQUENCE)
        Fail(CryptException::kErrAsn1Decoding);
    const ASN1_STRING* sequence = value->value.sequence;
    if (!sequence || ASN1_STRING_length(sequence) <= 0)
        Fail(CryptException::kErrInternal);
    return tarnstd::TarnArray<unsigned char>(ASN1_STRING_get0_data(sequence),
                                             static_cast<size_t>(ASN1_STRING_length(sequence)));
}

tarnstd::TarnArray<unsigned char> X509Attribute::Encode() const
{
    if (!m_pAttribute)
        return tarnstd::TarnArray<unsigned char>();
    const int length = i2d_X509_ATTRIBUTE(m_pAttribute, nullptr);
    if (length <= 0)
        Fail(CryptException::kErrAsn1Encoding);
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    if (i2d_X509_ATTRIBUTE(m_pAttribute, &p) != length)
        Fail(CryptException::kErrAsn1Encoding);
    return tarnstd::TarnArray<unsigned char>(der.data(), der.size());
}

}  // namespace VelcorLib
