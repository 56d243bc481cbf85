// The abstract validation process and the names of the signature standards.
#include <velcor/ValidationProcess.h>

namespace VelcorLib {

// Stores the inputs that concrete processes read when they execute, and names the signature
// standards in enum order for printing. The setters only store; the standard has no setter body
// here, so each concrete process decides which values it accepts.
const char16_t* const ValidationProcess::cptSignatureStandardStrings[8] = {
    u"vptNotSet",     u"vptTS103171",   u"vptTS103172",   u"vptTS103173",
    u"vptEN319122_1", u"vptEN319132_1", u"vptEN319142_1", u"vptRFC3161",
};

ValidationProcess::ValidationProcess()
    : m_pChainPolicy(nullptr), m_eSignatureStandard(vptNotSet), m_nSignatureExistenceTime(0)
{}

// Memberwise copying is enough: the chain policy is borrowed, so both objects point to the same
// one and neither deletes it.
ValidationProcess::ValidationProcess(const ValidationProcess& other) = default;
ValidationProcess& ValidationProcess::operator=(const ValidationProcess& other) = default;
ValidationProcess::~ValidationProcess() = default;

void ValidationProcess::SetValidationPolicyOID(const tarnstd::TarnString& oid)
{
    m_szValidationPolicyOID = oid;
}

void ValidationProcess::SetChainPolicy(X509ChainPolicyTL* policy)
{
    m_pChainPolicy = policy;
}

void ValidationProcess::SetSignatureExistenceTime(int64_t time)
{
    m_nSignatureExistenceTime = time;
}

}  // namespace VelcorLib
