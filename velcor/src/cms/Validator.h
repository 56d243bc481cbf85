#pragma once
// What a host sets before validating a signature in the manner of ETSI
// EN 319 102-1: which process, at what time, under which validation policy,
// which signer and which signature standard.
#include <brasko/TarnString.h>
#include <velcor/ValidationProcess.h>
#include <velcor/velcor_export.h>

#include <cstdint>

namespace VelcorLib {

class ValidationReport;

// Abstract. Copies and assignments copy the five settings.
class VELCOR_API Validator
{
public:
    Validator();
    Validator(const Validator& other);
    Validator& operator=(const Validator& other);

    virtual void Validate() = 0;
    virtual void SetSignatureStandard(ValidationProcess::cptSignatureStandard standard) = 0;
    // The report of the current process; null when there is none.
    virtual ValidationReport* GetValidationReport() = 0;
    virtual const ValidationReport* GetValidationReport() const = 0;
    // After the pure operations, so their slots keep their order.
    virtual ~Validator();

    ValidationProcess::cptValidationProcessType GetValidationProcessType() const
    {
        return m_eValidationProcessType;
    }
    void SetValidationProcessType(ValidationProcess::cptValidationProcessType type);
    // Seconds since 1970-01-01 UTC; 0 validates at the current time.
    int64_t GetValidationTime() const { return m_nValidationTime; }
    void SetValidationTime(int64_t time);
    const tarnstd::TarnString& GetValidationPolicyOID() const { return m_szValidationPolicyOID; }
    void SetValidationPolicyOID(const tarnstd::TarnString& oid);
    // Index into the signer list of the signed data.
    uint64_t GetSignatureIndex() const { return m_nSignatureIndex; }
    void SetSignatureIndex(uint64_t index);
    ValidationProcess::cptSignatureStandard GetSignatureStandard() const
    {
        return m_eSignatureStandard;
    }

protected:
    ValidationProcess::cptValidationProcessType m_eValidationProcessType;
    int64_t m_nValidationTime;
    tarnstd::TarnString m_szValidationPolicyOID;
    uint64_t m_nSignatureIndex;
    ValidationProcess::cptSignatureStandard m_eSignatureStandard;
};

}  // namespace VelcorLib
