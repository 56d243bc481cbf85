#pragma once

#include <brasko/TarnStringW.h>
#include <pellam/CrlClient.h>
#include <pellam/pellam_export.h>

#include <cstdint>

namespace PellamLib {

// Fetches a CRL from a download service that hands out the CRL current on
// a given calendar day: the URL with "&_do=DD-MM-YYYY&_content=PEM"
// appended (the UTC day of the time), by HTTP GET, the body a PEM CRL.
//
// SendRequest downloads the CRL of the issue time's UTC day and keeps it
// when its thisUpdate lies strictly after the issue time; otherwise it
// downloads the next day's CRL (issue time + 86400 s) and keeps that one
// whatever its thisUpdate. When the second download fails, its exception
// propagates and the response still holds the first day's CRL.
//
// The configured URL carries the start of the query ("...?ca=x"); one
// without "?" gets one, so that the parameters form a query. The issuer
// DN is not used. Before each GET both content types of the HTTP client
// are cleared: the service's own type decides nothing, and an earlier XML
// exchange on the same transport leaves "text/xml" behind.
//
// SendRequest throws CrlException: 102 settings (before any download); the
// transport's failures; 116 "Response is empty" for a body of no bytes; the
// CRL's import failures (102 "Format of CRL-PEM is invalid." for a body
// that is not a PEM CRL, DER and HTML included). Nothing checks the CRL
// against the issuer: velcor applies its own checks to what it gets.
class PELLAM_API CrlClientPostZozide : public CrlClient
{
public:
    CrlClientPostZozide();
    CrlClientPostZozide(const CrlClientPostZozide& other);
    CrlClientPostZozide& operator=(const CrlClientPostZozide& other);
    ~CrlClientPostZozide() override;

    // Exactly CrlClient::Reset (the issuer DN stays). Not virtual.
    void Reset();

    void SendRequest(CrlResponse& response) override;

private:
    class CrlRequestPostZozide;

    // The download URL for the UTC day of `time`.
    tarnstd::TarnStringW CompleteURL(const int64_t& time) const;
    // One download into `response`; 1 when it brought a CRL that is kept:
    // always with checkNewer 0, else when its thisUpdate lies after
    // _issueTime.
    int GetCrl(CrlResponse& response, int64_t time, int checkNewer);

    Logger* m_pZozideLogger;  // owned, named "CrlClientPostZozide"
};

}  // namespace PellamLib
