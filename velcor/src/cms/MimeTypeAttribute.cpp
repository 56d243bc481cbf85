// The mime-type signed attribute.
#include <velcor/MimeTypeAttribute.h>

#include <climits>
#include <memory>
#include <string>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "esi_read.h"
#include "support/ossl_ptr.h"
#include "support/text.h"

namespace VelcorLib {

using esi::Fail;

namespace {

// Builds and reads the signed attribute that names the content's media type. Encoding turns UTF-16
// text into a UTF-8 value under this OID; decoding checks the OID and the value count, then keeps
// a private duplicate of the attribute together with its text. Both public ways of decoding end in
// the pointer overload of Decode, so its checks apply to DER input and to ready structures alike.
const char kMimeTypeOid[] = "0.4.0.1733.2.1";  // ETSI EN 319 122-1 id-aa-ets-mimeType

using AttrPtr = OsslPtr<X509_ATTRIBUTE, X509_ATTRIBUTE_free>;

// The text of a UTF8String value; empty for any other value type.
tarnstd::TarnStringW TextOf(X509_ATTRIBUTE* attr)
{
    // Gives null when the attribute has no value at index 0, hence the test before the type is
    // read.
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
    if (!value || value->type != V_ASN1_UTF8STRING ||
        ASN1_STRING_length(value->value.utf8string) <= 0)
        return tarnstd::TarnStringW();
    const ASN1_STRING* text = value->value.utf8string;
    std::u16string wide = NarrowToWide(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                       static_cast<size_t>(ASN1_STRING_length(text)), "UTF-8");
    return tarnstd::TarnStringW(wide.c_str(), wide.size());
}

}  // namespace

MimeTypeAttribute::MimeTypeAttribute() {}

MimeTypeAttribute::MimeTypeAttribute(const char16_t* mimeType)
{
    if (!mimeType)
        Fail(CryptException::kErrBadParameter, u"MimeTypeAttribute - pwszMimeType is null");
    m_pAttribute = CreateMimeType(mimeType);
}

MimeTypeAttribute::MimeTypeAttribute(x509_attributes_st* attr)
{
    // During construction this virtual call resolves to this class's Decode, even when a derived
    // class overrides it.
    Decode(static_cast<const X509_ATTRIBUTE*>(attr));
}

MimeTypeAttribute::MimeTypeAttribute(const MimeTypeAttribute& other)
    : X509Attribute(other), m_wstrMimeType(other.m_wstrMimeType)
{}

MimeTypeAttribute& MimeTypeAttribute::operator=(const MimeTypeAttribute& other)
{
    if (this == &other)
        return *this;
    tarnstd::TarnStringW text(other.m_wstrMimeType);  // copies first: may throw
    X509Attribute::operator=(other);
    m_wstrMimeType = text;
    return *this;
}

MimeTypeAttribute::~MimeTypeAttribute()
{
    MimeTypeAttribute::Reset();
}

void MimeTypeAttribute::Reset()
{
    X509Attribute::Reset();
    m_wstrMimeType = tarnstd::TarnStringW();
}

void MimeTypeAttribute::Decode(const tarnstd::TarnArray<unsigned char>& der)
{
    // The parsed attribute is a temporary that lives until the end of this statement, which is
    // long enough because Decode stores a duplicate.
    Decode(static_cast<const X509_ATTRIBUTE*>(
        esi::ReadWholeAttribute(der, u"MimeTypeAttribute - attr is empty").get()));
}

// A failed decode keeps the previous attribute and text: both are read
// into locals and taken only when whole.
void MimeTypeAttribute::Decode(const x509_attributes_st* attr)
{
    if (!attr)
        Fail(CryptException::kErrBadParameter, u"MimeTypeAttribute - pAttr is null");
    X509_ATTRIBUTE* given = const_cast<X509_ATTRIBUTE*>(attr);
    if (GetOID(given) != kMimeTypeOid)
        Fail(CryptException::kErrAsn1Decoding);
    // The attribute has exactly one value. With several, "the first" would
    // depend on the order they were received in, which a re-encode sorts.
    if (X509_ATTRIBUTE_count(given) != 1)
        Fail(CryptException::kErrAsn1Decoding);
    tarnstd::TarnStringW text = TextOf(given);
    // The caller keeps ownership of its attribute; this object stores the duplicate. It is made
    // before Reset, so a failed duplication loses nothing.
    AttrPtr copy(X509_ATTRIBUTE_dup(given));
    if (!copy)
        Fail(CryptException::kErrOutOfMemory);
    Reset();
    m_pAttribute = copy.release();
    m_wstrMimeType = text;
}

X509_ATTRIBUTE* MimeTypeAttribute::CreateMimeType(const char16_t* mimeType)
{
    if (!mimeType)
        Fail(CryptException::kErrBadParameter, u"MimeTypeAttribute - pwszMimeType == NULL");
    const std::string utf8 = WideToNarrow(mimeType, "UTF-8");
    // OpenSSL takes the length as an int, so a larger size must be refused before the cast. Empty
    // text is refused too: "text/plain" gives 10 bytes and passes, "" gives 0 and fails.
    if (utf8.empty() || utf8.size() > static_cast<size_t>(INT_MAX))
        Fail(CryptException::kErrAsn1Encoding);
    // The 1 makes OpenSSL accept only the dotted form and skip any lookup by name.
    Asn1ObjectPtr type(OBJ_txt2obj(kMimeTypeOid, 1));
    if (!type)
        Fail(CryptException::kErrInternal);
    // OpenSSL copies both the type and the bytes, so the locals can be released on return.
    AttrPtr attr(X509_ATTRIBUTE_create_by_OBJ(nullptr, type.get(), V_ASN1_UTF8STRING,
                                              reinterpret_cast<const unsigned char*>(utf8.data()),
                                              static_cast<int>(utf8.size())));
    if (!attr)
        Fail(CryptException::kErrAsn1Encoding);
    // Ownership passes to the caller, which the constructor stores in m_pAttribute.
    return attr.release();
}

}  // namespace VelcorLib
