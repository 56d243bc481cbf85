// X509Name: libvelcor's instance of the name body it shares with mirvan's
// TspName and pellam's X509CrlName (with the pseudonym and velcor's print
// flags), plus the comparison and the DER export; copies share the name.
#include <velcor/X509Name.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "clientkit/kit_throw.h"
#include "clientkit/name_items.h"
#include "clientkit/x509_fields.h"
#include "support/ossl_ptr.h"
#include "support/tarn_x509name.h"
#include "support/text.h"
#include "velcor_traits.h"

namespace VelcorLib {

#define KIT_NAME X509Name
#define KIT_TRAITS CryptTraits
#define KIT_NAME_PSEUDONYM
#define KIT_NAME_COMPARE_EXPORT
#define KIT_NAME_SHARED
#include "clientkit/Name.ipp"

}  // namespace VelcorLib
