#include <dostel/HttpClient.h>
#include <dostel/OcspCertificate.h>

#include <type_traits>

#include "clientkit/http_rules.h"
#include "dostel/ocsp_traits.h"

namespace DostelLib {

// Hosts build the transports from the headers; velcor passes them by
// pointer and calls through the vtable.
static_assert(std::is_polymorphic_v<HttpClient> && sizeof(HttpClient) == 144,
              "HttpClient layout changed");

#define KIT_HTTP_CLIENT HttpClient
#define KIT_TRAITS OcspHttpTraits
#include "clientkit/HttpClient.ipp"

}  // namespace DostelLib
