#include <dostel/StlStringW.h>

#include <type_traits>

#include "clientkit/string_units.h"

namespace DostelLib {

// velcor reads the text pointer in place, right after the vtable pointer.
static_assert(std::is_polymorphic_v<StlStringW> && sizeof(StlStringW) == 16,
              "StlStringW layout changed");

#define KIT_STRING StlStringW
#define KIT_UNIT char16_t
#define KIT_TEXT m_wszText
#include "clientkit/String.ipp"

}  // namespace DostelLib
