#pragma once
// The abstract validation process: what every process of a validator is
// given (validation policy, chain policy, signature standard, the time the
// signature is validated at) and the operations a validator calls.
#include <brasko/TarnString.h>
#include <velcor/velcor_export.h>

#include <cstdint>

namespace VelcorLib {

class ValidationReport;
class X509ChainPolicyTL;

class VELCOR_API ValidationProcess
{
public:
    enum cptSignatureStandard : int32_t
    {
        vptNotSet = 0,
        vptTS103171 = 1,
        vptTS103172 = 2,
        vptTS103173 = 3,
        vptEN319122_1 = 4,
        vptEN319132_1 = 5,
        vptEN319142_1 = 6,
        vptRFC3161 = 7,
    };
    enum cptValidationProcessType : int32_t
    {
        vptBasicSignatureValidation = 0,
        vptSignatureWithTimeValidation = 1,
    };
    // The printed names of the standards, in value order.
    static const char16_t* const cptSignatureStandardStrings[8];

    ValidationProcess();
    ValidationProcess(const ValidationProcess& other);
    ValidationProcess& operator=(const ValidationProcess& other);
    virtual ~ValidationProcess();

    virtual void Execute() = 0;
    virtual cptValidationProcessType GetType() const = 0;
    // The report of the last Execute, owned by the process; null before.
    virtual ValidationReport* GetValidationReport() = 0;
    virtual const ValidationReport* GetValidationReport() const = 0;
    virtual void SetSignatureStandard(cptSignatureStandard standard) = 0;

    const tarnstd::TarnString& GetValidationPolicyOID() const { return m_szValidationPolicyOID; }
    void SetValidationPolicyOID(const tarnstd::TarnString& oid);
    // Borrowed: it must outlive Execute.
    void SetChainPolicy(X509ChainPolicyTL* policy);
    cptSignatureStandard GetSignatureStandard() const { return m_eSignatureStandard; }
    // Seconds since 1970 UTC; 0 validates at the current time.
    void SetSignatureExistenceTime(int64_t time);

protected:
    tarnstd::TarnString m_szValidationPolicyOID;
    X509ChainPolicyTL* m_pChainPolicy;  // borrowed from SetChainPolicy's caller
    cptSignatureStandard m_eSignatureStandard;
    int64_t m_nSignatureExistenceTime;
};

}  // namespace VelcorLib
