#pragma once

#include <mirvan/HttpClient.h>
#include <mirvan/StlString.h>
#include <mirvan/StlStringW.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspHash.h>
#include <mirvan/TspTimeStamp.h>
#include <mirvan/TspVector.h>
#include <mirvan/mirvan_export.h>

#include <cstdint>

class Logger;  // the support layer's per-object logger (internal)

namespace MirvanLib {

// The RFC 3161 client: TimeStamp builds a request for a hash, posts it
// through the borrowed HTTP client ("application/timestamp-query" /
// "application/timestamp-reply", RFC 3161 §3.4), decodes the reply and
// returns the token.
//
// Every reply must answer its request: the token's imprint (108) and nonce
// (109) are compared with the request's also when `verify` is 0. With
// `verify` set, the policy (110), the time (111, within 300 s of the system
// clock), the TSA certificate (120) and the signature are checked too; the
// signature against CACertificates for the time-stamping purpose, or,
// without CA certificates, with the token's own certificate alone (no trust
// anchor: any key that signs its own token passes; logged as a Warning).
//
// Layout shared with velcor, which reads and writes m_eHashAlg of a host's
// client: the vtable pointer (the destructor is the only virtual
// operation), the logger, the HTTP client, the TSA address, the policy,
// m_eHashAlg (32-bit, at offset 56), use nonce (32-bit), the CA
// certificates; 72 bytes. velcor writes its digest's number when it finds
// 0, and the value then stays: a host uses one TspClient per signing
// thread.
//
// The HTTP client and the CA vector are borrowed: the host keeps them alive
// while TimeStamp may run and frees them itself. A client and its borrowed
// HTTP client serve one thread at a time (TimeStamp writes the HTTP
// client's content types and leaves them set).
class MIRVAN_API TspClient
{
public:
    // No HTTP client, address or policy, algorithm 0, nonce on, no CA.
    TspClient();
    // Members copied (pointers as pointers); a logger of its own.
    TspClient(const TspClient& other);
    // Members copied; keeps its logger.
    TspClient& operator=(const TspClient& other);
    virtual ~TspClient();

    // The defaults of the constructor; the logger stays.
    void Reset();

    void SetHttpClient(HttpClient* client);
    const HttpClient* GetHttpClient() const;
    void SetTsaAddress(const StlStringW& address);
    const StlStringW& GetTsaAddress() const;
    // A numeric OID ("1.2.3.4.5"); empty asks for the TSA's default.
    void SetTsaPolicyId(const StlString& policy);
    const StlString& GetTsaPolicyId() const;
    // Stored without a check; TimeStamp refuses 0 (102) and numbers
    // outside 1-5 (112).
    void SetHashAlgorithm(TspHash::tspHashAlgorithm algorithm);
    TspHash::tspHashAlgorithm GetHashAlgorithm();
    void SetUseNonce(int useNonce);
    int GetUseNonce() const;
    void SetCACertificates(TspVector<TspCertificate>* certificates);
    const TspVector<TspCertificate>* GetCACertificates() const;

    // One exchange for the `length` hash bytes. Throws TspException: 102
    // (null hash "pHashedData=NULL", no HTTP client "m_pClient=NULL", no
    // address "m_wszTsaAddress is empty", algorithm 0 "m_eHashAlg is
    // none" - in that order, before anything is sent), 112 (no digest for
    // the algorithm), 138 (length is not the digest's size), 113 (the
    // request cannot be built), the transport's codes (105, 112, 117, 124-
    // 127, ...), 116/107/117/114/119 for a reply that is not a
    // TimeStampResp with a token, 118 for a status other than granted or
    // granted with modifications, 108/109 always and 110/111/120/122 with
    // `verify` for a token that does not answer the request. No failure
    // changes the client.
    TspTimeStamp TimeStamp(const unsigned char* hash, unsigned int length, int verify);
    // The same with the array's bytes; more than 4 GiB is no hash (138).
    TspTimeStamp TimeStamp(const TspArray<unsigned char>& hash, int verify);

protected:
    Logger* m_pLogger;                             // owned, named "TspClient"
    HttpClient* m_pClient;                         // borrowed from SetHttpClient's caller
    StlStringW m_wszTsaAddress;                    // the TSA's URL
    StlString m_szTsaPolicyId;                     // requested policy; empty: none
    TspHash::tspHashAlgorithm m_eHashAlg;          // of the hashes given to TimeStamp
    int32_t m_nUseNonce;                           // non-zero: a fresh nonce per request
    TspVector<TspCertificate>* m_pCACertificates;  // borrowed from SetCACertificates' caller
};

}  // namespace MirvanLib
