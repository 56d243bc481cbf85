#include <dostel/TarnHttpClient.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "clientkit/http_rules.h"
#include "clientkit/tarn_rules.h"
#include "dostel/ocsp_traits.h"
#include "support/httpint.h"
#include "support/logger.h"
#include "support/secret_buffer.h"
#include "support/tarn_http.h"
#include "support/tarn_param.h"
#include "support/text.h"

namespace DostelLib {

// The logger stands right after the base part in every transport.
static_assert(sizeof(TarnHttpClient) == sizeof(HttpClient) + 24, "TarnHttpClient layout changed");

#define KIT_TARN_CLIENT TarnHttpClient
#define KIT_TRAITS OcspHttpTraits
#include "clientkit/TarnHttpClient.ipp"

#define KIT_HTTP_TRANSPORT TarnHttpClient
#define KIT_TRAITS OcspHttpTraits
#include "clientkit/HttpTransport.ipp"

}  // namespace DostelLib
