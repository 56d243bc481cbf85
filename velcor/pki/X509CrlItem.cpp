// X509CrlItem: one revoked entry of a CRL as libvelcor keeps it.
#include <velcor/CryptException.h>
#include <velcor/X509CrlItem.h>

#include <climits>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "clientkit/kit_throw.h"
#include "clientkit/x509_fields.h"
#include "support/ossl_ptr.h"
#include "velcor_traits.h"

namespace VelcorLib {

X509CrlItem::X509CrlItem() : m_nRevocationTime(0), m_nRevocationReason(-1) {}

X509CrlItem::X509CrlItem(const x509_revoked_st* revoked) : X509CrlItem()
{
    if (!revoked)
        clientkit::ThrowClean<CryptTraits>(CryptException::kErrBadParameter, u"pRevoked=NULL");
    ParseX509Revoked(revoked);
}

X509CrlItem& X509CrlItem::operator=(const X509CrlItem& other)
{
    m_nRevocationTime = other.m_nRevocationTime;
    m_nRevocationReason = other.m_nRevocationReason;
    return *this;
}

int64_t X509CrlItem::GetRevocationTime() const
{
    return m_nRevocationTime;
}

int X509CrlItem::GetRevocationReason() const
{
    return m_nRevocationReason;
}

// RFC 5280 section 5.1
//   revokedCertificates SEQUENCE OF SEQUENCE {
//      userCertificate    CertificateSerialNumber,
//      revocationDate     Time,
//      crlEntryExtensions Extensions OPTIONAL }
// section 5.3.1: CRLReason ::= ENUMERATED { unspecified (0), ... }
void X509CrlItem::ParseX509Revoked(const X509_REVOKED* revoked)
{
    int64_t time = 0;
    if (!clientkit::ValiditySeconds(X509_REVOKED_get0_revocationDate(revoked), time) || time < 0)
        clientkit::ThrowClean<CryptTraits>(CryptException::kErrAsn1Decoding);  // revocationDate
    // An absent, repeated or undecodable reasonCode gives null and leaves
    // its reasons queued; each means "no reason we can tell".
    ERR_set_mark();
    OsslPtr<ASN1_ENUMERATED, ASN1_ENUMERATED_free> reasonCode(static_cast<ASN1_ENUMERATED*>(
        X509_REVOKED_get_ext_d2i(revoked, NID_crl_reason, nullptr, nullptr)));
    ERR_pop_to_mark();
    int reason = -1;
    if (reasonCode) {
        const long value = ASN1_ENUMERATED_get(reasonCode.get());
        reason = value >= 0 && value <= INT_MAX ? static_cast<int>(value) : -1;
    }
    m_nRevocationTime = time;
    m_nRevocationReason = reason;
}

}  // namespace VelcorLib
