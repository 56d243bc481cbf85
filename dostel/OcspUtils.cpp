#include <dostel/OcspUtils.h>

#include <string>

#include "clientkit/base64_rules.h"
#include "dostel/ocsp_traits.h"

namespace DostelLib {

#define KIT_UTILS OcspUtils
#define KIT_TRAITS OcspTraits
#include "clientkit/Base64Utils.ipp"

}  // namespace DostelLib
