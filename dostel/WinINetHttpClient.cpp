#include <dostel/OcspCertificate.h>
#include <dostel/OcspKey.h>
#include <dostel/WinINetHttpClient.h>

#include <string>
#include <vector>

#include "clientkit/http_rules.h"
#include "clientkit/win_http_rules.h"
#include "dostel/ocsp_traits.h"
#include "platform/wininet/wininet.h"
#include "support/logger.h"

namespace DostelLib {

#define KIT_WININET_CLIENT WinINetHttpClient
#define KIT_TRAITS OcspHttpTraits
#include "clientkit/WinINetHttpClient.ipp"

#define KIT_HTTP_TRANSPORT WinINetHttpClient
#define KIT_TRAITS OcspHttpTraits
#include "clientkit/HttpTransport.ipp"

}  // namespace DostelLib
