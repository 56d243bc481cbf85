// The settings every validator holds.
#include <velcor/Validator.h>

namespace VelcorLib {

// Holds the settings that a concrete validator reads when it runs. The setters accept any value;
// an unknown process type or a signer index that is too large only shows up in the derived class.
// The signature standard starts as not set and can be changed only through the derived class's
// setter.
Validator::Validator()
    : m_eValidationProcessType(ValidationProcess::vptBasicSignatureValidation),
      m_nValidationTime(0), m_nSignatureIndex(0), m_eSignatureStandard(ValidationProcess::vptNotSet)
{}

Validator::Validator(const Validator& other) = default;
Validator& Validator::operator=(const Validator& other) = default;
Validator::~Validator() = default;

void Validator::SetValidationProcessType(ValidationProcess::cptValidationProcessType type)
{
    m_eValidationProcessType = type;
}

void Validator::SetValidationTime(int64_t time)
{
    m_nValidationTime = time;
}

void Validator::SetValidationPolicyOID(const tarnstd::TarnString& oid)
{
    m_szValidationPolicyOID = oid;
}

void Validator::SetSignatureIndex(uint64_t index)
{
    m_nSignatureIndex = index;
}

}  // namespace VelcorLib
