#include <mirvan/TspHash.h>

#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "clientkit/hash_rules.h"
#include "clientkit/kit_throw.h"
#include "mirvan/tsp_traits.h"
#include "support/ossl_ptr.h"
#include "support/text.h"

namespace MirvanLib {

#define KIT_HASH TspHash
#define KIT_HASH_ENUM tspHashAlgorithm
#define KIT_TRAITS TspTraits
#include "clientkit/Hash.ipp"

// mirvan's own: dostel's hash class has no OID lookup this way round.
StlString TspHash::GetHashAlgorithmOid(tspHashAlgorithm algorithm)
{
    const clientkit::HashRow* row = clientkit::HashRowOf(algorithm);
    return StlString(row ? row->oid : "");
}

}  // namespace MirvanLib
