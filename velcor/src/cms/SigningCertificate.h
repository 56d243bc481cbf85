#pragma once
// One certificate identifier of an ESS signing-certificate attribute: the
// certificate hash, the name of its algorithm and the issuer-serial serial.
#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <velcor/velcor_export.h>

namespace VelcorLib {

class VELCOR_API SigningCertificate
{
public:
    // A serial of 0 stores none.
    explicit SigningCertificate(unsigned long serial = 0);
    SigningCertificate(const SigningCertificate& other);
    SigningCertificate& operator=(const SigningCertificate& other);
    ~SigningCertificate();

    // 1 when both serials are present and equal. Serials are compared by
    // their INTEGER content octets, so two certificates whose serials do
    // not fit an unsigned long (most modern ones) are still told apart.
    int operator==(const SigningCertificate& other) const;

    // "sha1" (version 1), "SHA256" (version 2 without hashAlgorithm), or
    // the algorithm's long name ("sha384"); compare without case.
    const tarnstd::TarnString& GetHashAlgorithm() const { return m_strHashAlgorithm; }
    void SetHashAlg(const tarnstd::TarnString& name) { m_strHashAlgorithm = name; }
    const tarnstd::TarnArray<unsigned char>& GetHash() const { return m_aHash; }
    void SetHash(const tarnstd::TarnArray<unsigned char>& hash) { m_aHash = hash; }
    // The serial, ULONG_MAX when it does not fit; null when none.
    const unsigned long* GetSerial() const { return m_pSerial; }
    void SetSerial(const unsigned long& serial);  // 0 clears it
    // The serial from its INTEGER content octets (big-endian, two's
    // complement as stored); an empty array clears it.
    void SetSerialBytes(const tarnstd::TarnArray<unsigned char>& content, unsigned long value);
    const tarnstd::TarnArray<unsigned char>& GetSerialBytes() const { return m_aSerialBytes; }

private:
    tarnstd::TarnString m_strHashAlgorithm;
    tarnstd::TarnArray<unsigned char> m_aHash;
    unsigned long* m_pSerial;                          // owned; null when none
    tarnstd::TarnArray<unsigned char> m_aSerialBytes;  // content octets of the serial
};

}  // namespace VelcorLib
