// The one place where libmirvan's vector and iterator instances are
// compiled; the export attribute comes from the extern declarations in the
// headers.
#include <mirvan/TspCertificate.h>
#include <mirvan/TspVector.h>

#include <new>
#include <type_traits>

#include "clientkit/container_rules.h"
#include "mirvan/tsp_traits.h"

namespace MirvanLib {

#define KIT_VECTOR TspVector
#define KIT_ITERATOR TspIterator
#define KIT_VECTOR_ITERATOR TspVectorIterator
#define KIT_TRAITS TspTraits
#include "clientkit/Vector.ipp"

template class TspIterator<StlString>;
template class TspIterator<StlStringW>;
template class TspVectorIterator<StlString>;
template class TspVectorIterator<StlStringW>;
template class TspVector<StlString>;
template class TspVector<StlStringW>;
template class TspIterator<TspCertificate>;
template class TspVectorIterator<TspCertificate>;
template class TspVector<TspCertificate>;

// {vptr, count, capacity, items, iterator}: velcor makes empty vectors of
// the client libraries itself and reads count and items in place.
static_assert(std::is_polymorphic_v<TspVector<StlString>> && sizeof(TspVector<StlString>) == 40,
              "TspVector layout changed");

}  // namespace MirvanLib
