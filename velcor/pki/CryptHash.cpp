// CryptHash: libvelcor's instance of the hash body it shares with mirvan's
// TspHash and dostel's OcspHash, plus the OID and NID lookups.
#include <velcor/CryptHash.h>

#include <cstddef>
#include <string>
#include <type_traits>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "clientkit/hash_rules.h"
#include "clientkit/kit_throw.h"
#include "support/ossl_ptr.h"
#include "support/text.h"
#include "velcor_traits.h"

// The body's Update takes size_t; the exported one takes uint64_t. They
// are one type where velcor is built, so the body's definition is the
// exported member.
static_assert(std::is_same<std::size_t, uint64_t>::value,
              "CryptHash::Update needs a chunking loop where size_t is narrower than 64 bits");

namespace VelcorLib {

#define KIT_HASH CryptHash
#define KIT_HASH_ENUM cptHashAlgorithm
#define KIT_TRAITS CryptTraits
#include "clientkit/Hash.ipp"

tarnstd::TarnString CryptHash::GetHashAlgorithmOID(cptHashAlgorithm algorithm)
{
    const clientkit::HashRow* row = clientkit::HashRowOf(algorithm);
    return tarnstd::TarnString(row ? row->oid : "");
}

CryptHash::cptHashAlgorithm CryptHash::GetHashAlgorithmByNID(int nid)
{
    switch (nid) {
    case NID_undef:
        clientkit::ThrowWithPrefix<CryptTraits>(CryptTraits::kBadParameter,
                                                CryptTraits::kHashPrefix, u"nid == NID_undef");
    case NID_sha1:
        return cptHashSHA1;
    case NID_sha224:
        return cptHashSHA224;
    case NID_sha256:
        return cptHashSHA256;
    case NID_sha384:
        return cptHashSHA384;
    case NID_sha512:
        return cptHashSHA512;
    default:
        CryptTraits::Throw(CryptTraits::kAlgorithm);
    }
}

}  // namespace VelcorLib
