#pragma once
// Where a time lies against a certificate's validity period: the one
// judgement the certificate's own check and the chain's check share.
// Internal.
//
// RFC 5280, 4.1.2.5: "The validity period for a certificate is the period of
// time from notBefore through notAfter, inclusive." OpenSSL's X509_cmp_time
// counts a time equal to the bound as past, so on its own it reads a
// certificate checked at the second of its notAfter as expired.
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <ctime>

namespace VelcorLib {

// -1 before notBefore, 1 after notAfter, 0 inside with both bounds
// included. A bound that is missing or cannot be read counts as outside on
// its side: such a certificate is never inside its period.
inline int ValidityPeriodPosition(const X509* cert, time_t time)
{
    // ASN1_TIME_cmp_time_t: -1 earlier, 0 equal, 1 later, -2 unreadable.
    const ASN1_TIME* notBefore = X509_get0_notBefore(cert);
    const int begin = notBefore ? ASN1_TIME_cmp_time_t(notBefore, time) : -2;
    if (begin == -2 || begin > 0)
        return -1;
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
    const int end = notAfter ? ASN1_TIME_cmp_time_t(notAfter, time) : -2;
    if (end == -2 || end < 0)
        return 1;
    return 0;
}

}  // namespace VelcorLib
