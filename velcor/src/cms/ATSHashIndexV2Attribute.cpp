// The ats-hash-index attribute of version 2; the body is the base's.
#include <velcor/ATSHashIndexV2Attribute.h>

namespace VelcorLib {

ATSHashIndexV2Attribute::ATSHashIndexV2Attribute() : ATSHashIndexAttributeBase(2) {}

ATSHashIndexV2Attribute::ATSHashIndexV2Attribute(x509_attributes_st* attr)
    : ATSHashIndexAttributeBase(2)
{
    ATSHashIndexV2Attribute::Decode(static_cast<const x509_attributes_st*>(attr));
}

ATSHashIndexV2Attribute::ATSHashIndexV2Attribute(const ATSHashIndexV2Attribute& other) = default;

ATSHashIndexV2Attribute& ATSHashIndexV2Attribute::operator=(const ATSHashIndexV2Attribute& other)
{
    ATSHashIndexAttributeBase::operator=(other);
    return *this;
}

ATSHashIndexV2Attribute::~ATSHashIndexV2Attribute() = default;

void ATSHashIndexV2Attribute::Decode(const tarnstd::TarnArray<unsigned char>& der)
{
    ATSHashIndexAttributeBase::Decode(der);
}

void ATSHashIndexV2Attribute::Decode(const x509_attributes_st* attr)
{
    DecodeIndex(attr, u"ATSHashIndexV2Attribute");
}

}  // namespace VelcorLib
