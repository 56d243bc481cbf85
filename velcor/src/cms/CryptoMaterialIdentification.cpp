// Identification of cryptographic material that failed its constraints.
#include <velcor/CryptoMaterialIdentification.h>

namespace VelcorLib {

// Implements a record describing one item that failed the algorithm constraints. Construction
// fixes only the identifier and kind; the algorithm name starts empty and the key length and
// secure-until time start at 0, so 0 means no setter has supplied a value.
CryptoMaterialIdentification::CryptoMaterialIdentification(const tarnstd::TarnString& id,
                                                           cptMaterialType type)
    : m_szID(id), m_eType(type), m_nKeyLength(0), m_nSecureNotAfter(0)
{}

CryptoMaterialIdentification::CryptoMaterialIdentification(
    const CryptoMaterialIdentification& other) = default;

CryptoMaterialIdentification&
CryptoMaterialIdentification::operator=(const CryptoMaterialIdentification& other)
{
    // Both strings are copied before any member changes, so a copy that throws leaves this object
    // untouched.
    if (this != &other) {
        tarnstd::TarnString id(other.m_szID);
        tarnstd::TarnString name(other.m_szAlgorithmName);
        m_szID = id;
        m_szAlgorithmName = name;
        m_eType = other.m_eType;
        m_nKeyLength = other.m_nKeyLength;
        m_nSecureNotAfter = other.m_nSecureNotAfter;
    }
    return *this;
}

CryptoMaterialIdentification::~CryptoMaterialIdentification() = default;

void CryptoMaterialIdentification::SetAlgorithmName(const tarnstd::TarnString& name)
{
    m_szAlgorithmName = name;
}

void CryptoMaterialIdentification::SetKeyLength(int bits)
{
    m_nKeyLength = bits;
}

void CryptoMaterialIdentification::SetSecureNotAfter(const int64_t& time)
{
    m_nSecureNotAfter = time;
}

}  // namespace VelcorLib

// Matches the extern template declaration in the header: users of the vector link against this one
// instantiation.
template class tarnstd::TarnVector<VelcorLib::CryptoMaterialIdentification>;
