#include <dostel/OcspHash.h>

#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "clientkit/hash_rules.h"
#include "clientkit/kit_throw.h"
#include "dostel/ocsp_traits.h"
#include "support/ossl_ptr.h"
#include "support/text.h"

namespace DostelLib {

#define KIT_HASH OcspHash
#define KIT_HASH_ENUM ocspHashAlgorithm
#define KIT_TRAITS OcspTraits
#include "clientkit/Hash.ipp"

}  // namespace DostelLib
