#pragma once
// The RFC 3161 TimeStampResp a TSA returns: status, failure information,
// a one-line status text for the log, and the token. Internal to
// libmirvan; never installed.
#include <mirvan/StlString.h>
#include <mirvan/TspArray.h>

#include <cstdint>

#include "mirvan/timestamp_token.h"

namespace MirvanLib {

// RFC 3161 §2.4.2 PKIStatus
extern const char* const kPkiStatusNames[6];

class TimeStampResponse
{
public:
    TimeStampResponse();
    TimeStampResponse(const TimeStampResponse&) = delete;
    TimeStampResponse& operator=(const TimeStampResponse&) = delete;
    virtual ~TimeStampResponse();

    // Resets, then fills every member from `body`. Throws 116 (empty body),
    // 107 (not a TimeStampResp: malformed status, a token that is not a CMS
    // ContentInfo, bytes after the response), 117 (a status outside 0-5; a
    // status other than granted whose failInfo sets none of the known
    // bits), and what decoding the token throws (102, 103, 112, 114, 119).
    // A status of 2 to 5 is not a failure here.
    void Decode(const TspArray<unsigned char>& body);

    const TimeStampToken& GetToken() const { return m_Token; }
    TimeStampToken& GetToken() { return m_Token; }
    int GetStatus() const { return m_nStatus; }
    // OpenSSL's printout of the PKIStatusInfo on one line (line breaks and
    // tabs become single blanks); read only for statuses 2 to 5.
    const StlString& GetStatusInformation() const { return m_szStatusInformation; }
    // The first known failInfo bit (0, 2, 5, 14, 15, 16, 17, 25); 0 for
    // none and for granted responses.
    int GetFailureInformation() const { return m_nFailureInformation; }
    // "<status>:<name>, <failure>: <failure name>, <status information>"
    const StlString& GetStatusText() const { return m_szStatusText; }

private:
    void Reset();

    TimeStampToken m_Token;
    int m_nStatus;
    StlString m_szStatusInformation;
    int m_nFailureInformation;
    StlString m_szStatusText;
};

}  // namespace MirvanLib
