/*
 * Holds the algorithm limits of a signature policy as plain C++ values, separate from the ESI_
 * structures they are read from. An AlgorithmConstraintSet keeps one list for each role a key can
 * play, and the entries of those lists are AlgAndLength objects with an OID, an optional minimum
 * key length and extensions. Callers build a set from the parsed structure and then read it
 * through const getters, which refer to the object's own members and so must not outlive it.
 */
#pragma once

#include <velcor/SignaturePolicyExtension.h>

#include <cstdint>

namespace VelcorLib {

// An algorithm a policy allows, with its minimum key length (owned; null
// when absent). 102 "pAlgAndLength = NULL" for a null structure; 109 for a
// minKeyLength that is negative or above INT32_MAX.
class VELCOR_API AlgAndLength
{
public:
    AlgAndLength();
    explicit AlgAndLength(const ESI_AlgAndLength* alg);
    AlgAndLength(const AlgAndLength& other);
    AlgAndLength& operator=(const AlgAndLength& other);
    virtual ~AlgAndLength();

    const tarnstd::TarnString& GetOID() const { return m_szOID; }
    // Null means the entry sets no minimum, so test it before reading through it. The pointer
    // stays the property of this object.
    const uint32_t* GetMinKeyLength() const { return m_pMinKeyLength; }
    const tarnstd::TarnVector<SignaturePolicyExtension>& GetSignaturePolicyExtensions() const
    {
        return m_vExtensions;
    }

private:
    void ParseESIAlgAndLength(const ESI_AlgAndLength* alg);

    tarnstd::TarnString m_szOID;
    // This raw pointer is why the class declares its own copy constructor, assignment and
    // destructor: a memberwise copy would leave two objects holding the same allocation.
    uint32_t* m_pMinKeyLength;  // owned
    tarnstd::TarnVector<SignaturePolicyExtension> m_vExtensions;
};

// The five algorithm lists of a policy. 102 "pConstraints = NULL".
class VELCOR_API AlgorithmConstraintSet
{
public:
    AlgorithmConstraintSet();
    explicit AlgorithmConstraintSet(const ESI_AlgorithmConstraintSet* set);
    AlgorithmConstraintSet(const AlgorithmConstraintSet& other);
    AlgorithmConstraintSet& operator=(const AlgorithmConstraintSet& other);
    ~AlgorithmConstraintSet();

    const tarnstd::TarnVector<AlgAndLength>& GetSignerAlgorithmConstraints() const
    {
        return m_vSigner;
    }
    const tarnstd::TarnVector<AlgAndLength>& GetEndEntityCertsAlgorithmConstraints() const
    {
        return m_vEndEntityCerts;
    }
    const tarnstd::TarnVector<AlgAndLength>& GetCACertsAlgorithmConstraints() const
    {
        return m_vCACerts;
    }
    const tarnstd::TarnVector<AlgAndLength>& GetAttributeAuthorityCertsAlgorithmConstraints() const
    {
        return m_vAttributeAuthorityCerts;
    }
    const tarnstd::TarnVector<AlgAndLength>& GetTSACertsAlgorithmConstraints() const
    {
        return m_vTSACerts;
    }

private:
    void ParseESIAlgorithmConstraintSet(const ESI_AlgorithmConstraintSet* set);
    // Takes the target list by reference, so one routine can serve the five members, which share
    // an element type.
    void FillAlgorithmConstraintsVector(tarnstd::TarnVector<AlgAndLength>& list,
                                        const stack_st_ESI_ALG_AND_LENGTH* entries);

    tarnstd::TarnVector<AlgAndLength> m_vSigner;
    tarnstd::TarnVector<AlgAndLength> m_vEndEntityCerts;
    tarnstd::TarnVector<AlgAndLength> m_vCACerts;
    tarnstd::TarnVector<AlgAndLength> m_vAttributeAuthorityCerts;
    tarnstd::TarnVector<AlgAndLength> m_vTSACerts;
};

}  // namespace VelcorLib
