#pragma once

#include <velcor/SignaturePolicyExtension.h>
#include <velcor/X509Certificate.h>

#include <cstdint>

namespace VelcorLib {

// A certificate that a chain must lead to, with the limits a policy puts on
// paths through it. The pointers are owned and null when the document
// leaves the value out. Name constraints are read and not kept.
//
// Throws 102 "pTrustPoint = NULL" for a null structure, 109 for a
// pathLenConstraint or skip count that is negative or above INT32_MAX (a
// value cut to 32 bits would silently weaken the constraint), and the
// certificate class's failures. A failed constructor leaves nothing.
class VELCOR_API CertificateTrustPoint
{
public:
    CertificateTrustPoint();
    explicit CertificateTrustPoint(const ESI_CertificateTrustPoint* point);
    CertificateTrustPoint(const CertificateTrustPoint& other);
    CertificateTrustPoint& operator=(const CertificateTrustPoint& other);
    virtual ~CertificateTrustPoint();

    const X509Certificate& GetTrustPoint() const { return m_trustPoint; }
    const uint32_t* GetPathLenConstraint() const { return m_pPathLenConstraint; }
    const tarnstd::TarnVector<tarnstd::TarnString>& GetAcceptablePolicySet() const
    {
        return m_vAcceptablePolicySet;
    }
    const uint32_t* GetRequireExplicitPolicy() const { return m_pRequireExplicitPolicy; }
    const uint32_t* GetInhibitPolicyMapping() const { return m_pInhibitPolicyMapping; }

private:
    void ParseESICertificateTrustPoint(const ESI_CertificateTrustPoint* point);
    void Release();

    X509Certificate m_trustPoint;
    uint32_t* m_pPathLenConstraint;  // owned
    tarnstd::TarnVector<tarnstd::TarnString> m_vAcceptablePolicySet;
    uint32_t* m_pRequireExplicitPolicy;  // owned
    uint32_t* m_pInhibitPolicyMapping;   // owned
};

}  // namespace VelcorLib
