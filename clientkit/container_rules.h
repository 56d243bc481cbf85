#pragma once
// Storage rules of the client libraries' containers (Array.ipp,
// Vector.ipp). The growth rule and the overlap test are the foundation's
// own (tarnstd::detail in <brasko/TarnVector.h>), so TarnVector and the
// client vectors grow alike; only the exception differs.
#include <brasko/TarnVector.h>

#include <cstddef>
#include <cstring>
#include <new>

namespace clientkit {

using tarnstd::detail::GrownCapacity;  // max(needed, size x 1.25 truncated)
using tarnstd::detail::MaxElements;    // elements that fit PTRDIFF_MAX bytes
using tarnstd::detail::Overlaps;       // whether a range shares an element

// Bytes of storage for n elements; the library's out-of-memory number when
// they cannot exist.
template <class T, class Traits>
size_t StorageBytes(size_t n)
{
    if (n > MaxElements<T>())
        Traits::Throw(Traits::kOutOfMemory);
    return n * sizeof(T);
}

// A zero-filled block; a failed allocation is the library's out-of-memory
// number, never std::bad_alloc.
template <class Traits>
void* AllocateZeroed(size_t bytes)
{
    void* p = ::operator new(bytes, std::nothrow);
    if (!p)
        Traits::Throw(Traits::kOutOfMemory);
    std::memset(p, 0, bytes);
    return p;
}

}  // namespace clientkit

namespace clientkit {

// Copy-constructs n elements from `from` into the raw slots at `to`. When a
// copy throws, the elements built so far are destroyed and the exception
// propagates; the slots are raw again and the caller releases them.
template <class T>
void CopyConstructAll(T* to, const T* from, size_t n)
{
    size_t built = 0;
    try {
        for (; built < n; ++built)
            new (to + built) T(from[built]);
    } catch (...) {
        while (built != 0)
            to[--built].~T();
        throw;
    }
}

}  // namespace clientkit
