#pragma once

#include <dostel/dostel_export.h>

#include <cstddef>

namespace DostelLib {

// libdostel's byte array (only OcspArray<unsigned char> exists): DER
// encodings, digests, key identifiers, request and response bodies. It has
// no capacity: every change of size reallocates to exactly the new size,
// new storage is always obtained before the old is released, so sources
// may lie in the array itself.
//
// Layout shared with velcor, which reads size and data in place: the vtable
// pointer (the destructor is the only virtual operation), size, data.
//
// Throws OcspException 102 when the array would shrink (SetSize) or a null
// source is given with a count, 103 for a bad index or the upper bound of
// an empty array, 104 when storage cannot be had; the array is then
// unchanged.
template <class T>
class OcspArray
{
public:
    OcspArray();
    explicit OcspArray(size_t n);       // n zero bytes
    OcspArray(const T* src, size_t n);  // null src with n > 0: 102
    OcspArray(const OcspArray& other);
    virtual ~OcspArray();
    OcspArray& operator=(const OcspArray& other);

    T& operator[](size_t i);
    const T& operator[](size_t i) const;
    // The same object, or equal sizes with equal bytes; sizes that differ
    // are unequal whatever the bytes.
    bool operator==(const OcspArray& other) const;
    bool operator!=(const OcspArray& other) const;

    // Copies min(size, src size) bytes over the start; the size stays.
    // Returns the number copied.
    size_t Copy(const OcspArray& src);
    // Grows to exactly n bytes, zero-filled; n == size does nothing, n below
    // the size throws 102.
    void SetSize(size_t n);
    // Returns the new upper bound (new size - 1); n == 0 returns 0 and
    // changes nothing. Appending the array to itself appends a copy.
    size_t Append(const T* src, size_t n);
    size_t Append(const OcspArray& other);
    void RemoveAll();  // releases the storage

    size_t GetSize() const;
    T* GetData();
    const T* GetData() const;
    int IsEmpty() const;
    size_t GetUpperBound() const;  // size - 1; 103 when empty

private:
    void* Allocate(size_t bytes);  // zero-filled; 104 on failure
    void Deallocate(void* p);

    size_t m_nSize;
    T* m_pData;  // owned; exactly m_nSize elements, null when empty
};

extern template class DOSTEL_API OcspArray<unsigned char>;

}  // namespace DostelLib
