#include <mirvan/TspCertificate.h>
#include <mirvan/WinHttpClient.h>

#include <string>
#include <vector>

#include "clientkit/http_rules.h"
#include "clientkit/win_http_rules.h"
#include "mirvan/tsp_traits.h"
#include "platform/winhttp/winhttp.h"
#include "support/logger.h"

namespace MirvanLib {

#define KIT_WINHTTP_CLIENT WinHttpClient
#define KIT_TRAITS TspHttpTraits
#define KIT_WIN_GET_STUB
#include "clientkit/WinHttpClient.ipp"

#define KIT_HTTP_TRANSPORT WinHttpClient
#define KIT_TRAITS TspHttpTraits
#define KIT_HTTP_GET_BY_STRING
#include "clientkit/HttpTransport.ipp"

}  // namespace MirvanLib
