#include <pellam/CurlHttpClient.h>

#include <climits>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <type_traits>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "clientkit/http_rules.h"
#include "pellam/crl_traits.h"
#include "support/logger.h"
#include "support/secret_buffer.h"
#include "support/text.h"
#include "support/tls_trust.h"

namespace PellamLib {

#define KIT_CURL_CLIENT CurlHttpClient
#define KIT_CURL_PERFORM Perform
#define KIT_CURL_METHOD httpMethod
#define KIT_CURL_TIMEOUT_ARG long
#define KIT_TRAITS CrlHttpTraits
#define KIT_CURL_HAS_GET
#include "clientkit/CurlHttpClient.ipp"

#define KIT_HTTP_TRANSPORT CurlHttpClient
#define KIT_TRAITS CrlHttpTraits
#include "clientkit/HttpTransport.ipp"

}  // namespace PellamLib
