#include <mirvan/TspKey.h>

#include <cstring>
#include <new>

#include <openssl/evp.h>

#include "clientkit/key_import.h"
#include "clientkit/kit_throw.h"
#include "mirvan/tsp_traits.h"
#include "support/ossl_ptr.h"
#include "support/tarn_param.h"

namespace MirvanLib {

#define KIT_KEY TspKey
#define KIT_KEY_RSA TspKeyRSA
#define KIT_KEY_EC TspKeyEC
#define KIT_KEY_TYPE tspKeyType
#define KIT_TRAITS TspTraits
#include "clientkit/Key.ipp"

}  // namespace MirvanLib
