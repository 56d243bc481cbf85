#pragma once

#include <brasko/TarnVector.h>
#include <brasko/brasko_export.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace tarnstd {

namespace detail {

// memmove that accepts an empty range at a null pointer.
template <class T>
void MoveUnits(T* to, const T* from, size_t n)
{
    if (n != 0)
        std::memmove(to, from, n * sizeof(T));
}

}  // namespace detail

// A TarnVector of plain scalar elements that moves them as whole blocks and
// adds comparison and bulk operations. TarnArray<unsigned char> is the byte
// array of the libraries' interfaces (DER, digests, nonces, ...).
//
// Sources may lie inside the array's own storage (Append of the array to
// itself included): they are read before the storage is replaced.
// Throws StdLibException 101 when storage cannot be had or a size
// computation would overflow; the array is then unchanged.
template <class T>
class TarnArray : public TarnVector<T>
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "TarnArray moves its elements as bytes");

public:
    TarnArray() {}
    explicit TarnArray(size_t capacity);
    TarnArray(const T* items, size_t n);
    TarnArray(const TarnArray& other);  // no iterator is copied
    ~TarnArray() override;
    TarnArray& operator=(const TarnArray& other);

    // Same size and equal elements; capacity plays no part.
    bool operator==(const TarnArray& other) const;
    bool operator!=(const TarnArray& other) const;

    // Return the new size. n == 0 changes nothing.
    size_t Append(const T* items, size_t n);
    size_t Append(const TarnArray& other);
    // Never shrinks the storage; slots past n keep their old values.
    void Assign(const T* items, size_t n);
    // Slots between the old and the new size are not written: zero where
    // the storage is fresh, else what they held before.
    void SetSize(size_t n);
    // Inserts [first, last) before where (between Begin() and End()). When
    // the range does not fit, the new storage is exactly size + count.
    void Insert(T* where, const T* first, const T* last);

protected:
    void DestructAll() override;  // scalars: nothing to destroy
    void EnsureExtraCapacity(size_t extra) override;
};

template <class T>
TarnArray<T>::TarnArray(size_t capacity) : TarnVector<T>(capacity)
{}

template <class T>
TarnArray<T>::TarnArray(const T* items, size_t n) : TarnVector<T>(n)
{
    detail::MoveUnits(this->m_pData, items, n);
    this->m_nSize = n;
}

template <class T>
TarnArray<T>::TarnArray(const TarnArray& other) : TarnVector<T>(other.m_nCapacity)
{
    detail::MoveUnits(this->m_pData, other.m_pData, other.m_nSize);
    this->m_nSize = other.m_nSize;
}

template <class T>
TarnArray<T>::~TarnArray()
{}

template <class T>
TarnArray<T>& TarnArray<T>::operator=(const TarnArray& other)
{
    if (this == &other)
        return *this;
    T* fresh = nullptr;
    if (this->m_nCapacity < other.m_nSize)
        fresh = static_cast<T*>(this->Allocate(detail::StorageBytes<T>(other.m_nCapacity)));
    delete this->m_pIterator;
    this->m_pIterator = nullptr;
    if (fresh) {
        this->Deallocate(this->m_pData);
        this->m_pData = fresh;
        this->m_nCapacity = other.m_nCapacity;
    }
    detail::MoveUnits(this->m_pData, other.m_pData, other.m_nSize);
    this->m_nSize = other.m_nSize;
    return *this;
}

template <class T>
bool TarnArray<T>::operator==(const TarnArray& other) const
{
    if (this == &other)
        return true;
    if (this->m_nSize != other.m_nSize)
        return false;
    return std::equal(this->m_pData, this->m_pData + this->m_nSize, other.m_pData);
}

template <class T>
bool TarnArray<T>::operator!=(const TarnArray& other) const
{
    return !(*this == other);
}

template <class T>
size_t TarnArray<T>::Append(const T* items, size_t n)
{
    if (n == 0)
        return this->m_nSize;
    if (n > detail::MaxElements<T>() - this->m_nSize)
        detail::ThrowOutOfMemory();
    if (this->m_nCapacity - this->m_nSize < n &&
        detail::Overlaps(items, n, this->m_pData, this->m_nCapacity)) {
        // Growth releases the storage the items lie in: take them first.
        const TarnArray taken(items, n);
        return Append(taken.m_pData, n);
    }
    this->EnsureExtraCapacity(n);
    detail::MoveUnits(this->m_pData + this->m_nSize, items, n);
    this->m_nSize += n;
    return this->m_nSize;
}

template <class T>
size_t TarnArray<T>::Append(const TarnArray& other)
{
    return Append(other.m_pData, other.m_nSize);
}

template <class T>
void TarnArray<T>::Assign(const T* items, size_t n)
{
    if (this->m_nCapacity < n)
        this->EnsureExtraCapacity(n - this->m_nSize);
    detail::MoveUnits(this->m_pData, items, n);
    this->m_nSize = n;
}

template <class T>
void TarnArray<T>::SetSize(size_t n)
{
    if (this->m_nSize < n)
        this->EnsureExtraCapacity(n - this->m_nSize);
    this->m_nSize = n;
}

template <class T>
void TarnArray<T>::Insert(T* where, const T* first, const T* last)
{
    const size_t count = static_cast<size_t>(last - first);
    if (count == 0)
        return;
    const size_t size = this->m_nSize;
    if (count > detail::MaxElements<T>() - size)
        detail::ThrowOutOfMemory();
    const size_t at = static_cast<size_t>(where - this->m_pData);
    if (this->m_nCapacity >= size + count) {
        T* data = this->m_pData;
        detail::MoveUnits(data + size, first, count);
        std::rotate(data + at, data + size, data + size + count);
    } else {
        T* fresh = static_cast<T*>(this->Allocate(detail::StorageBytes<T>(size + count)));
        detail::MoveUnits(fresh, this->m_pData, at);
        detail::MoveUnits(fresh + at, first, count);  // first may lie in the old storage
        detail::MoveUnits(fresh + at + count, this->m_pData + at, size - at);
        this->Deallocate(this->m_pData);
        this->m_pData = fresh;
        this->m_nCapacity = size + count;
    }
    this->m_nSize = size + count;
}

template <class T>
void TarnArray<T>::DestructAll()
{}

template <class T>
void TarnArray<T>::EnsureExtraCapacity(size_t extra)
{
    const size_t size = this->m_nSize;
    if (extra > detail::MaxElements<T>() - size)
        detail::ThrowOutOfMemory();
    if (this->m_nCapacity >= size + extra)
        return;
    const size_t capacity = detail::GrownCapacity(size, size + extra, detail::MaxElements<T>());
    T* fresh = static_cast<T*>(this->Allocate(detail::StorageBytes<T>(capacity)));
    detail::MoveUnits(fresh, this->m_pData, size);
    this->Deallocate(this->m_pData);
    this->m_pData = fresh;
    this->m_nCapacity = capacity;
}

extern template class BRASKO_API TarnArray<char>;
extern template class BRASKO_API TarnArray<unsigned char>;
extern template class BRASKO_API TarnArray<int>;
extern template class BRASKO_API TarnArray<unsigned int>;
extern template class BRASKO_API TarnArray<long>;

}  // namespace tarnstd
