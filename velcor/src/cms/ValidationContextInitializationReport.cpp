// The report of the validation context initialisation block.
#include <velcor/ValidationContextInitializationReport.h>

#include "report_text.h"
#include "support/logger.h"

namespace VelcorLib {

namespace {
// The logger name repeats "Report": hosts filter on it as it stands.
const char16_t kLoggerName[] = u"ValidationContextInitializationReportReport";
}  // namespace

// The base constructor sets the report to indeterminate, and both strings start out
// default-constructed. Each object owns two loggers, one here and one in the base, because the
// base keeps its pointer private.
ValidationContextInitializationReport::ValidationContextInitializationReport()
    : m_pLogger(new Logger(kLoggerName))
{}

ValidationContextInitializationReport::ValidationContextInitializationReport(
    const ValidationContextInitializationReport& other)
    : ValidationBlockReport(other), m_szAdditionalInfo(other.m_szAdditionalInfo),
      m_szValidationPolicyOID(other.m_szValidationPolicyOID), m_pLogger(new Logger(kLoggerName))
{}

ValidationContextInitializationReport&
ValidationContextInitializationReport::operator=(const ValidationContextInitializationReport& other)
{
    if (this != &other) {
        // Both strings are copied before anything is changed, so a copy that throws leaves this
        // report untouched, base part included. The base is assigned next, and the logger stays
        // with its object.
        tarnstd::TarnString info(other.m_szAdditionalInfo);
        tarnstd::TarnString oid(other.m_szValidationPolicyOID);
        ValidationBlockReport::operator=(other);
        m_szAdditionalInfo = info;
        m_szValidationPolicyOID = oid;
    }
    return *this;
}

ValidationContextInitializationReport::~ValidationContextInitializationReport()
{
    delete m_pLogger;
}

ValidationContextInitializationReport* ValidationContextInitializationReport::Clone() const
{
    return new ValidationContextInitializationReport(*this);
}

// Writes the heading and the policy OID, then leaves the status lines to the base so that they
// look the same in each block report. The additional info is not printed; it can only be read
// through its getter.
std::basic_ostream<char16_t>&
ValidationContextInitializationReport::Print(std::basic_ostream<char16_t>& os) const
{
    report::WriteLine(os, u"> Validation context initialization", u"");
    report::WriteNarrowLine(os, u"  ValidationPolicyOID: ", m_szValidationPolicyOID.c_str());
    return ValidationBlockReport::Print(os);
}

void ValidationContextInitializationReport::SetAdditionalInfo(const tarnstd::TarnString& info)
{
    m_szAdditionalInfo = info;
}

void ValidationContextInitializationReport::SetValidationPolicyOID(tarnstd::TarnString oid)
{
    m_szValidationPolicyOID = oid;
}

}  // namespace VelcorLib
