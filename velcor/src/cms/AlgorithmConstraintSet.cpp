// Algorithm constraints of a signature policy.
#include <velcor/AlgorithmConstraintSet.h>

#include <memory>

#include "esi_read.h"

namespace VelcorLib {

using esi::CloneOf;
using esi::Fail;

AlgAndLength::AlgAndLength() : m_pMinKeyLength(nullptr) {}

AlgAndLength::AlgAndLength(const ESI_AlgAndLength* alg) : m_pMinKeyLength(nullptr)
{
    try {
        ParseESIAlgAndLength(alg);
    } catch (...) {
        delete m_pMinKeyLength;
        throw;
    }
}

AlgAndLength::AlgAndLength(const AlgAndLength& other)
    : m_szOID(other.m_szOID), m_pMinKeyLength(nullptr), m_vExtensions(other.m_vExtensions)
{
    m_pMinKeyLength = CloneOf(other.m_pMinKeyLength);
}

AlgAndLength& AlgAndLength::operator=(const AlgAndLength& other)
{
    if (this == &other)
        return *this;
    std::unique_ptr<uint32_t> length(CloneOf(other.m_pMinKeyLength));
    m_szOID = other.m_szOID;
    m_vExtensions = other.m_vExtensions;
    delete m_pMinKeyLength;
    m_pMinKeyLength = length.release();
    return *this;
}

AlgAndLength::~AlgAndLength()
{
    delete m_pMinKeyLength;
}

void AlgAndLength::ParseESIAlgAndLength(const ESI_AlgAndLength* alg)
{
    if (!alg)
        Fail(CryptException::kErrBadParameter, u"pAlgAndLength = NULL");
    m_szOID = esi::OidText(alg->algID);  // algID
    if (alg->minKeyLength)               // minKeyLength
        m_pMinKeyLength = new uint32_t(esi::ReadCount(alg->minKeyLength));
    esi::ReadExtensions(m_vExtensions, alg->other);  // other
}

AlgorithmConstraintSet::AlgorithmConstraintSet() {}

AlgorithmConstraintSet::AlgorithmConstraintSet(const ESI_AlgorithmConstraintSet* set)
{
    ParseESIAlgorithmConstraintSet(set);
}

AlgorithmConstraintSet::AlgorithmConstraintSet(const AlgorithmConstraintSet& other) = default;
AlgorithmConstraintSet&
AlgorithmConstraintSet::operator=(const AlgorithmConstraintSet& other) = default;
AlgorithmConstraintSet::~AlgorithmConstraintSet() = default;

void AlgorithmConstraintSet::ParseESIAlgorithmConstraintSet(const ESI_AlgorithmConstraintSet* set)
{
    if (!set)
        Fail(CryptException::kErrBadParameter, u"pConstraints = NULL");
    if (set->signerAlgorithmConstraints)  // [0]
        FillAlgorithmConstraintsVector(m_vSigner, set->signerAlgorithmConstraints);
    if (set->eeCertAlgorithmConstraints)  // [1]
        FillAlgorithmConstraintsVector(m_vEndEntityCerts, set->eeCertAlgorithmConstraints);
    if (set->caCertAlgorithmConstraints)  // [2]
        FillAlgorithmConstraintsVector(m_vCACerts, set->caCertAlgorithmConstraints);
    if (set->aaCertAlgorithmConstraints)  // [3]
        FillAlgorithmConstraintsVector(m_vAttributeAuthorityCerts, set->aaCertAlgorithmConstraints);
    if (set->tsaCertAlgorithmConstraints)  // [4]
        FillAlgorithmConstraintsVector(m_vTSACerts, set->tsaCertAlgorithmConstraints);
}

void AlgorithmConstraintSet::FillAlgorithmConstraintsVector(tarnstd::TarnVector<AlgAndLength>& list,
                                                            const STACK_OF(ESI_ALG_AND_LENGTH) *
                                                                entries)
{
    if (!entries)
        Fail(CryptException::kErrBadParameter, u"pConstraints = NULL");
    for (int i = 0; i < sk_ESI_ALG_AND_LENGTH_num(entries); ++i) {
        const ESI_AlgAndLength* entry = sk_ESI_ALG_AND_LENGTH_value(entries, i);
        if (entry)
            list.Add(AlgAndLength(entry));
    }
}

}  // namespace VelcorLib
