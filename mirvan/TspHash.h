#pragma once

#include <mirvan/StlString.h>
#include <mirvan/TspArray.h>
#include <mirvan/mirvan_export.h>

#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

namespace MirvanLib {

// The family's numbering of hash algorithms, its lookups between numbers,
// names, OIDs and OpenSSL digests, and a digest object over OpenSSL's EVP
// interface. Calling order: construct (or Reset), Update any number of
// times, Finish; after Finish the context is spent until Reset.
//
// Throws TspException 102 for a null name or OID, 112 for a name or OID
// outside the table, 134 ("TspHash - ..." details) when the digest cannot
// be loaded, updated or finished - also when no loaded OpenSSL provider
// implements it, and for an Update after Finish without Reset.
class MIRVAN_API TspHash
{
public:
    // Stored as 32 bits wherever it is part of a layout.
    enum tspHashAlgorithm : int32_t
    {
        tspHashNone = 0,
        tspHashSHA1 = 1,
        tspHashSHA224 = 2,
        tspHashSHA256 = 3,
        tspHashSHA384 = 4,
        tspHashSHA512 = 5,
    };

    explicit TspHash(tspHashAlgorithm algorithm);  // 134 for tspHashNone
    // Each copy hashes on from the source's intermediate state on its own.
    TspHash(const TspHash& other);
    TspHash& operator=(const TspHash& other);
    virtual ~TspHash();

    void Reset();
    void Update(const unsigned char* data, size_t length);  // null data with a length: 102
    void Update(const TspArray<unsigned char>& data);
    // Replaces digest's content with the digest bytes and returns what
    // TspArray::Append returns for them: the upper bound, that is the digest
    // length MINUS ONE (19 for SHA-1). Callers rely on that value.
    unsigned int Finish(TspArray<unsigned char>& digest);

    tspHashAlgorithm GetHashAlgorithm();
    // The object's own context, for callers that work on it with OpenSSL.
    EVP_MD_CTX* GetHashContext();

    // OpenSSL's digest for 1 to 5 (looked up by the table's name), null for
    // any other number.
    static const EVP_MD* GetHashEVP(tspHashAlgorithm algorithm);
    static const EVP_MD* GetHashEVPByName(const char* name);
    // "SHA1" ... "SHA512"; empty for numbers outside the table.
    static StlString GetHashAlgorithmName(tspHashAlgorithm algorithm);
    // Dotted digest OID; empty for numbers outside the table.
    static StlString GetHashAlgorithmOid(tspHashAlgorithm algorithm);
    // Case-insensitive over the five table names only ("sha256" is 3,
    // "SHA-256" is 112), whatever aliases OpenSSL knows.
    static tspHashAlgorithm GetHashAlgorithmByName(const char* name);
    // Exact dotted OID text of the table; nothing is normalised.
    static tspHashAlgorithm GetHashAlgorithmByOID(const char* oid);

private:
    EVP_MD_CTX* m_pContext;   // owned
    const EVP_MD* m_pDigest;  // OpenSSL's, never freed
    tspHashAlgorithm m_eHashAlgorithm;
};

}  // namespace MirvanLib
