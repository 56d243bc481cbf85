#pragma once

#include <brasko/StdLibException.h>
#include <brasko/TarnIterator.h>
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <brasko/brasko_export.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace tarnstd {

namespace detail {

// Storage beyond PTRDIFF_MAX bytes could not be indexed by pointer
// differences; such requests are "Out of memory." without asking the heap.
template <class T>
constexpr size_t MaxElements()
{
    return static_cast<size_t>(PTRDIFF_MAX) / sizeof(T);
}

// Growth rule: max(needed, size × 1.25 truncated). size is at most
// MaxElements, so the product fits a size_t.
inline size_t GrownCapacity(size_t size, size_t needed, size_t maxElements)
{
    size_t grown = static_cast<size_t>(static_cast<double>(size) * 1.25);
    if (grown > maxElements)
        grown = maxElements;
    return needed > grown ? needed : grown;
}

[[noreturn]] inline void ThrowOutOfBounds()
{
    StdLibException::Throw(StdLibException::kErrOutOfBounds, nullptr);
}

[[noreturn]] inline void ThrowOutOfMemory()
{
    StdLibException::Throw(StdLibException::kErrOutOfMemory, nullptr);
}

// Bytes of storage for n elements; 101 when they cannot exist.
template <class T>
size_t StorageBytes(size_t n)
{
    if (n > MaxElements<T>())
        ThrowOutOfMemory();
    return n * sizeof(T);
}

// Whether [p, p + n) and [base, base + count) share an element.
template <class T>
bool Overlaps(const T* p, size_t n, const T* base, size_t count)
{
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto b = reinterpret_cast<std::uintptr_t>(base);
    return base != nullptr && a < b + count * sizeof(T) && b < a + n * sizeof(T);
}

}  // namespace detail

// Growable array of copyable elements with one owned iterator. Elements are
// copy-constructed into zero-filled raw slots, moved by assignment and ended
// by an explicit destructor call; size counts only fully constructed
// elements, also when an element's copy throws part-way (the exception
// propagates unchanged). Growth gives max(needed, size × 1.25) slots.
//
// Layout shared with every library that uses the template: vtable pointer,
// size, capacity, data, iterator. Other libraries instantiate it for their
// own element types; libbrasko exports the instances declared at the end.
//
// Throws StdLibException 100 for a bad index or an empty vector asked for
// an element (nothing changes), 101 when storage or the iterator cannot be
// allocated or a size computation would overflow (nothing changes).
template <class T>
class TarnVector
{
public:
    TarnVector() : m_nSize(0), m_nCapacity(0), m_pData(nullptr), m_pIterator(nullptr) {}
    explicit TarnVector(size_t capacity);
    TarnVector(const T* items, size_t n);
    TarnVector(const TarnVector& other);  // no iterator is copied
    virtual ~TarnVector();
    // Never shrinks the storage; deletes the owned iterator.
    TarnVector& operator=(const TarnVector& other);

    size_t GetSize() const { return m_nSize; }
    int IsEmpty() const { return m_nSize == 0 ? 1 : 0; }
    size_t GetUpperBound() const;
    // Valid until the next growth or assignment; null before any storage.
    T* GetData() { return m_pData; }
    const T* GetData() const { return m_pData; }
    T* Begin() { return m_pData; }
    const T* Begin() const { return m_pData; }
    T* End() { return m_pData ? m_pData + m_nSize : m_pData; }
    const T* End() const { return m_pData ? m_pData + m_nSize : m_pData; }
    T& GetAt(size_t index);
    const T& GetAt(size_t index) const;
    T& operator[](size_t index);
    const T& operator[](size_t index) const;
    T& Front();
    const T& Front() const;
    T& Back();
    const T& Back() const;

    // item may be an element of this vector.
    void Add(const T& item);
    void push_back(const T& item);
    void SetAt(const T& item, size_t index);
    // index == size appends; item may be an element of this vector.
    void InsertAt(const T& item, size_t index);
    void RemoveAt(size_t index);
    void RemoveAll();  // keeps storage and iterator
    void Reserve(size_t n);
    // Deletes the previous iterator and returns a new one at the first
    // element; the vector owns it.
    TarnIterator<T>* GetIterator();

protected:
    virtual void DestructAll();  // size is left to the caller
    virtual void EnsureExtraCapacity(size_t extra);
    void* Allocate(size_t bytes);  // zero-filled; throws 101
    void Deallocate(void* storage);

    size_t m_nSize;
    size_t m_nCapacity;
    T* m_pData;                          // owned
    TarnVectorIterator<T>* m_pIterator;  // owned
};

template <class T>
TarnVector<T>::TarnVector(size_t capacity) : TarnVector()
{
    m_pData = static_cast<T*>(Allocate(detail::StorageBytes<T>(capacity)));
    m_nCapacity = capacity;
}

template <class T>
TarnVector<T>::TarnVector(const T* items, size_t n) : TarnVector(n)
{
    for (size_t i = 0; i < n; ++i) {
        new (m_pData + i) T(items[i]);
        m_nSize = i + 1;
    }
}

template <class T>
TarnVector<T>::TarnVector(const TarnVector& other) : TarnVector(other.m_nCapacity)
{
    for (size_t i = 0; i < other.m_nSize; ++i) {
        new (m_pData + i) T(other.m_pData[i]);
        m_nSize = i + 1;
    }
}

template <class T>
TarnVector<T>::~TarnVector()
{
    delete m_pIterator;
    m_pIterator = nullptr;
    TarnVector::DestructAll();
    m_nSize = 0;
    Deallocate(m_pData);
    m_pData = nullptr;
}

template <class T>
TarnVector<T>& TarnVector<T>::operator=(const TarnVector& other)
{
    if (this == &other)
        return *this;
    T* fresh = nullptr;
    if (m_nCapacity < other.m_nSize)
        fresh = static_cast<T*>(Allocate(detail::StorageBytes<T>(other.m_nCapacity)));
    DestructAll();
    m_nSize = 0;
    delete m_pIterator;
    m_pIterator = nullptr;
    if (fresh) {
        Deallocate(m_pData);
        m_pData = fresh;
        m_nCapacity = other.m_nCapacity;
    }
    for (size_t i = 0; i < other.m_nSize; ++i) {
        new (m_pData + i) T(other.m_pData[i]);
        m_nSize = i + 1;
    }
    return *this;
}

template <class T>
size_t TarnVector<T>::GetUpperBound() const
{
    if (m_nSize == 0)
        detail::ThrowOutOfBounds();
    return m_nSize - 1;
}

template <class T>
T& TarnVector<T>::GetAt(size_t index)
{
    if (index >= m_nSize)
        detail::ThrowOutOfBounds();
    return m_pData[index];
}

template <class T>
const T& TarnVector<T>::GetAt(size_t index) const
{
    if (index >= m_nSize)
        detail::ThrowOutOfBounds();
    return m_pData[index];
}

template <class T>
T& TarnVector<T>::operator[](size_t index)
{
    return GetAt(index);
}

template <class T>
const T& TarnVector<T>::operator[](size_t index) const
{
    return GetAt(index);
}

template <class T>
T& TarnVector<T>::Front()
{
    return GetAt(0);
}

template <class T>
const T& TarnVector<T>::Front() const
{
    return GetAt(0);
}

template <class T>
T& TarnVector<T>::Back()
{
    if (m_nSize == 0)
        detail::ThrowOutOfBounds();
    return m_pData[m_nSize - 1];
}

template <class T>
const T& TarnVector<T>::Back() const
{
    if (m_nSize == 0)
        detail::ThrowOutOfBounds();
    return m_pData[m_nSize - 1];
}

template <class T>
void TarnVector<T>::Add(const T& item)
{
    if (m_nSize == m_nCapacity && detail::Overlaps(&item, 1, m_pData, m_nCapacity)) {
        // Growth releases the storage item lives in: copy it out first.
        const T value(item);
        Add(value);
        return;
    }
    EnsureExtraCapacity(1);
    new (m_pData + m_nSize) T(item);
    ++m_nSize;
}

template <class T>
void TarnVector<T>::push_back(const T& item)
{
    Add(item);
}

template <class T>
void TarnVector<T>::SetAt(const T& item, size_t index)
{
    if (index >= m_nSize)
        detail::ThrowOutOfBounds();
    m_pData[index] = item;
}

template <class T>
void TarnVector<T>::InsertAt(const T& item, size_t index)
{
    if (index > m_nSize)
        detail::ThrowOutOfBounds();
    if (index == m_nSize) {
        Add(item);
        return;
    }
    const T value(item);  // the shift below may overwrite item, or growth free it
    EnsureExtraCapacity(1);
    new (m_pData + m_nSize) T(m_pData[m_nSize - 1]);
    ++m_nSize;
    for (size_t k = m_nSize - 2; k > index; --k)
        m_pData[k] = m_pData[k - 1];
    m_pData[index] = value;
}

template <class T>
void TarnVector<T>::RemoveAt(size_t index)
{
    if (index >= m_nSize)
        detail::ThrowOutOfBounds();
    for (size_t k = index; k + 1 < m_nSize; ++k)
        m_pData[k] = m_pData[k + 1];
    --m_nSize;
    m_pData[m_nSize].~T();
}

template <class T>
void TarnVector<T>::RemoveAll()
{
    DestructAll();
    m_nSize = 0;
}

template <class T>
void TarnVector<T>::Reserve(size_t n)
{
    if (m_nCapacity < n)
        EnsureExtraCapacity(n - m_nSize);
}

template <class T>
TarnIterator<T>* TarnVector<T>::GetIterator()
{
    delete m_pIterator;
    m_pIterator = new (std::nothrow) TarnVectorIterator<T>(this);
    if (!m_pIterator)
        detail::ThrowOutOfMemory();
    return m_pIterator;
}

template <class T>
void TarnVector<T>::DestructAll()
{
    if constexpr (!std::is_trivially_destructible_v<T>) {
        for (size_t i = 0; i < m_nSize; ++i)
            m_pData[i].~T();
    }
}

template <class T>
void TarnVector<T>::EnsureExtraCapacity(size_t extra)
{
    if (extra > detail::MaxElements<T>() - m_nSize)
        detail::ThrowOutOfMemory();
    const size_t needed = m_nSize + extra;
    if (m_nCapacity >= needed)
        return;
    const size_t capacity = detail::GrownCapacity(m_nSize, needed, detail::MaxElements<T>());
    T* fresh = static_cast<T*>(Allocate(detail::StorageBytes<T>(capacity)));
    size_t built = 0;
    try {
        for (; built < m_nSize; ++built)
            new (fresh + built) T(m_pData[built]);
    } catch (...) {
        // The vector keeps its old storage, size and capacity.
        while (built != 0)
            fresh[--built].~T();
        Deallocate(fresh);
        throw;
    }
    DestructAll();
    Deallocate(m_pData);
    m_pData = fresh;
    m_nCapacity = capacity;
}

template <class T>
void* TarnVector<T>::Allocate(size_t bytes)
{
    void* storage = ::operator new(bytes, std::nothrow);
    if (!storage)
        detail::ThrowOutOfMemory();
    std::memset(storage, 0, bytes);
    return storage;
}

template <class T>
void TarnVector<T>::Deallocate(void* storage)
{
    ::operator delete(storage);
}

// The instances libbrasko exports. Other libraries use these and export
// only instances of their own element types.
extern template class BRASKO_API TarnVector<char>;
extern template class BRASKO_API TarnVector<unsigned char>;
extern template class BRASKO_API TarnVector<int>;
extern template class BRASKO_API TarnVector<unsigned int>;
extern template class BRASKO_API TarnVector<long>;
extern template class BRASKO_API TarnVector<TarnString>;
extern template class BRASKO_API TarnVector<TarnStringW>;

}  // namespace tarnstd
