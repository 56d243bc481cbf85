#pragma once

#include <brasko/TarnVector.h>
#include <velcor/X509Crl.h>
#include <velcor/X509CrlClient.h>
#include <velcor/velcor_export.h>

namespace VelcorLib {

// An in-memory cache of CRLs over a subordinate source, one entry per
// issuing CA: an entry matches a certificate when the issuer names are
// equal and, where both carry one, the CRL's authority key identifier is
// the certificate's (two CAs of one name, or a CA after a key change, keep
// entries of their own).
//
// GetCrl answers from the cache; without a match it asks the subordinate's
// GetCrl, keeps a copy and returns the subordinate's own pointer. A cached
// CRL whose nextUpdate has passed is asked for again: a newer answer (later
// thisUpdate) replaces the entry, any other answer keeps it. A cached
// answer points into the cache and is valid only until the next call.
//
// GetCrlAfterTime is GetCrl, refused (null) when the CRL's thisUpdate is
// before the time; the issuer argument is not used. The subordinate is
// borrowed; its exceptions pass through unchanged.
//
// Layout: the vtable pointer, the cache, the subordinate.
class VELCOR_API X509CacheCrlClient : public X509CrlClient
{
public:
    X509CacheCrlClient();
    X509CacheCrlClient(const X509CacheCrlClient& other);  // deep copy of the cache
    X509CacheCrlClient& operator=(const X509CacheCrlClient& other);
    ~X509CacheCrlClient() override;

    void SetSubordinateClient(X509CrlClient* client);  // borrowed; null allowed

    X509Crl* GetCrl(const X509Certificate& cert) override;
    X509Crl* GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                             const X509Certificate* issuer) override;

private:
    tarnstd::TarnVector<X509Crl> m_vCache;  // owned copies, in the order added
    X509CrlClient* m_pSubordinate;          // borrowed from SetSubordinateClient's caller
};

}  // namespace VelcorLib
