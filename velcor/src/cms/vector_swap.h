#pragma once
// Exchanges the storage of two foundation vectors without copying an
// element. Internal; never installed.
//
// The foundation's vectors have no swap of their own, and adding one would
// add an export to every library that instantiates them. Their storage is
// size, capacity and data; each keeps its own iterator, which reads its
// vector afresh on every call. Elements keep their addresses: they move
// with the block that holds them.
#include <brasko/TarnVector.h>

#include <utility>

namespace VelcorLib {
namespace cms {

template <class T>
struct VectorStorage : tarnstd::TarnVector<T>
{
    static void Swap(tarnstd::TarnVector<T>& a, tarnstd::TarnVector<T>& b) noexcept
    {
        std::swap(a.*(&VectorStorage::m_nSize), b.*(&VectorStorage::m_nSize));
        std::swap(a.*(&VectorStorage::m_nCapacity), b.*(&VectorStorage::m_nCapacity));
        std::swap(a.*(&VectorStorage::m_pData), b.*(&VectorStorage::m_pData));
    }
    static void Grow(tarnstd::TarnVector<T>& v) noexcept { ++(v.*(&VectorStorage::m_nSize)); }
};

template <class T>
void SwapStorage(tarnstd::TarnVector<T>& a, tarnstd::TarnVector<T>& b) noexcept
{
    VectorStorage<T>::Swap(a, b);
}

// Appends an element that `construct(slot)` builds with placement new in
// the vector's next raw slot, in place of Add's copy of a finished one.
// The slot is made by the vector's own growth rule first; when
// `construct` throws, the vector keeps its elements and size (the slot
// may hold leftovers, as a destroyed element's slot does).
template <class T, class Construct>
void ConstructAtEnd(tarnstd::TarnVector<T>& v, Construct construct)
{
    v.Reserve(v.GetSize() + 1);
    construct(v.GetData() + v.GetSize());
    VectorStorage<T>::Grow(v);
}

}  // namespace cms
}  // namespace VelcorLib
