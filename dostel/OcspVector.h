#pragma once

#include <dostel/OcspIterator.h>
#include <dostel/StlString.h>
#include <dostel/StlStringW.h>
#include <dostel/dostel_export.h>

#include <cstddef>

namespace DostelLib {

// libdostel's growable vector of StlString, StlStringW and OcspCertificate
// elements, with one owned iterator. Elements [0, count) are constructed by
// copy; the rest of the storage is zero-filled raw memory. Growth gives
// max(needed, count x 1.25) slots: 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 15, ...
//
// Layout shared with velcor: the vtable pointer (the destructor is the only
// virtual operation), count, capacity, items, iterator. An all-zero object
// behind the vtable pointer is the empty vector.
//
// Guarantees: the copy constructor, assignment and growth build the new
// block completely before anything of the old one is released; a failure
// (OcspException 104, or whatever an element's copy throws) leaves the
// vector as it was. InsertAt and RemoveAt move elements by assignment: a
// throwing assignment leaves every element alive and counted, in an order
// between the old and the new one.
//
// Throws OcspException 103 for a bad index and 104 when storage or the
// iterator cannot be had.
template <class T>
class OcspVector
{
public:
    OcspVector();
    explicit OcspVector(size_t capacity);
    OcspVector(const OcspVector& other);  // the other's capacity, no iterator
    virtual ~OcspVector();
    // Deletes the owned iterator; self-assignment does nothing.
    OcspVector& operator=(const OcspVector& other);

    // `value` may be an element of this vector.
    void Add(const T& value);
    void InsertAt(const T& value, size_t index);  // index == count appends
    void SetAt(const T& value, size_t index);
    T& GetAt(size_t index);
    const T& GetAt(size_t index) const;
    void RemoveAt(size_t index);
    void RemoveAll();  // keeps storage, capacity and iterator
    // By T::operator==. The second form sets index to 0, then searches from
    // start and sets it to the position found.
    int Find(const T& value) const;
    int Find(const T& value, size_t& index, size_t start) const;
    // Capacity only: at least n slots afterwards; the count stays.
    void SetSize(size_t n);
    size_t GetSize() const;
    T* GetData();
    const T* GetData() const;
    int IsEmpty() const;
    size_t GetUpperBound() const;  // count - 1; 103 when empty
    // Deletes the iterator handed out before and returns a new one at the
    // first element.
    OcspIterator<T>* GetIterator();

private:
    void* Allocate(size_t bytes);  // zero-filled; 104 on failure
    void Deallocate(void* p);
    void DestructAll();  // the count is left to the caller
    void EnsureExtraCapacity(size_t extra);

    size_t m_nCount;
    size_t m_nCapacity;
    T* m_pItems;                         // owned
    OcspVectorIterator<T>* m_pIterator;  // owned
};

extern template class DOSTEL_API OcspIterator<StlString>;
extern template class DOSTEL_API OcspIterator<StlStringW>;
extern template class DOSTEL_API OcspVectorIterator<StlString>;
extern template class DOSTEL_API OcspVectorIterator<StlStringW>;
extern template class DOSTEL_API OcspVector<StlString>;
extern template class DOSTEL_API OcspVector<StlStringW>;

}  // namespace DostelLib
