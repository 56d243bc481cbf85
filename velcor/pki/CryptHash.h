#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <velcor/velcor_export.h>

#include <cstdint>

#include <openssl/types.h>

namespace VelcorLib {

// The library's hash-algorithm numbering (shared with mirvan's
// tspHashAlgorithm and dostel's ocspHashAlgorithm: the same numbers are
// handed across unchanged), its lookups between numbers, names, OIDs, NIDs
// and OpenSSL digests, and a digest object over OpenSSL's EVP interface.
// Calling order: construct (or Reset), Update any number of times, Finish;
// after Finish the object takes data again only after Reset.
//
// Throws CryptException 102 for a null name or OID and NID 0, 113 for a
// name, OID or NID outside the table, 116 ("CryptHash - ..." details) when
// the digest cannot be loaded, updated or finished - also when no loaded
// OpenSSL provider implements it, and for Update or Finish after Finish
// without Reset. The output array of a failed Finish is left untouched.
class VELCOR_API CryptHash
{
public:
    // Stored as 32 bits wherever it is part of a layout.
    enum cptHashAlgorithm : int32_t
    {
        cptHashNone = 0,
        cptHashSHA1 = 1,
        cptHashSHA224 = 2,
        cptHashSHA256 = 3,
        cptHashSHA384 = 4,
        cptHashSHA512 = 5,
    };

    explicit CryptHash(cptHashAlgorithm algorithm);  // 116 for cptHashNone and numbers past 5
    // Each copy hashes on from the source's intermediate state on its own.
    CryptHash(const CryptHash& other);
    CryptHash& operator=(const CryptHash& other);
    virtual ~CryptHash();

    void Reset();
    // Null data with a length: 102. Zero-length input is allowed.
    void Update(const unsigned char* data, uint64_t length);
    void Update(const tarnstd::TarnArray<unsigned char>& data);
    // Replaces out's content with the digest bytes and returns their number
    // (20, 28, 32, 48 or 64).
    unsigned int Finish(tarnstd::TarnArray<unsigned char>& out);

    // The object's own context, for callers that drive OpenSSL themselves.
    EVP_MD_CTX* GetHashContext();
    cptHashAlgorithm GetHashAlgorithm();

    // OpenSSL's digest for 1 to 5 (looked up by the table's name), null for
    // any other number.
    static const EVP_MD* GetHashEVP(cptHashAlgorithm algorithm);
    static const EVP_MD* GetHashEVPByName(const char* name);
    // "SHA1" ... "SHA512"; empty for numbers outside the table.
    static tarnstd::TarnString GetHashAlgorithmName(cptHashAlgorithm algorithm);
    // Dotted digest OID; empty for numbers outside the table.
    static tarnstd::TarnString GetHashAlgorithmOID(cptHashAlgorithm algorithm);
    // Case-insensitive over the five table names only ("sha256" is 3,
    // "SHA-256" is 113), whatever aliases OpenSSL knows.
    static cptHashAlgorithm GetHashAlgorithmByName(const char* name);
    // Exact dotted OID text of the table; nothing is trimmed or folded.
    static cptHashAlgorithm GetHashAlgorithmByOID(const char* oid);
    // NID_sha1, NID_sha224, NID_sha256, NID_sha384, NID_sha512.
    static cptHashAlgorithm GetHashAlgorithmByNID(int nid);

private:
    EVP_MD_CTX* m_pContext;   // owned
    const EVP_MD* m_pDigest;  // OpenSSL's, never freed
    cptHashAlgorithm m_eHashAlgorithm;
};

}  // namespace VelcorLib
