#pragma once
#include <velcor/ValidationBlockReport.h>

namespace MirvanLib {
class TspTimeStamp;
}

namespace VelcorLib {

class BasicSignatureValidationProcessReport;

// The validation of one time-stamp token: the basic validation of the
// token's own signature (owned; absent when the token failed before it,
// e.g. on its imprint) and the token itself (borrowed: it belongs to the
// signed data). A passed report prints the token's genTime as carried.
class VELCOR_API TimeStampValidationReport : public ValidationBlockReport
{
public:
    TimeStampValidationReport();
    TimeStampValidationReport(const TimeStampValidationReport& other);
    TimeStampValidationReport& operator=(const TimeStampValidationReport& other);
    ~TimeStampValidationReport() override;

    TimeStampValidationReport* Clone() const override;
    std::basic_ostream<char16_t>& Print(std::basic_ostream<char16_t>& os) const override;

    const BasicSignatureValidationProcessReport* GetBasicSignatureValidationProcessReport() const
    {
        return m_pBasicSignatureValidationProcessReport;
    }
    BasicSignatureValidationProcessReport* GetBasicSignatureValidationProcessReport()
    {
        return m_pBasicSignatureValidationProcessReport;
    }
    // Adopts `report` and deletes the one held before (unless the same).
    void SetBasicSignatureValidationProcessReport(BasicSignatureValidationProcessReport* report);
    const MirvanLib::TspTimeStamp* GetTimeStamp() const { return m_pTimeStamp; }
    void SetTimeStamp(const MirvanLib::TspTimeStamp* timeStamp);

private:
    BasicSignatureValidationProcessReport* m_pBasicSignatureValidationProcessReport;  // owned
    const MirvanLib::TspTimeStamp* m_pTimeStamp;  // borrowed from SetTimeStamp's caller
    Logger* m_pLogger;                            // owned, named "TimeStampValidationReport"
};

}  // namespace VelcorLib
