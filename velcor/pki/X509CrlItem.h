#pragma once

#include <velcor/velcor_export.h>

#include <cstdint>

#include <openssl/types.h>

namespace VelcorLib {

// What the library keeps of one revoked entry of a CRL: when the
// certificate was revoked and why. No virtual operations; copies copy both
// fields.
class VELCOR_API X509CrlItem
{
public:
    // Time 0, reason -1.
    X509CrlItem();
    // Reads the entry; null: 102 "pRevoked=NULL"; a revocation date that
    // does not convert or lies before 1970: 109.
    explicit X509CrlItem(const x509_revoked_st* revoked);
    X509CrlItem(const X509CrlItem& other) = default;
    X509CrlItem& operator=(const X509CrlItem& other);

    int64_t GetRevocationTime() const;  // seconds since 1970 UTC
    // The reasonCode of the entry as RFC 5280 section 5.3.1 numbers it
    // (1 keyCompromise, 6 certificateHold, 8 removeFromCRL, ...); -1 when
    // the entry has none, or one that does not decode.
    int GetRevocationReason() const;

private:
    void ParseX509Revoked(const X509_REVOKED* revoked);

    int64_t m_nRevocationTime;
    int m_nRevocationReason;
};

}  // namespace VelcorLib
