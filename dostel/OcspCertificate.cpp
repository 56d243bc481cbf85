// OcspCertificate: libdostel's instance of the certificate body it shares
// with pellam's X509CrlCertificate.
#include <dostel/OcspCertificate.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "clientkit/key_import.h"
#include "clientkit/kit_throw.h"
#include "clientkit/x509_fields.h"
#include "dostel/ocsp_traits.h"
#include "support/narrow.h"
#include "support/ossl_ptr.h"
#include "support/tarn_x509cer.h"
#include "support/text.h"

namespace DostelLib {

// velcor reserves these objects itself and runs the constructors on them.
static_assert(std::is_polymorphic_v<OcspCertificate> && sizeof(OcspCertificate) == 200,
              "OcspCertificate layout changed");

#define KIT_CERTIFICATE OcspCertificate
#define KIT_CERT_VERIFY_OPTION ocspVerifyOption
#define KIT_TRAITS OcspTraits
#include "clientkit/Certificate.ipp"

}  // namespace DostelLib
