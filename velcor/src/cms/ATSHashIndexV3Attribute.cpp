// The ats-hash-index attribute of version 3; the body is the base's.
#include <velcor/ATSHashIndexV3Attribute.h>

namespace VelcorLib {

ATSHashIndexV3Attribute::ATSHashIndexV3Attribute() : ATSHashIndexAttributeBase(3) {}

ATSHashIndexV3Attribute::ATSHashIndexV3Attribute(x509_attributes_st* attr)
    : ATSHashIndexAttributeBase(3)
{
    ATSHashIndexV3Attribute::Decode(static_cast<const x509_attributes_st*>(attr));
}

ATSHashIndexV3Attribute::ATSHashIndexV3Attribute(const ATSHashIndexV3Attribute& other) = default;

ATSHashIndexV3Attribute& ATSHashIndexV3Attribute::operator=(const ATSHashIndexV3Attribute& other)
{
    ATSHashIndexAttributeBase::operator=(other);
    return *this;
}

ATSHashIndexV3Attribute::~ATSHashIndexV3Attribute() = default;

void ATSHashIndexV3Attribute::Decode(const tarnstd::TarnArray<unsigned char>& der)
{
    ATSHashIndexAttributeBase::Decode(der);
}

void ATSHashIndexV3Attribute::Decode(const x509_attributes_st* attr)
{
    DecodeIndex(attr, u"ATSHashIndexV3Attribute");
}

}  // namespace VelcorLib
