#pragma once

#include <mirvan/mirvan_export.h>

#include <cstddef>

namespace MirvanLib {

template <class T>
class TspVector;

// The iterator a TspVector hands out. Only TspVector<T>::GetIterator makes
// one; the vector owns it, and its next GetIterator, its assignment and its
// destruction delete it. Callers never delete an iterator.
template <class T>
class TspIterator
{
public:
    virtual ~TspIterator();
    virtual int HasNext() = 0;
    // The element at the current index, then index + 1. Past the end it
    // throws TspException 103 (the index advances all the same).
    virtual T* Next() = 0;
    virtual void Reset() = 0;
};

// Reads the vector's count and storage afresh on every call, so it sees
// later changes.
template <class T>
class TspVectorIterator : public TspIterator<T>
{
public:
    explicit TspVectorIterator(TspVector<T>* vector);
    ~TspVectorIterator() override;
    int HasNext() override;
    T* Next() override;
    void Reset() override;

private:
    size_t m_nIndex;          // position of the element Next returns
    TspVector<T>* m_pVector;  // borrowed: the vector owns this iterator
};

}  // namespace MirvanLib
