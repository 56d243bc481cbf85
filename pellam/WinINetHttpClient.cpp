#include <pellam/WinINetHttpClient.h>
#include <pellam/X509CrlCertificate.h>

#include <string>
#include <vector>

#include "clientkit/http_rules.h"
#include "clientkit/win_http_rules.h"
#include "pellam/crl_traits.h"
#include "platform/wininet/wininet.h"
#include "support/logger.h"

namespace PellamLib {

#define KIT_WININET_CLIENT WinINetHttpClient
#define KIT_TRAITS CrlHttpTraits
#define KIT_WIN_GET_REAL
#include "clientkit/WinINetHttpClient.ipp"

#define KIT_HTTP_TRANSPORT WinINetHttpClient
#define KIT_TRAITS CrlHttpTraits
#include "clientkit/HttpTransport.ipp"

}  // namespace PellamLib
