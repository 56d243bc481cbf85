#include <pellam/CrlKey.h>

#include <cstring>
#include <new>

#include <openssl/evp.h>

#include "clientkit/key_import.h"
#include "clientkit/kit_throw.h"
#include "pellam/crl_traits.h"
#include "support/ossl_ptr.h"
#include "support/tarn_param.h"

namespace PellamLib {

#define KIT_KEY CrlKey
#define KIT_KEY_RSA CrlKeyRSA
#define KIT_KEY_EC CrlKeyEC
#define KIT_KEY_TYPE crlKeyType
#define KIT_TRAITS CrlTraits
#include "clientkit/Key.ipp"

}  // namespace PellamLib
