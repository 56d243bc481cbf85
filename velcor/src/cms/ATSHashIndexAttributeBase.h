#pragma once
// The ats-hash-index unsigned attribute that the TSA signer of an archive
// time stamp carries (ETSI EN 319 122-1 Annex A.2.5, ETSI TS 101 733
// §6.4.3): the hashes of the certificates, the revocation data and the
// unsigned attributes of the archived signer that existed when the archive
// time stamp was made. Three versions differ in the OID, in whether the
// hash algorithm may be left out, and in what an unsigned-attribute entry
// hashes; one body serves all three with the version as a parameter.
//
// Throws CryptException 102 (no bytes, a signer index past the end), 109
// (not an index of the class's version, a SEQUENCE that does not decode, a
// version-2 or -3 index without hashIndAlgorithm), 113 (an algorithm
// outside SHA-1/SHA-2), 159, 160 and 161 (an entry that matches no item).
#include <brasko/TarnArray.h>
#include <brasko/TarnVector.h>
#include <velcor/CryptHash.h>
#include <velcor/X509Attribute.h>

#include <cstddef>
#include <cstdint>

struct stack_st_ASN1_OCTET_STRING;

namespace VelcorLib {

class ValidationDataStore;

class VELCOR_API ATSHashIndexAttributeBase : public X509Attribute
{
public:
    using HashList = tarnstd::TarnVector<tarnstd::TarnArray<unsigned char>>;

    ATSHashIndexAttributeBase(const ATSHashIndexAttributeBase& other);
    ATSHashIndexAttributeBase& operator=(const ATSHashIndexAttributeBase& other);
    ~ATSHashIndexAttributeBase() override;

    // Frees the attribute, empties the three lists; the algorithm becomes
    // the version's default (SHA-256 for version 1, none otherwise).
    void Reset() override;
    // One DER Attribute: 102 for no bytes, 109 for anything else than one
    // index of the class's version. A failure leaves the object as it was.
    void Decode(const tarnstd::TarnArray<unsigned char>& der) override;
    int IsSigned() const override { return 0; }

    CryptHash::cptHashAlgorithm GetHashAlgorithm() const { return m_eHashAlgorithm; }
    const HashList& GetCertificatesHashIndex() const { return m_vCertificatesHashIndex; }
    const HashList& GetCrlsHashIndex() const { return m_vCrlsHashIndex; }
    const HashList& GetUnsignedAttrValuesHashIndex() const
    {
        return m_vUnsignedAttrValuesHashIndex;
    }
    // 1, 2 or 3.
    int32_t GetVersion() const { return m_nVersion; }

protected:
    // Declared here, before the checks: its slot follows the inherited
    // ones directly.
    virtual void Decode(const x509_attributes_st* attr) = 0;

public:
    // Every entry must match an item of the signer `signerIndex` of the
    // SignedData `signedData` (a whole ContentInfo as carried, BER
    // allowed): certificates 159, revocation data 160, then
    // VerifyUnsignedAttrs. Items added after the archive time stamp are
    // allowed. 102 for bytes that are no SignedData or a signer past the end.
    virtual void Verify(const tarnstd::TarnArray<unsigned char>& signedData,
                        size_t signerIndex) const;
    // The unsigned-attribute entries alone: 161.
    virtual void VerifyUnsignedAttrs(const tarnstd::TarnArray<unsigned char>& signedData,
                                     size_t signerIndex) const;
    // After the archive time stamp that carries this index verified at
    // `poe`: each listed item of that signer enters `store` with that time
    // (the store keeps the earliest) - certificates, CRLs and OCSP
    // responses of SignedData, then UpdatePOEInfoUnsignedAttrs. Items
    // the index does not list are left alone. 102 "pStore == NULL" for no
    // store; the bytes as Verify.
    void UpdatePOEInfo(const tarnstd::TarnArray<unsigned char>& signedData, size_t signerIndex,
                       const int64_t& poe, ValidationDataStore* store) const;
    // The signer's signature time stamps and archive-time-stamp-v3 tokens
    // whose entries the index lists.
    virtual void UpdatePOEInfoUnsignedAttrs(const tarnstd::TarnArray<unsigned char>& signedData,
                                            size_t signerIndex, const int64_t& poe,
                                            ValidationDataStore* store) const;

protected:
    explicit ATSHashIndexAttributeBase(int32_t version);

    // The shared body of the versions' Decode: `className` starts the
    // messages ("ATSHashIndexV2Attribute - strSeq == NULL").
    void DecodeIndex(const x509_attributes_st* attr, const char16_t* className);

    // Appends a copy of every octet string's bytes, in order.
    static void LoadHashIndexes(const stack_st_ASN1_OCTET_STRING* hashes, HashList& target);
    // 1 when every element of `index` equals some element of `computed`
    // (also for an empty index), 0 otherwise.
    static int CompareByteHashVectors(const HashList& index, const HashList& computed);

    CryptHash::cptHashAlgorithm m_eHashAlgorithm;
    HashList m_vCertificatesHashIndex;
    HashList m_vCrlsHashIndex;
    HashList m_vUnsignedAttrValuesHashIndex;
    int32_t m_nVersion;  // fixed by the class
};

}  // namespace VelcorLib
