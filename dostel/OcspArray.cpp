// The one place where libdostel's byte array is compiled; the export
// attribute comes from the extern declaration in the header.
#include <dostel/OcspArray.h>

#include <cstring>
#include <type_traits>

#include "clientkit/container_rules.h"
#include "dostel/ocsp_traits.h"

namespace DostelLib {

#define KIT_ARRAY OcspArray
#define KIT_TRAITS OcspTraits
#include "clientkit/Array.ipp"

template class OcspArray<unsigned char>;

// velcor reads size and data in place, in this order, after the vtable
// pointer.
static_assert(std::is_polymorphic_v<OcspArray<unsigned char>> &&
                  sizeof(OcspArray<unsigned char>) == 24,
              "OcspArray layout changed");

}  // namespace DostelLib
