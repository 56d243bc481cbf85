#pragma once
// The shared container bodies compiled into this test for element types of
// its own (an instrumented type that counts objects and throws on demand),
// once per library whose classes come from them. Each library adds its
// block; the exported instances stay the libraries' own (extern template).
#include <mirvan/TspVector.h>

#include <new>

#include "clientkit/container_rules.h"
#include "mirvan/tsp_traits.h"

namespace MirvanLib {
#define KIT_VECTOR TspVector
#define KIT_ITERATOR TspIterator
#define KIT_VECTOR_ITERATOR TspVectorIterator
#define KIT_TRAITS TspTraits
#include "clientkit/Vector.ipp"
}  // namespace MirvanLib

#include <dostel/OcspVector.h>

#include "dostel/ocsp_traits.h"

namespace DostelLib {
#define KIT_VECTOR OcspVector
#define KIT_ITERATOR OcspIterator
#define KIT_VECTOR_ITERATOR OcspVectorIterator
#define KIT_TRAITS OcspTraits
#include "clientkit/Vector.ipp"
}  // namespace DostelLib
