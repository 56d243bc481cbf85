#pragma once

#include <brasko/TarnString.h>
#include <brasko/TarnVector.h>
#include <velcor/X509CrlClient.h>
#include <velcor/velcor_export.h>

#include <memory>

class Logger;  // the support layer's per-object logger (internal)

namespace PellamLib {
class CrlClient;
}

namespace VelcorLib {

// One host-made pellam CRL client and the issuing authority it serves.
// The key is the SHA-1 fingerprint (hexadecimal, compared without regard to
// case) of the certificate of the authority that issues the CRLs, the
// issuer certificate chain building hands over; caution periods
// (CautionPeriodIssuer) are keyed by the fingerprint of the certificate
// they apply to instead.
//
// Layout: the issuer key, then the client (borrowed). No virtual
// operation.
class VELCOR_API X509PellamParameters
{
public:
    X509PellamParameters();  // empty key, no client
    X509PellamParameters(const X509PellamParameters& other);
    X509PellamParameters& operator=(const X509PellamParameters& other);
    ~X509PellamParameters();

    void Reset();  // empty key, no client
    void SetIssuer(const tarnstd::TarnString& fingerprint);
    const tarnstd::TarnString& GetIssuer() const;
    // Borrowed: the host keeps it alive while a bridge may use it.
    void SetCrlClient(PellamLib::CrlClient* client);
    PellamLib::CrlClient* GetCrlClient();
    const PellamLib::CrlClient* GetCrlClient() const;

private:
    tarnstd::TarnString m_szIssuer;
    PellamLib::CrlClient* m_pCrlClient;  // borrowed from SetCrlClient's caller
};

// A CRL source over pellam: for the issuer certificate chain building
// names, the first parameter entry whose key is that certificate's SHA-1
// fingerprint gives the host's CrlClient; the bridge writes the time
// (unless 0) and the Base64 of the issuer certificate's subject name (the
// CA whose CRL is wanted; a line feed after every 76 characters) into that
// client, has it send its request, and takes the CRL of the answer over.
//
// Only GetCrlAfterTime asks: GetCrl always returns null, so a chain whose
// only CRL source is this bridge needs ForceGetCrlAfterTimeUsage set in
// its policy (the bridge writes one Warning saying so).
//
// Nothing of the request throws to the caller: pellam's CrlException,
// velcor's CryptException and any other TarnException end in an Error line
// and null; a service's error answer ends in a Warning and null.
// Fingerprinting and encoding the name may throw before the request.
//
// The CRL returned is this object's until its next request that finds a
// client, or its destruction.
//
// Layout: X509CrlClient, then the last result (owned), the logger, the
// parameter list. A copy has the list only: no last result, a logger of
// its own; an assigned object keeps both of its own.
class VELCOR_API X509PellamClient : public X509CrlClient
{
public:
    X509PellamClient();
    X509PellamClient(const X509PellamClient& other);
    X509PellamClient& operator=(const X509PellamClient& other);
    ~X509PellamClient() override;

    void SetCrlParameters(const tarnstd::TarnVector<X509PellamParameters>& parameters);
    const tarnstd::TarnVector<X509PellamParameters>& GetCrlParameters() const;

    X509Crl* GetCrl(const X509Certificate& cert) override;
    X509Crl* GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                             const X509Certificate* issuer) override;

private:
    void FreeLastResult();

    X509Crl* m_pLastResult;             // owned; null when none
    std::unique_ptr<Logger> m_pLogger;  // owned, named "X509PellamClient"
    tarnstd::TarnVector<X509PellamParameters> m_vParameters;
    bool m_bGetCrlWarned;  // the Warning of GetCrl is written once per object
};

}  // namespace VelcorLib
