#pragma once

#include <mirvan/StlString.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspBigNumber.h>
#include <mirvan/TspCertificate.h>
#include <mirvan/TspMessageImprint.h>
#include <mirvan/TspVector.h>
#include <mirvan/mirvan_export.h>

#include <cstdint>

class Logger;  // the support layer's per-object logger (internal)

namespace MirvanLib {

class TimeStampToken;  // internal

// One RFC 3161 time-stamp token (a CMS SignedData over a TSTInfo): decoded,
// copied, stored, encoded and inspected by hosts and by velcor.
//
// Layout shared with velcor, which embeds and allocates the class from this
// declaration: the vtable pointer (the destructor is the only virtual
// operation), the logger, the token; 24 bytes.
//
// Empty after construction and Reset; filled by a successful Decode. A
// failed Decode leaves no token (Encode and VerifySignature throw 107),
// while the getters show what was read before the failure.
//
// The references and the pointer the getters return point into the object:
// Decode and Reset change what they show, and they dangle after the next
// assignment to the object or its destruction.
class MIRVAN_API TspTimeStamp
{
public:
    TspTimeStamp();
    // A logger of its own and a deep copy of the other's token.
    TspTimeStamp(const TspTimeStamp& other);
    // Keeps its logger. The copy is made before the old token goes, so a
    // failing copy leaves the object as it was.
    TspTimeStamp& operator=(const TspTimeStamp& other);
    virtual ~TspTimeStamp();

    void Reset();

    // Throws 107 for a null `der`, 119 for bytes that are not a CMS
    // ContentInfo, bytes after it, or an array larger than 4 GiB, 114 when
    // it is not a time-stamp token or a field is malformed (a genTime
    // without "Z", a policy OID over 1023 characters), 103 for a serial
    // number or nonce over 512 bytes, 112 for an imprint algorithm outside
    // SHA-1 and SHA-2, 102 "pCert=NULL" when the token carries
    // certificates but not the signer's. The detail text of 119, 114 and
    // 103 names the field ("nonce", "genTime", ...).
    //
    // Serial numbers and nonces are kept whatever their sign: some TSAs
    // encode random nonces with the top bit set, which reads as a negative
    // INTEGER. A time stamp's own client never sends a negative nonce, so
    // such a token never answers its request (109).
    void Decode(const unsigned char* der, unsigned int length);
    void Decode(const TspArray<unsigned char>& der);
    // 0: the DER exactly as decoded; otherwise without attribute
    // certificates. 107 without a token, 119 and 113 for the re-encoding.
    TspArray<unsigned char> Encode(int bNoAttributeCert) const;
    // The signature and the ESS signing-certificate attribute with
    // CMS_verify; with CA certificates also the signer's path for the
    // time-stamping purpose. Null or empty: no trust anchors, no path is
    // checked (logged as a Warning). 107, 119, 101 "pX509=NULL" for a CA
    // element without certificate, 122 for a failed check. The vector is
    // borrowed for the call.
    void VerifySignature(TspVector<TspCertificate>* caCertificates);

    long GetVersion() const;
    // The magnitude; the sign of a negative value shows in the texts.
    const TspBigNumber& GetSerialNumber() const;
    const TspBigNumber& GetNonce() const;
    // Decimal (BN_bn2dec) and upper-case hexadecimal (BN_bn2hex: whole
    // bytes, "0A0B0C"; "-04D2" for -1234); "0" when absent.
    StlString GetSerialNumberStringDec();
    StlString GetSerialNumberStringHex();
    StlString GetNonceStringDec();
    StlString GetNonceStringHex();
    const StlString& GetPolicyId() const;         // numeric OID text
    int64_t GetTime() const;                      // genTime, fraction dropped; 0 when empty
    const StlString& GetGeneralizedTime() const;  // genTime as carried
    const TspMessageImprint& GetMessageImprint() const;
    // Null when the token carries no TSA certificate (or one whose subject
    // prints as the empty text).
    const TspCertificate* GetTsaCertificate() const;

private:
    // TspClient hands the token it has decoded and checked over to its
    // result instead of decoding it again.
    friend void AdoptDecodedToken(TspTimeStamp& result, TimeStampToken& token);

    Logger* m_pLogger;         // owned, named "TspTimeStamp"
    TimeStampToken* m_pToken;  // owned; never null
};

}  // namespace MirvanLib
