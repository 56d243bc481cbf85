#include <mirvan/CurlHttpClient.h>

#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <type_traits>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "clientkit/http_rules.h"
#include "mirvan/tsp_traits.h"
#include "support/logger.h"
#include "support/secret_buffer.h"
#include "support/text.h"
#include "support/tls_trust.h"

namespace MirvanLib {

#define KIT_CURL_CLIENT CurlHttpClient
#define KIT_CURL_PERFORM PerformRequest
#define KIT_CURL_METHOD tspHttpMethod
#define KIT_CURL_TIMEOUT_ARG unsigned long
#define KIT_TRAITS TspHttpTraits
#define KIT_CURL_HAS_GET
#define KIT_CURL_ADD_HTTP_HEADER
#include "clientkit/CurlHttpClient.ipp"

#define KIT_HTTP_TRANSPORT CurlHttpClient
#define KIT_TRAITS TspHttpTraits
#define KIT_HTTP_GET_BY_STRING
#include "clientkit/HttpTransport.ipp"

}  // namespace MirvanLib
