#include <dostel/OcspCertificate.h>
#include <dostel/OcspKey.h>
#include <dostel/WinHttpClient.h>

#include <string>
#include <vector>

#include "clientkit/http_rules.h"
#include "clientkit/win_http_rules.h"
#include "dostel/ocsp_traits.h"
#include "platform/winhttp/winhttp.h"
#include "support/logger.h"

namespace DostelLib {

#define KIT_WINHTTP_CLIENT WinHttpClient
#define KIT_TRAITS OcspHttpTraits
#include "clientkit/WinHttpClient.ipp"

#define KIT_HTTP_TRANSPORT WinHttpClient
#define KIT_TRAITS OcspHttpTraits
#include "clientkit/HttpTransport.ipp"

}  // namespace DostelLib
