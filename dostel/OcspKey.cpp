#include <dostel/OcspKey.h>

#include <cstring>
#include <new>

#include <openssl/evp.h>

#include "clientkit/key_import.h"
#include "clientkit/kit_throw.h"
#include "dostel/ocsp_traits.h"
#include "support/ossl_ptr.h"
#include "support/tarn_param.h"

namespace DostelLib {

#define KIT_KEY OcspKey
#define KIT_KEY_RSA OcspKeyRSA
#define KIT_KEY_EC OcspKeyEC
#define KIT_KEY_TYPE ocspKeyType
#define KIT_TRAITS OcspTraits
#include "clientkit/Key.ipp"

}  // namespace DostelLib
