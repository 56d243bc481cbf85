#pragma once

#include <brasko/StdLibException.h>

#include <cstddef>

namespace tarnstd {

template <class T>
class TarnVector;

// The forward iterator a TarnVector hands out. Neither class is exported:
// only TarnVector<T>::GetIterator creates one, the vector owns it and the
// next GetIterator call, an assignment to the vector or its destruction
// deletes it. Callers never delete an iterator.
template <class T>
class TarnIterator
{
public:
    virtual ~TarnIterator() {}
    virtual int HasNext() = 0;
    // The element at the current index, then index + 1. Past the end:
    // throws StdLibException 100 (the index advances all the same).
    virtual T* Next() = 0;
    virtual void Reset() = 0;
};

// Reads the vector's size and storage afresh on every call, so it sees
// elements added or removed after its creation.
template <class T>
class TarnVectorIterator : public TarnIterator<T>
{
public:
    explicit TarnVectorIterator(TarnVector<T>* vector) : m_nIndex(0), m_pVector(vector) {}

    int HasNext() override { return m_nIndex < m_pVector->GetSize() ? 1 : 0; }

    T* Next() override
    {
        const size_t index = m_nIndex++;
        if (index >= m_pVector->GetSize())
            StdLibException::Throw(StdLibException::kErrOutOfBounds, nullptr);
        return m_pVector->GetData() + index;
    }

    void Reset() override { m_nIndex = 0; }

private:
    size_t m_nIndex;           // position of the element Next returns
    TarnVector<T>* m_pVector;  // borrowed: the vector owns this iterator
};

}  // namespace tarnstd
