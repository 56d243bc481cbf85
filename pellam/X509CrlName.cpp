// X509CrlName: libpellam's instance of the name body it shares with
// mirvan's TspName, plus the comparison and the DER export of the CRL
// library.
#include <pellam/X509CrlName.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "clientkit/kit_throw.h"
#include "clientkit/name_items.h"
#include "clientkit/x509_fields.h"
#include "pellam/crl_traits.h"
#include "support/ossl_ptr.h"
#include "support/tarn_x509name.h"
#include "support/text.h"

namespace PellamLib {

#define KIT_NAME X509CrlName
#define KIT_TRAITS CrlTraits
#define KIT_NAME_COMPARE_EXPORT
#include "clientkit/Name.ipp"

}  // namespace PellamLib
