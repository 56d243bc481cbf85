#include <mirvan/TarnHttpClient.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "clientkit/http_rules.h"
#include "clientkit/tarn_rules.h"
#include "mirvan/tsp_traits.h"
#include "support/httpint.h"
#include "support/logger.h"
#include "support/secret_buffer.h"
#include "support/tarn_http.h"
#include "support/tarn_param.h"
#include "support/text.h"

namespace MirvanLib {

#define KIT_TARN_CLIENT TarnHttpClient
#define KIT_TRAITS TspHttpTraits
#define KIT_TARN_GET_STUB
#include "clientkit/TarnHttpClient.ipp"

#define KIT_HTTP_TRANSPORT TarnHttpClient
#define KIT_TRAITS TspHttpTraits
#define KIT_HTTP_GET_BY_STRING
#include "clientkit/HttpTransport.ipp"

}  // namespace MirvanLib
