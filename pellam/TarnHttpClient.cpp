#include <pellam/TarnHttpClient.h>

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
#include "pellam/crl_traits.h"
#include "support/httpint.h"
#include "support/logger.h"
#include "support/secret_buffer.h"
#include "support/tarn_http.h"
#include "support/tarn_param.h"
#include "support/text.h"

namespace PellamLib {

#define KIT_TARN_CLIENT TarnHttpClient
#define KIT_TRAITS CrlHttpTraits
#define KIT_TARN_GET_REAL
#include "clientkit/TarnHttpClient.ipp"

#define KIT_HTTP_TRANSPORT TarnHttpClient
#define KIT_TRAITS CrlHttpTraits
#include "clientkit/HttpTransport.ipp"

}  // namespace PellamLib
