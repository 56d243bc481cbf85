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
};

template <class T>
void SwapStorage(tarnstd::TarnVector<T>& a, tarnstd::TarnVector<T>& b) noexcept
{
    VectorStorage<T>::Swap(a, b);
}

}  // namespace cms
}  // namespace VelcorLib
