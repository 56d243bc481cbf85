#pragma once

#include <dostel/dostel_export.h>

#include <cstddef>

namespace DostelLib {

template <class T>
class OcspVector;

// The iterator a OcspVector hands out. Only OcspVector<T>::GetIterator makes
// one; the vector owns it, and its next GetIterator, its assignment and its
// destruction delete it. Callers never delete an iterator.
template <class T>
class OcspIterator
{
public:
    virtual ~OcspIterator();
    virtual int HasNext() = 0;
    // The element at the current index, then index + 1. Past the end it
    // throws OcspException 103 (the index advances all the same).
    virtual T* Next() = 0;
    virtual void Reset() = 0;
};

// Reads the vector's count and storage afresh on every call, so it sees
// later changes.
template <class T>
class OcspVectorIterator : public OcspIterator<T>
{
public:
    explicit OcspVectorIterator(OcspVector<T>* vector);
    ~OcspVectorIterator() override;
    int HasNext() override;
    T* Next() override;
    void Reset() override;

private:
    size_t m_nIndex;           // position of the element Next returns
    OcspVector<T>* m_pVector;  // borrowed: the vector owns this iterator
};

}  // namespace DostelLib
