#pragma once
// The family's hash algorithm numbers (1 SHA-1 ... 5 SHA-512), shared by
// mirvan, dostel and velcor: their names, which are also the names OpenSSL's
// digests are fetched by, and their dotted OIDs.
#include <cstring>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "clientkit/kit_throw.h"

namespace clientkit {

struct HashRow
{
    int number;
    const char* name;
    const char* oid;
};

inline const HashRow* HashRowOf(int number)
{
    static const HashRow kRows[] = {
        {1, "SHA1", "1.3.14.3.2.26"},
        {2, "SHA224", "2.16.840.1.101.3.4.2.4"},
        {3, "SHA256", "2.16.840.1.101.3.4.2.1"},
        {4, "SHA384", "2.16.840.1.101.3.4.2.2"},
        {5, "SHA512", "2.16.840.1.101.3.4.2.3"},
    };
    return number >= 1 && number <= 5 ? &kRows[number - 1] : nullptr;
}

// The number of an exact table name or OID; 0 for anything else.
inline int HashNumberOfName(const std::string& name)
{
    for (int n = 1; n <= 5; ++n)
        if (name == HashRowOf(n)->name)
            return n;
    return 0;
}

inline int HashNumberOfOid(const char* oid)
{
    for (int n = 1; n <= 5; ++n)
        if (std::strcmp(oid, HashRowOf(n)->oid) == 0)
            return n;
    return 0;
}

// A new context holding a copy of `context`'s state (a finished one copies
// as finished); the library's hash number when OpenSSL cannot make it.
template <class Traits>
EVP_MD_CTX* CopyDigestContext(const EVP_MD_CTX* context)
{
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    ERR_clear_error();
    if (!copy || EVP_MD_CTX_copy_ex(copy, context) != 1) {
        EVP_MD_CTX_free(copy);
        ERR_clear_error();
        ThrowWithPrefix<Traits>(Traits::kHash, Traits::kHashPrefix,
                                u"Error loading Message Digest");
    }
    return copy;
}

}  // namespace clientkit
