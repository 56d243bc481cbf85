// The one place where libdostel's vector and iterator instances are
// compiled; the export attribute comes from the extern declarations in the
// headers.
#include <dostel/OcspCertificate.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspSingleResponse.h>
#include <dostel/OcspVector.h>

#include <new>
#include <type_traits>

#include "clientkit/container_rules.h"
#include "dostel/ocsp_traits.h"

namespace DostelLib {

#define KIT_VECTOR OcspVector
#define KIT_ITERATOR OcspIterator
#define KIT_VECTOR_ITERATOR OcspVectorIterator
#define KIT_TRAITS OcspTraits
#include "clientkit/Vector.ipp"

template class OcspIterator<StlString>;
template class OcspIterator<StlStringW>;
template class OcspVectorIterator<StlString>;
template class OcspVectorIterator<StlStringW>;
template class OcspVector<StlString>;
template class OcspVector<StlStringW>;
template class OcspIterator<OcspCertificate>;
template class OcspVectorIterator<OcspCertificate>;
template class OcspVector<OcspCertificate>;
template class OcspIterator<OcspSingleResponse>;
template class OcspVectorIterator<OcspSingleResponse>;
template class OcspVector<OcspSingleResponse>;
template class OcspIterator<OcspResponse>;
template class OcspVectorIterator<OcspResponse>;
template class OcspVector<OcspResponse>;

// {vptr, count, capacity, items, iterator}: velcor makes empty vectors of
// the client libraries itself and reads count and items in place.
static_assert(std::is_polymorphic_v<OcspVector<StlString>> && sizeof(OcspVector<StlString>) == 40,
              "OcspVector layout changed");

}  // namespace DostelLib
