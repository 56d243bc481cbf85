#pragma once
// Verifies one RFC 3161 time-stamp token against the data or the digest it
// is said to stamp: the token's time against the verification time, its
// message imprint, and the token itself as a CMS signature of exactly one
// time-stamping authority, under the caller's VerifierCms (verify option,
// time, signer certificates, chain policy) with the chain built for the
// time-stamping purpose.
//
// The token is borrowed: it must outlive the verifier. The verifier holds
// no result and may verify the same token many times.
//
// Failures are thrown by value. The checks run on after a failure where
// they can: the first failure is kept and thrown at the end, so the token's
// signature and its authority's chain are still checked (and the chain is
// still handed out) after a wrong time or imprint. Codes:
//   101 "_timestamp == NULL"            no token set
//   102 "TimeStampAttribute - msg.IsEmpty()" / "... - hash.IsEmpty()"
//                                       empty data / digest
//   102 "TimeStampAttribute - policy == NULL"   the verifier has no chain policy
//   113                                 an imprint algorithm outside SHA-1 / SHA-2
//   158                                 the token is later than the
//                                       verification time (when the verifier
//                                       compares them); the imprint is then
//                                       not compared and no time is given out
//   136 "TimeStampAttribute - hash != stamp_hash"  the imprint differs
//   139 "TsaSigners is empty"           the token has no signer
//   114 "Tsa Signers count > 1"         more than one signer
//   114 "tsa_signer.GetSignatureTimeStamps() > 0"  the signer is time-stamped itself
//   114 "tsa_cert.GetX509() = NULL"     the signer's certificate is neither in
//                                       the token nor among the verifier's
//                                       signer certificates
//   145                                 the certificate's extended key usage is
//                                       not timeStamping alone, marked critical
//                                       (RFC 3161 2.3)
// and whatever the token's signature check (SignedCms) and the chain
// (X509Certificate::Verify) throw, mirvan's TspException and the OCSP
// library's exceptions included.
#include <brasko/TarnArray.h>
#include <velcor/velcor_export.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class Logger;  // the support layer's per-object logger (internal)

namespace MirvanLib {
class TspTimeStamp;
}

namespace VelcorLib {

class ValidationDataStore;
class VerifierCades;
class X509Chain;

class VELCOR_API VerifierTimeStamp
{
public:
    VerifierTimeStamp();
    // `timeStamp` is borrowed.
    explicit VerifierTimeStamp(const MirvanLib::TspTimeStamp* timeStamp);
    // Takes the other's token pointer; the logger is its own.
    VerifierTimeStamp(const VerifierTimeStamp& other);
    VerifierTimeStamp& operator=(const VerifierTimeStamp& other);
    virtual ~VerifierTimeStamp();

    void SetTimeStamp(const MirvanLib::TspTimeStamp* timeStamp) { m_pTimeStamp = timeStamp; }
    const MirvanLib::TspTimeStamp* GetTimeStamp() const { return m_pTimeStamp; }

    // Forgets the token.
    virtual void Reset();
    // Hashes `data` with the imprint's algorithm, then VerifyDigest. The
    // proof-of-existence form builds the authority's chain over `store`
    // (X509Chain::BuildWithPOE on a copy: the caller's store is not
    // changed) and gives no time.
    virtual void Verify(const tarnstd::TarnArray<unsigned char>& data,
                        const VerifierCades& verifier, const ValidationDataStore* store,
                        X509Chain** chain);
    virtual void Verify(const tarnstd::TarnArray<unsigned char>& data,
                        const VerifierCades& verifier, int64_t* time, X509Chain** chain);
    // `time` (may be null) receives the token's time once the time check
    // passed; `chain` (may be null) is set to null first and then to a new
    // chain the caller deletes whenever the authority's chain was built,
    // also when the verification fails.
    virtual void VerifyDigest(const tarnstd::TarnArray<unsigned char>& hash,
                              const VerifierCades& verifier, const ValidationDataStore* store,
                              X509Chain** chain);
    virtual void VerifyDigest(const tarnstd::TarnArray<unsigned char>& hash,
                              const VerifierCades& verifier, int64_t* time, X509Chain** chain);

    // A literal null for the third argument would name either form: it
    // asks for no time output, so it is the time form.
    void Verify(const tarnstd::TarnArray<unsigned char>& data, const VerifierCades& verifier,
                std::nullptr_t, X509Chain** chain)
    {
        Verify(data, verifier, static_cast<int64_t*>(nullptr), chain);
    }
    void VerifyDigest(const tarnstd::TarnArray<unsigned char>& hash, const VerifierCades& verifier,
                      std::nullptr_t, X509Chain** chain)
    {
        VerifyDigest(hash, verifier, static_cast<int64_t*>(nullptr), chain);
    }

private:
    const MirvanLib::TspTimeStamp*
        m_pTimeStamp;                   // borrowed from the constructor's or SetTimeStamp's caller
    std::unique_ptr<Logger> m_pLogger;  // owned, named "VerifierTimeStamp"
};

}  // namespace VelcorLib
