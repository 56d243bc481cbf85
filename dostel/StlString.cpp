#include <dostel/StlString.h>

#include <type_traits>

#include "clientkit/string_units.h"

namespace DostelLib {

// velcor reads the text pointer in place, right after the vtable pointer.
static_assert(std::is_polymorphic_v<StlString> && sizeof(StlString) == 16,
              "StlString layout changed");

#define KIT_STRING StlString
#define KIT_UNIT char
#define KIT_TEXT m_szText
#include "clientkit/String.ipp"

}  // namespace DostelLib
