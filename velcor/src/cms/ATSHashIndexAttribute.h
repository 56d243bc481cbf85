#pragma once
// The ats-hash-index attribute of version 1 (0.4.0.1733.2.5).
// TS 101 733's version: hashIndAlgorithm DEFAULT sha256, so it may be left
// out; an unsigned-attribute entry hashes the whole Attribute.
#include <velcor/ATSHashIndexAttributeBase.h>

namespace VelcorLib {

class VELCOR_API ATSHashIndexAttribute : public ATSHashIndexAttributeBase
{
public:
    ATSHashIndexAttribute();
    // Decodes a copy of `attr` (Decode's codes).
    explicit ATSHashIndexAttribute(x509_attributes_st* attr);
    ATSHashIndexAttribute(const ATSHashIndexAttribute& other);
    ATSHashIndexAttribute& operator=(const ATSHashIndexAttribute& other);
    ~ATSHashIndexAttribute() override;

    void Decode(const tarnstd::TarnArray<unsigned char>& der) override;

protected:
    // 102 "ATSHashIndexAttribute - pAttr is null"; 109 and 113 as the base says.
    void Decode(const x509_attributes_st* attr) override;
};

}  // namespace VelcorLib
