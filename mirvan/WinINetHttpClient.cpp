#include <mirvan/TspCertificate.h>
#include <mirvan/WinINetHttpClient.h>

#include <string>
#include <vector>

#include "clientkit/http_rules.h"
#include "clientkit/win_http_rules.h"
#include "mirvan/tsp_traits.h"
#include "platform/wininet/wininet.h"
#include "support/logger.h"

namespace MirvanLib {

#define KIT_WININET_CLIENT WinINetHttpClient
#define KIT_TRAITS TspHttpTraits
#define KIT_WIN_GET_STUB
#include "clientkit/WinINetHttpClient.ipp"

#define KIT_HTTP_TRANSPORT WinINetHttpClient
#define KIT_TRAITS TspHttpTraits
#define KIT_HTTP_GET_BY_STRING
#include "clientkit/HttpTransport.ipp"

}  // namespace MirvanLib
