#include <mirvan/TspName.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/x509.h>

#include "clientkit/kit_throw.h"
#include "clientkit/name_items.h"
#include "clientkit/x509_fields.h"
#include "mirvan/tsp_traits.h"
#include "support/ossl_ptr.h"
#include "support/tarn_x509name.h"
#include "support/text.h"

namespace MirvanLib {

#define KIT_NAME TspName
#define KIT_TRAITS TspTraits
#include "clientkit/Name.ipp"

}  // namespace MirvanLib
