#include <mirvan/TspUtils.h>

#include <string>

#include "clientkit/base64_rules.h"
#include "mirvan/tsp_traits.h"

namespace MirvanLib {

#define KIT_UTILS TspUtils
#define KIT_TRAITS TspTraits
#include "clientkit/Base64Utils.ipp"

}  // namespace MirvanLib
