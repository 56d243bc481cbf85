// X509CrlCertificate: libpellam's instance of the certificate body it
// shares with dostel's OcspCertificate.
#include <pellam/X509CrlCertificate.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "clientkit/key_import.h"
#include "clientkit/kit_throw.h"
#include "clientkit/x509_fields.h"
#include "pellam/crl_traits.h"
#include "support/narrow.h"
#include "support/ossl_ptr.h"
#include "support/tarn_x509cer.h"
#include "support/text.h"

namespace PellamLib {

#define KIT_CERTIFICATE X509CrlCertificate
#define KIT_CERT_VERIFY_OPTION crlVerifyOption
#define KIT_TRAITS CrlTraits
#include "clientkit/Certificate.ipp"

}  // namespace PellamLib
