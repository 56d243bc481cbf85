#pragma once
// The RFC 3161 time-stamp request that TspClient sends: its values and
// their DER encoding. Internal to libmirvan; never installed.
#include <mirvan/StlString.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspBigNumber.h>
#include <mirvan/TspMessageImprint.h>

namespace MirvanLib {

class TimeStampRequest
{
public:
    // Imprint {0, empty}, no nonce (512 zero bytes, length 0), no policy,
    // certificate requested.
    TimeStampRequest();
    TimeStampRequest(const TimeStampRequest& other) = default;
    TimeStampRequest& operator=(const TimeStampRequest& other) = default;
    virtual ~TimeStampRequest();

    void SetMessageImprint(TspHash::tspHashAlgorithm algorithm, const unsigned char* hash,
                           size_t length);
    const TspMessageImprint& GetMessageImprint() const { return m_MessageImprint; }

    // A fresh 8-byte nonce from RAND_bytes whose first byte is never 0, so
    // it always has 8 significant bytes. A generator that fails three draws
    // in a row gives TspException 113 "RAND_bytes failed"; the nonce is then
    // unchanged.
    void GenerateNonce();
    void SetNonce(const TspBigNumber& nonce) { m_Nonce = nonce; }
    const TspBigNumber& GetNonce() const { return m_Nonce; }

    // Numeric dotted OID text; empty for none.
    void SetPolicy(const StlString& policy) { m_szPolicy = policy; }
    const StlString& GetPolicy() const { return m_szPolicy; }

    void SetCertReq(int certReq) { m_nCertReq = certReq; }
    int GetCertReq() const { return m_nCertReq; }

    // The DER TimeStampReq. Throws 102 for an empty imprint or algorithm 0,
    // 113 when OpenSSL cannot take the nonce, cannot build the request (a
    // policy that is not a numeric OID, an unknown algorithm) or encodes it
    // inconsistently, 103/104 when the output cannot be sized.
    TspArray<unsigned char> Encode() const;

private:
    TspMessageImprint m_MessageImprint;
    TspBigNumber m_Nonce;  // length 0: no nonce
    StlString m_szPolicy;  // empty: no policy
    int m_nCertReq;        // non-zero: certReq TRUE
};

}  // namespace MirvanLib
