// The one place where libmirvan's byte array is compiled; the export
// attribute comes from the extern declaration in the header.
#include <mirvan/TspArray.h>

#include <cstring>
#include <type_traits>

#include "clientkit/container_rules.h"
#include "mirvan/tsp_traits.h"

namespace MirvanLib {

#define KIT_ARRAY TspArray
#define KIT_TRAITS TspTraits
#include "clientkit/Array.ipp"

template class TspArray<unsigned char>;

// velcor reads size and data in place, in this order, after the vtable
// pointer.
static_assert(std::is_polymorphic_v<TspArray<unsigned char>> &&
                  sizeof(TspArray<unsigned char>) == 24,
              "TspArray layout changed");

}  // namespace MirvanLib
