#pragma once
#include <brasko/TarnString.h>
#include <brasko/TarnVector.h>
#include <velcor/velcor_export.h>

#include <cstdint>

namespace VelcorLib {

// One piece of cryptographic material that failed the algorithm
// constraints of the signature acceptance: its SHA-1 fingerprint in hex (of
// the signature value for a signature), its kind, the failing algorithm's
// name and, for a certificate, its public-key length in bits.
class VELCOR_API CryptoMaterialIdentification
{
public:
    enum cptMaterialType : int32_t
    {
        cmiSignature = 0,
        cmiCertificate = 1,
        cmiCrl = 2,
        cmiOcspResponse = 3,
    };

    CryptoMaterialIdentification(const tarnstd::TarnString& id, cptMaterialType type);
    CryptoMaterialIdentification(const CryptoMaterialIdentification& other);
    CryptoMaterialIdentification& operator=(const CryptoMaterialIdentification& other);
    ~CryptoMaterialIdentification();

    const tarnstd::TarnString& GetID() const { return m_szID; }
    cptMaterialType GetType() const { return m_eType; }
    const tarnstd::TarnString& GetAlgorithmName() const { return m_szAlgorithmName; }
    void SetAlgorithmName(const tarnstd::TarnString& name);
    int GetKeyLength() const { return m_nKeyLength; }
    void SetKeyLength(int bits);
    const int64_t& GetSecureNotAfter() const { return m_nSecureNotAfter; }
    void SetSecureNotAfter(const int64_t& time);

private:
    tarnstd::TarnString m_szID;
    cptMaterialType m_eType;
    tarnstd::TarnString m_szAlgorithmName;
    int m_nKeyLength;
    int64_t m_nSecureNotAfter;
};

}  // namespace VelcorLib

// libvelcor makes and exports the vector the acceptance report keeps.
extern template class VELCOR_API tarnstd::TarnVector<VelcorLib::CryptoMaterialIdentification>;
