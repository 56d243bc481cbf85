#pragma once
// One RFC 3161 time-stamp token: its DER and the fields of its TSTInfo, the
// checks against the request it answers and the check of its signature.
// Internal to libmirvan (TspTimeStamp is the exported face); never
// installed.
#include <mirvan/StlString.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspBigNumber.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspMessageImprint.h>
#include <mirvan/TspVector.h>

#include <cstdint>

#include <openssl/cms.h>
#include <openssl/ts.h>

#include "support/ossl_ptr.h"

class Logger;

namespace MirvanLib {

class TimeStampRequest;
class TspTimeStamp;

// A token is present when it holds DER; the TSA certificate is present when
// its subject prints as a non-empty text.
//
// Decode resets first and then fills the fields one by one, so a failed
// Decode leaves the fields read before the failure but no DER: the token
// then counts as absent for Encode, Verify and VerifySignature. Verify and
// VerifySignature never change the token.
class TimeStampToken
{
public:
    TimeStampToken();
    // A logger of its own; everything else copied deeply (the decoded
    // ContentInfo is decoded again from the DER when needed).
    TimeStampToken(const TimeStampToken& other);
    TimeStampToken& operator=(const TimeStampToken&) = delete;
    virtual ~TimeStampToken();

    // A new token with the same content (and a fresh logger).
    TimeStampToken* Clone() const;
    void Reset();
    // Takes the other's content (the other is left empty); keeps its own
    // logger. Nothing is decoded again. Should it fail (104, or what the
    // certificate's parse throws), the token holds no DER and counts as
    // absent.
    void TakeFrom(TimeStampToken& other);

    // Throws 102 (null der; no certificate of the token matches the signer:
    // "pCert=NULL"), 119 (not a CMS ContentInfo, or bytes after it), 114
    // (no TSTInfo - not SignedData, eContentType not id-ct-TSTInfo,
    // detached -, a policy OID of more than 1023 characters, no imprint, a
    // genTime without "Z" or outside the calendar), 103 (serial number or
    // nonce longer than 512 bytes), 112 (an imprint algorithm outside SHA-1
    // and SHA-2), and what TspCertificate throws for the TSA certificate.
    // The detail of 119, 114 and 103 names the field ("nonce", "genTime",
    // ...). Serial numbers and nonces of either sign are kept.
    void Decode(const unsigned char* der, unsigned int length);
    // The same for a ContentInfo the caller has already decoded from
    // exactly these bytes, which the token takes over (also when it
    // throws), so a response's token is parsed once.
    void Decode(OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free> cms, const unsigned char* der,
                unsigned int length);
    // 0: the DER as decoded. Otherwise the DER without attribute
    // certificates: the decoded bytes minus those elements, with the
    // enclosing lengths rewritten. Throws 107 without a token, 119 when the
    // DER no longer decodes, 113 when the copy cannot be made or encoded.
    TspArray<unsigned char> Encode(int bNoAttributeCert) const;

    // In this order: 107 no token, 108 imprint (algorithm, length or
    // bytes), 109 nonce (also a nonce the request did not send, and any
    // negative one: a request never sends one), 110 policy
    // (only when the request names one; compared as text), 111 genTime more
    // than 300 s from now, 120 no TSA certificate.
    void Verify(const TimeStampRequest& request) const;
    // Whether the token answers `request` at all: 107, 108, 109 of Verify.
    // Run for every reply, also when the caller does not ask to verify.
    void VerifyAnswers(const TimeStampRequest& request) const;
    // The signature over the TSTInfo with CMS_verify, which reads signers
    // named by issuer and serial number or by key identifier, and the ESS
    // signing-certificate attribute RFC 3161 requires (v1 or v2). With CA
    // certificates the signer's path is validated against them for the
    // time-stamping purpose (critical extendedKeyUsage timeStamping). Null
    // or empty means no trust anchors: the signature is checked with the
    // certificate the token carries and no path is validated (a Warning
    // says so each time). Throws 107 without a token, 119 when the DER
    // without attribute certificates is empty, 101 "pX509=NULL" for a CA
    // element without certificate, 122 for any failure of the check.
    void VerifySignature(TspVector<TspCertificate>* caCertificates) const;

    bool IsPresent() const { return !m_aDer.IsEmpty(); }
    bool HasTsaCertificate() const;

    int32_t GetVersion() const { return m_nVersion; }
    const TspBigNumber& GetSerialNumber() const { return m_SerialNumber; }
    const TspBigNumber& GetNonce() const { return m_Nonce; }
    bool IsSerialNumberNegative() const { return m_bSerialNegative; }
    bool IsNonceNegative() const { return m_bNonceNegative; }
    const StlString& GetPolicyId() const { return m_szPolicyId; }
    int64_t GetTime() const { return m_nGenTime; }
    const StlString& GetGeneralizedTime() const { return m_szGenTime; }
    const TspMessageImprint& GetMessageImprint() const { return m_MessageImprint; }
    const TspCertificate& GetTsaCertificate() const { return m_TsaCertificate; }

private:
    void ReadNumbers(const TS_TST_INFO* tst);
    void ReadPolicy(const TS_TST_INFO* tst);
    void ReadImprint(const TS_TST_INFO* tst);
    void ReadGenTime(const TS_TST_INFO* tst);
    void ReadSignerCertificate(CMS_ContentInfo* cms);
    bool CarriesNoAttributeCertificates() const;
    // The ContentInfo CMS_verify checks: the decoded one when the token
    // carries no attribute certificates, else one decoded into `stripped`
    // from the DER without them.
    CMS_ContentInfo*
    ContentInfoToVerify(OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>& stripped) const;

    Logger* m_pLogger;  // owned, named "TimeStampToken"
    TspArray<unsigned char> m_aDer;
    int32_t m_nVersion;
    TspBigNumber m_SerialNumber;  // magnitude
    TspBigNumber m_Nonce;         // magnitude
    bool m_bSerialNegative;
    bool m_bNonceNegative;
    StlString m_szPolicyId;
    int64_t m_nGenTime;     // genTime, fraction dropped
    StlString m_szGenTime;  // genTime exactly as carried
    TspMessageImprint m_MessageImprint;
    TspCertificate m_TsaCertificate;
    // m_aDer decoded, kept so that the signature check and the TSA
    // certificate reuse it (each decode of a certificate pays OpenSSL 3.0's
    // key set-up); null after a copy until it is needed.
    mutable OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free> m_pCms;
};

// Moves `token` (left empty) into `result` as TspTimeStamp::Decode of its
// DER would fill it, Debug lines included, without decoding it again.
// Defined with TspTimeStamp. Throws what TimeStampToken::TakeFrom throws.
void AdoptDecodedToken(TspTimeStamp& result, TimeStampToken& token);

}  // namespace MirvanLib
