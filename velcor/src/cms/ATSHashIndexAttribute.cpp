// The ats-hash-index attribute of version 1; the body is the base's.
#include <velcor/ATSHashIndexAttribute.h>

namespace VelcorLib {

ATSHashIndexAttribute::ATSHashIndexAttribute() : ATSHashIndexAttributeBase(1) {}

ATSHashIndexAttribute::ATSHashIndexAttribute(x509_attributes_st* attr)
    : ATSHashIndexAttributeBase(1)
{
    ATSHashIndexAttribute::Decode(static_cast<const x509_attributes_st*>(attr));
}

ATSHashIndexAttribute::ATSHashIndexAttribute(const ATSHashIndexAttribute& other) = default;

ATSHashIndexAttribute& ATSHashIndexAttribute::operator=(const ATSHashIndexAttribute& other)
{
    ATSHashIndexAttributeBase::operator=(other);
    return *this;
}

ATSHashIndexAttribute::~ATSHashIndexAttribute() = default;

void ATSHashIndexAttribute::Decode(const tarnstd::TarnArray<unsigned char>& der)
{
    ATSHashIndexAttributeBase::Decode(der);
}

void ATSHashIndexAttribute::Decode(const x509_attributes_st* attr)
{
    DecodeIndex(attr, u"ATSHashIndexAttribute");
}

}  // namespace VelcorLib
