#pragma once
// The ats-hash-index attribute of version 2 (0.4.0.19122.1.4).
// EN 319 122-1 V1.0.x's version: hashIndAlgorithm is required; an
// unsigned-attribute entry hashes the whole Attribute, as in version 1.
#include <velcor/ATSHashIndexAttributeBase.h>

namespace VelcorLib {

class VELCOR_API ATSHashIndexV2Attribute : public ATSHashIndexAttributeBase
{
public:
    ATSHashIndexV2Attribute();
    // Decodes a copy of `attr` (Decode's codes).
    explicit ATSHashIndexV2Attribute(x509_attributes_st* attr);
    ATSHashIndexV2Attribute(const ATSHashIndexV2Attribute& other);
    ATSHashIndexV2Attribute& operator=(const ATSHashIndexV2Attribute& other);
    ~ATSHashIndexV2Attribute() override;

    void Decode(const tarnstd::TarnArray<unsigned char>& der) override;

protected:
    // 102 "ATSHashIndexV2Attribute - pAttr is null"; 109 and 113 as the base says.
    void Decode(const x509_attributes_st* attr) override;
};

}  // namespace VelcorLib
