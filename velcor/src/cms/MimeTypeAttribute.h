#pragma once
// The ETSI mime-type signed attribute (EN 319 122-1 §5.2.4, OID
// 0.4.0.1733.2.1): one UTF8String naming the media type of the signed
// content.
#include <brasko/TarnArray.h>
#include <brasko/TarnStringW.h>
#include <velcor/X509Attribute.h>

namespace VelcorLib {

class VELCOR_API MimeTypeAttribute : public X509Attribute
{
public:
    MimeTypeAttribute();  // no attribute, empty text
    // Builds the attribute; the text stays empty until a Decode. 102 "Mime
    // TypeAttribute - pwszMimeType is null" for null, 108 for empty text.
    explicit MimeTypeAttribute(const char16_t* mimeType);
    // Decodes a copy of `attr` (Decode's codes).
    explicit MimeTypeAttribute(x509_attributes_st* attr);
    MimeTypeAttribute(const MimeTypeAttribute& other);
    MimeTypeAttribute& operator=(const MimeTypeAttribute& other);
    ~MimeTypeAttribute() override;

    void Reset() override;
    // 102 "MimeTypeAttribute - attr is empty" for no bytes, 109 for bytes
    // that are not one attribute or one of another type. A value that is
    // not a UTF8String gives an empty text. A failure leaves the object as
    // it was.
    void Decode(const tarnstd::TarnArray<unsigned char>& der) override;
    int IsSigned() const override { return 1; }

    const tarnstd::TarnStringW& GetMimeTypeString() const { return m_wstrMimeType; }

protected:
    virtual void Decode(const x509_attributes_st* attr);  // 102 "MimeTypeAttribute - pAttr is null"

private:
    static x509_attributes_st* CreateMimeType(const char16_t* mimeType);

    tarnstd::TarnStringW m_wstrMimeType;
};

}  // namespace VelcorLib
