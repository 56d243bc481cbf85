#pragma once
// The ats-hash-index attribute of version 3 (0.4.0.19122.1.5).
// EN 319 122-1 V1.1.1's version: hashIndAlgorithm is required (Annex D
// has no DEFAULT); one unsigned-attribute entry per AttributeValue, the
// hash of attrType ‖ that value.
#include <velcor/ATSHashIndexAttributeBase.h>

namespace VelcorLib {

class VELCOR_API ATSHashIndexV3Attribute : public ATSHashIndexAttributeBase
{
public:
    ATSHashIndexV3Attribute();
    // Decodes a copy of `attr` (Decode's codes).
    explicit ATSHashIndexV3Attribute(x509_attributes_st* attr);
    ATSHashIndexV3Attribute(const ATSHashIndexV3Attribute& other);
    ATSHashIndexV3Attribute& operator=(const ATSHashIndexV3Attribute& other);
    ~ATSHashIndexV3Attribute() override;

    void Decode(const tarnstd::TarnArray<unsigned char>& der) override;

protected:
    // 102 "ATSHashIndexV3Attribute - pAttr is null"; 109 and 113 as the base says.
    void Decode(const x509_attributes_st* attr) override;
};

}  // namespace VelcorLib
