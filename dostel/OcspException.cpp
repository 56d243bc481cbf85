#include <dostel/OcspException.h>

#include <cstddef>
#include <type_traits>

#include "clientkit/string_units.h"
#include "dostel/ocsp_traits.h"

namespace DostelLib {

// velcor reads number, detail and description in place and derives its own
// class from this one.
static_assert(std::is_polymorphic_v<OcspException> && sizeof(OcspException) == 40,
              "OcspException layout changed");

#define KIT_EXCEPTION OcspException
#define KIT_TRAITS OcspTraits
#include "clientkit/Exception.ipp"

}  // namespace DostelLib
