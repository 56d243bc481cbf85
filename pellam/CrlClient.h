#pragma once

#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <pellam/pellam_export.h>

#include <cstdint>

class Logger;  // the support layer's per-object logger (internal)

namespace VelcorLib {
class X509PellamClient;
}

namespace PellamLib {

class CrlResponse;
class HttpClient;

// The abstract base of the CRL library's clients: fetches the CRL of one
// issuer, valid at one issue time, over an HTTP client it borrows, into a
// CrlResponse. CrlClientTarn asks an XML CRL service, CrlClientPostZozide a
// download URL. A host makes a client, lends it an HttpClient and a URL,
// and either drives it itself or lends it to velcor.
//
// Layout shared with velcor, which writes the issue time and the issuer DN
// in place (never through the setters) and calls SendRequest through the
// second slot: the vtable pointer, then the fields below in their order.
// Virtual operations in slot order: destructor, SendRequest,
// SendRequestCheck.
//
// SendRequest throws CrlException: 102 for a missing setting (checked
// first, nothing is sent), then the failures of the transport and of
// decoding. Not thread-safe: one exchange at a time per client; a client
// keeps nothing from one exchange to the next. Logs as "CrlClient" (and
// each concrete client under its own name too); a copy makes loggers of
// its own, an assignment keeps the target's.
class PELLAM_API CrlClient
{
public:
    CrlClient();  // no HTTP client, no URL, issue time 0, empty DN
    // Copies the settings; the HTTP client stays borrowed, now by both.
    CrlClient(const CrlClient& other);
    CrlClient& operator=(const CrlClient& other);
    virtual ~CrlClient();

    // Borrowed: the caller keeps it alive while the client may use it.
    void SetHttpClient(HttpClient* client);
    const HttpClient* GetHttpClient() const;
    void SetUrl(const tarnstd::TarnStringW& url);
    const tarnstd::TarnStringW& GetUrl() const;
    // Seconds since 1970-01-01 UTC, stored as given; 0 means not set.
    void SetIssueTime(const int64_t& time);
    const int64_t& GetIssueTime() const;
    // "YYYY-MM-DDTHH:MI:SSZ" in UTC: exactly 20 characters, the separators
    // not looked at. Anything else: 102 "Unknown format of time", and the
    // issue time stays as it was.
    void SetIssueTime(const tarnstd::TarnString& text);
    // The issue time as "YYYY-MM-DDTHH:MI:SSZ" in UTC (assigned, not
    // appended); empty when it cannot be split into calendar fields.
    void GetIssueTime(tarnstd::TarnStringW& text) const;
    // The issuer's name in the form the service expects, sent unchanged
    // (velcor writes the Base64 of the DER name, a line feed after every 76
    // characters).
    void SetIssuerDN(const tarnstd::TarnString& dn);
    tarnstd::TarnString GetIssuerDN() const;

    // No HTTP client, no URL, issue time 0; the issuer DN stays. Not
    // virtual: through a CrlClient& this is what runs.
    void Reset();

    // One fetch into `response`; see the concrete clients.
    virtual void SendRequest(CrlResponse& response) = 0;

protected:
    // Checks, in this order, the HTTP client ("m_pClient is null"), the URL
    // ("m_wszUrl is empty") and the issue time ("_issueTime == 0"); the
    // first one missing is 102 with that message, after an Error line.
    virtual void SendRequestCheck();

    // One exchange's request: builds the body and decodes the reply
    // (internal; see crl_request.h).
    class CrlRequest;

    HttpClient* m_pClient;  // borrowed from SetHttpClient's caller
    int64_t _issueTime;     // seconds since 1970 UTC; 0: not set
    tarnstd::TarnStringW m_wszUrl;
    tarnstd::TarnString m_szIssuerDN;
    Logger* m_pLogger;  // owned, named "CrlClient"

private:
    // velcor writes _issueTime and m_szIssuerDN in place.
    friend class VelcorLib::X509PellamClient;
};

}  // namespace PellamLib
