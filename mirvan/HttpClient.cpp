#include <mirvan/HttpClient.h>
#include <mirvan/TspCertificate.h>

#include "clientkit/http_rules.h"
#include "mirvan/tsp_traits.h"

namespace MirvanLib {

#define KIT_HTTP_CLIENT HttpClient
#define KIT_TRAITS TspHttpTraits
#include "clientkit/HttpClient.ipp"

}  // namespace MirvanLib
