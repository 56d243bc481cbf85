#pragma once

#include <velcor/CertificateTrustPoint.h>
#include <velcor/RevReq.h>

#include <cstdint>

namespace VelcorLib {

// RFC 3125 DeltaTime, in the field order of CautionPeriod. A negative
// value or one above INT32_MAX is refused with 109.
struct VELCOR_API DeltaTime
{
    DeltaTime();
    // 102 "pDeltaTime=NULL" for a null structure.
    explicit DeltaTime(const ESI_DeltaTime* delta);

    int32_t m_nSeconds;
    int32_t m_nMinutes;
    int32_t m_nHours;
    int32_t m_nDays;

private:
    void ParseESIDeltaTime(const ESI_DeltaTime* delta);
};

// Trust trees and revocation requirements shared by the signer's and the
// time-stamp authority's conditions. The requirement is owned, null when
// absent.
class VELCOR_API TrustCondition
{
public:
    TrustCondition();
    TrustCondition(const TrustCondition& other);
    TrustCondition& operator=(const TrustCondition& other);
    virtual ~TrustCondition();

    const tarnstd::TarnVector<CertificateTrustPoint>& GetTrustTrees() const
    {
        return m_vTrustTrees;
    }
    const CertRevReq* GetRevocationRequirements() const { return m_pRevReq; }

protected:
    // 102 "pCertRevReq = NULL" / "pTrustTrees = NULL" for null input.
    void ParseESICertRevReq(const ESI_CertRevReq* req);
    void ParseCertificateTrustTrees(const stack_st_ESI_CERTIFICATE_TRUST_POINT* trees);

    tarnstd::TarnVector<CertificateTrustPoint> m_vTrustTrees;
    CertRevReq* m_pRevReq;  // owned
};

class VELCOR_API SigningCertTrustCondition : public TrustCondition
{
public:
    SigningCertTrustCondition();
    // 102 "pTrustCond = NULL"; the failures of the trust points.
    explicit SigningCertTrustCondition(const ESI_SigningCertTrustCondition* cond);
    SigningCertTrustCondition(const SigningCertTrustCondition& other);
    SigningCertTrustCondition& operator=(const SigningCertTrustCondition& other);
    ~SigningCertTrustCondition() override;

private:
    void ParseESISigningCertTrustCondition(const ESI_SigningCertTrustCondition* cond);
};

// ttsNameConstraints is read and not kept.
class VELCOR_API TimeStampTrustCondition : public TrustCondition
{
public:
    TimeStampTrustCondition();
    // 102 "pTrustCond = NULL"; the failures of the trust points and delays.
    explicit TimeStampTrustCondition(const ESI_TimestampTrustCondition* cond);
    TimeStampTrustCondition(const TimeStampTrustCondition& other);
    TimeStampTrustCondition& operator=(const TimeStampTrustCondition& other);
    ~TimeStampTrustCondition() override;

    const DeltaTime* GetCautionPeriod() const { return m_pCautionPeriod; }
    const DeltaTime* GetSignatureTimestampDelay() const { return m_pSignatureTimestampDelay; }

private:
    void ParseESITimestampTrustCondition(const ESI_TimestampTrustCondition* cond);

    DeltaTime* m_pCautionPeriod;            // owned
    DeltaTime* m_pSignatureTimestampDelay;  // owned
};

}  // namespace VelcorLib
