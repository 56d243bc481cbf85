#pragma once

#include <pellam/CrlClient.h>
#include <pellam/pellam_export.h>

namespace PellamLib {

// Fetches one CRL from an XML CRL service: an XML request naming the
// issuer (its DN text, unchanged) and the issue time goes out by HTTP POST
// as "text/xml"; the answer carries the CRL and the issuer's certificate in
// PEM, or the service's error code and message.
//
// Request (UTF-8, LF line ends, one tab per level, an LF at the end):
//   <?xml version="1.0"?>
//   <Tarn>
//       <Request>
//           <Header>
//               <Type version="1">pellam</Type>
//           </Header>
//           <Body>
//               <Issuer>issuer DN</Issuer>
//               <IssueTime>2018-01-11T09:38:00Z</IssueTime>
//           </Body>
//       </Request>
//   </Tarn>
// In the DN "&", "<" and ">" are written as references, a control
// character below 32 but tab, CR and LF as "&#NN;". A DN that is not UTF-8
// is sent as an empty Issuer (and logged at Error level).
//
// Answer (UTF-8 with or without declaration, or UTF-16 with a byte-order
// mark): Tarn/Answer/Header/Type@version, Tarn/Answer/Body@status, then
// for status "ok" Body/OK/CRL and Body/OK/IssuerCertificate, for "error"
// Body/Error/Code and Body/Error/Message. Names are exact and
// case-sensitive, the first element of a name counts, everything else is
// ignored; no DTD is processed and no entity but the predefined ones and
// character references is expanded.
//
// SendRequest throws CrlException: 102 settings (before anything is sent);
// the transport's failures (a reply Content-Type other than "text/xml" is
// 114 on the libcurl and raw-socket transports); 142 for an answer that is
// not well-formed XML; 139 with the element's name for a missing element
// (nothing is imported before all three of Tarn/.../OK, CRL and
// IssuerCertificate are found); 140 "Type - version" or "Body - status"
// for a missing attribute; 141 "Body - status" for a status other than
// exactly "ok" or "error"; the CRL's and the certificate's import failures
// (the CRL is imported first and kept when the certificate fails). The
// response is reset as soon as the answer is decoded. An "error" answer is
// not an exception: the response holds the service's code (as an unsigned
// 32-bit number: -1 reads 4294967295) and message, and no CRL.
//
// The CRL and the certificate are what the service sent: neither is
// checked against the issuer, the issue time or each other (a Debug line
// says when the certificate is not the CRL's signer).
//
// The HTTP client's two content types are left set to "text/xml".
class PELLAM_API CrlClientTarn : public CrlClient
{
public:
    CrlClientTarn();
    CrlClientTarn(const CrlClientTarn& other);
    CrlClientTarn& operator=(const CrlClientTarn& other);
    ~CrlClientTarn() override;

    // CrlClient::Reset, and the issuer DN emptied too. Not virtual.
    void Reset();

    void SendRequest(CrlResponse& response) override;

private:
    class CrlRequestTarn;

    Logger* m_pTarnLogger;  // owned, named "CrlClientTarn"
};

}  // namespace PellamLib
