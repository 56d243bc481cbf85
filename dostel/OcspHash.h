#pragma once

#include <dostel/OcspArray.h>
#include <dostel/StlString.h>
#include <dostel/dostel_export.h>

#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

namespace DostelLib {

// The family's numbering of hash algorithms, its lookups between numbers,
// names, OIDs and OpenSSL digests, and a digest object over OpenSSL's EVP
// interface. Calling order: construct (or Reset), Update any number of
// times, Finish; after Finish the context is spent until Reset.
//
// Throws OcspException 102 for a null name or OID, 109 for a name or OID
// outside the table, 130 ("OcspHash - ..." details) when the digest cannot
// be loaded, updated or finished - also when no loaded OpenSSL provider
// implements it, and for an Update after Finish without Reset.
class DOSTEL_API OcspHash
{
public:
    // Stored as 32 bits wherever it is part of a layout.
    enum ocspHashAlgorithm : int32_t
    {
        ocspHashNone = 0,
        ocspHashSHA1 = 1,
        ocspHashSHA224 = 2,
        ocspHashSHA256 = 3,
        ocspHashSHA384 = 4,
        ocspHashSHA512 = 5,
    };

    explicit OcspHash(ocspHashAlgorithm algorithm);  // 130 for ocspHashNone
    // Each copy hashes on from the source's intermediate state on its own.
    OcspHash(const OcspHash& other);
    OcspHash& operator=(const OcspHash& other);
    virtual ~OcspHash();

    void Reset();
    void Update(const unsigned char* data, size_t length);  // null data with a length: 102
    void Update(const OcspArray<unsigned char>& data);
    // Replaces digest's content with the digest bytes and returns what
    // OcspArray::Append returns for them: the upper bound, that is the digest
    // length MINUS ONE (19 for SHA-1). Callers rely on that value.
    unsigned int Finish(OcspArray<unsigned char>& digest);

    ocspHashAlgorithm GetHashAlgorithm();
    // The object's own context, for callers that work on it with OpenSSL.
    EVP_MD_CTX* GetHashContext();

    // OpenSSL's digest for 1 to 5 (looked up by the table's name), null for
    // any other number.
    static const EVP_MD* GetHashEVP(ocspHashAlgorithm algorithm);
    static const EVP_MD* GetHashEVPByName(const char* name);
    // "SHA1" ... "SHA512"; empty for numbers outside the table.
    static StlString GetHashAlgorithmName(ocspHashAlgorithm algorithm);
    // Case-insensitive over the five table names only ("sha256" is 3,
    // "SHA-256" is 109), whatever aliases OpenSSL knows.
    static ocspHashAlgorithm GetHashAlgorithmByName(const char* name);
    // Exact dotted OID text of the table; nothing is normalised.
    static ocspHashAlgorithm GetHashAlgorithmByOID(const char* oid);

private:
    EVP_MD_CTX* m_pContext;   // owned
    const EVP_MD* m_pDigest;  // OpenSSL's, never freed
    ocspHashAlgorithm m_eHashAlgorithm;
};

}  // namespace DostelLib
