#include <mirvan/TspException.h>

#include <cstddef>
#include <type_traits>

#include "clientkit/string_units.h"
#include "mirvan/tsp_traits.h"

namespace MirvanLib {

// velcor reads number, detail and description in place.
static_assert(std::is_polymorphic_v<TspException> && sizeof(TspException) == 40,
              "TspException layout changed");

#define KIT_EXCEPTION TspException
#define KIT_TRAITS TspTraits
#include "clientkit/Exception.ipp"

}  // namespace MirvanLib
