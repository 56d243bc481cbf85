#include <pellam/HttpClient.h>
#include <pellam/X509CrlCertificate.h>

#include "clientkit/http_rules.h"
#include "pellam/crl_traits.h"

namespace PellamLib {

#define KIT_HTTP_CLIENT HttpClient
#define KIT_TRAITS CrlHttpTraits
#include "clientkit/HttpClient.ipp"

}  // namespace PellamLib
