// Body of the client libraries' growable vector and its iterator (mirvan's
// TspVector, TspIterator and TspVectorIterator; dostel's OcspVector,
// OcspIterator and OcspVectorIterator). Include inside the library's
// namespace, after the classes' headers, with
//   KIT_VECTOR           the vector class template
//   KIT_ITERATOR         the abstract iterator class template
//   KIT_VECTOR_ITERATOR  the vector's iterator class template
//   KIT_TRAITS           the library's traits (Throw, kOutOfBounds,
//                        kOutOfMemory)
// then instantiate the exported element types explicitly.
//
// Elements live in zero-filled raw storage: they are placement-constructed
// by copy, moved by assignment and ended by an explicit destructor call,
// never moved as bytes (some have a vtable).
#if !defined(KIT_VECTOR) || !defined(KIT_ITERATOR) || !defined(KIT_VECTOR_ITERATOR) ||             \
    !defined(KIT_TRAITS)
#error "define KIT_VECTOR, KIT_ITERATOR, KIT_VECTOR_ITERATOR and KIT_TRAITS first"
#endif

template <class T>
KIT_ITERATOR<T>::~KIT_ITERATOR()
{}

template <class T>
KIT_VECTOR_ITERATOR<T>::KIT_VECTOR_ITERATOR(KIT_VECTOR<T>* vector) : m_nIndex(0), m_pVector(vector)
{}

template <class T>
KIT_VECTOR_ITERATOR<T>::~KIT_VECTOR_ITERATOR()
{}

template <class T>
int KIT_VECTOR_ITERATOR<T>::HasNext()
{
    return m_nIndex < m_pVector->GetSize() ? 1 : 0;
}

template <class T>
T* KIT_VECTOR_ITERATOR<T>::Next()
{
    const size_t index = m_nIndex++;
    if (index >= m_pVector->GetSize())
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfBounds);
    return m_pVector->GetData() + index;
}

template <class T>
void KIT_VECTOR_ITERATOR<T>::Reset()
{
    m_nIndex = 0;
}

template <class T>
KIT_VECTOR<T>::KIT_VECTOR() : m_nCount(0), m_nCapacity(0), m_pItems(nullptr), m_pIterator(nullptr)
{}

template <class T>
KIT_VECTOR<T>::KIT_VECTOR(size_t capacity) : KIT_VECTOR()
{
    if (capacity == 0)
        return;
    m_pItems = static_cast<T*>(Allocate(clientkit::StorageBytes<T, KIT_TRAITS>(capacity)));
    m_nCapacity = capacity;
}

// The delegated constructor has completed, so when a copy throws the
// destructor runs and releases the block (the count is still 0).
template <class T>
KIT_VECTOR<T>::KIT_VECTOR(const KIT_VECTOR& other) : KIT_VECTOR(other.m_nCapacity)
{
    clientkit::CopyConstructAll(m_pItems, other.m_pItems, other.m_nCount);
    m_nCount = other.m_nCount;
}

template <class T>
KIT_VECTOR<T>::~KIT_VECTOR()
{
    delete m_pIterator;
    m_pIterator = nullptr;
    DestructAll();
    m_nCount = 0;
    Deallocate(m_pItems);
    m_pItems = nullptr;
}

template <class T>
KIT_VECTOR<T>& KIT_VECTOR<T>::operator=(const KIT_VECTOR& other)
{
    if (this == &other)
        return *this;
    const size_t capacity = m_nCapacity < other.m_nCount ? other.m_nCapacity : m_nCapacity;
    T* fresh = capacity
                   ? static_cast<T*>(Allocate(clientkit::StorageBytes<T, KIT_TRAITS>(capacity)))
                   : nullptr;
    try {
        clientkit::CopyConstructAll(fresh, other.m_pItems, other.m_nCount);
    } catch (...) {
        Deallocate(fresh);
        throw;
    }
    DestructAll();
    Deallocate(m_pItems);
    m_pItems = fresh;
    m_nCapacity = capacity;
    m_nCount = other.m_nCount;
    delete m_pIterator;
    m_pIterator = nullptr;
    return *this;
}

template <class T>
void KIT_VECTOR<T>::Add(const T& value)
{
    if (m_nCount == m_nCapacity && clientkit::Overlaps(&value, 1, m_pItems, m_nCount)) {
        // Growth releases the storage value lives in: copy it out first.
        const T copy(value);
        Add(copy);
        return;
    }
    EnsureExtraCapacity(1);
    new (m_pItems + m_nCount) T(value);
    ++m_nCount;
}

template <class T>
void KIT_VECTOR<T>::InsertAt(const T& value, size_t index)
{
    if (index > m_nCount)
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfBounds);
    if (index == m_nCount) {
        Add(value);
        return;
    }
    if (clientkit::Overlaps(&value, 1, m_pItems, m_nCount)) {
        // The shift below overwrites value, or growth releases it.
        const T copy(value);
        InsertAt(copy, index);
        return;
    }
    EnsureExtraCapacity(1);
    new (m_pItems + m_nCount) T(m_pItems[m_nCount - 1]);
    ++m_nCount;  // counted at once, so a throwing assignment below leaks nothing
    for (size_t k = m_nCount - 2; k > index; --k)
        m_pItems[k] = m_pItems[k - 1];
    m_pItems[index] = value;
}

template <class T>
void KIT_VECTOR<T>::SetAt(const T& value, size_t index)
{
    if (index >= m_nCount)
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfBounds);
    m_pItems[index] = value;
}

template <class T>
T& KIT_VECTOR<T>::GetAt(size_t index)
{
    if (index >= m_nCount)
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfBounds);
    return m_pItems[index];
}

template <class T>
const T& KIT_VECTOR<T>::GetAt(size_t index) const
{
    if (index >= m_nCount)
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfBounds);
    return m_pItems[index];
}

template <class T>
void KIT_VECTOR<T>::RemoveAt(size_t index)
{
    if (index >= m_nCount)
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfBounds);
    for (size_t k = index; k + 1 < m_nCount; ++k)
        m_pItems[k] = m_pItems[k + 1];
    --m_nCount;
    m_pItems[m_nCount].~T();
}

template <class T>
void KIT_VECTOR<T>::RemoveAll()
{
    DestructAll();
    m_nCount = 0;
}

template <class T>
int KIT_VECTOR<T>::Find(const T& value) const
{
    size_t index = 0;
    return Find(value, index, 0);
}

template <class T>
int KIT_VECTOR<T>::Find(const T& value, size_t& index, size_t start) const
{
    index = 0;
    for (size_t i = start; i < m_nCount; ++i) {
        // The element types' operator== is a non-const member; the elements
        // themselves are not const objects, only this view of them is.
        if (const_cast<T&>(m_pItems[i]) == value) {
            index = i;
            return 1;
        }
    }
    return 0;
}

template <class T>
void KIT_VECTOR<T>::SetSize(size_t n)
{
    if (m_nCapacity < n)
        EnsureExtraCapacity(n - m_nCount);
}

template <class T>
size_t KIT_VECTOR<T>::GetSize() const
{
    return m_nCount;
}

template <class T>
T* KIT_VECTOR<T>::GetData()
{
    return m_pItems;
}

template <class T>
const T* KIT_VECTOR<T>::GetData() const
{
    return m_pItems;
}

template <class T>
int KIT_VECTOR<T>::IsEmpty() const
{
    return m_nCount == 0 ? 1 : 0;
}

template <class T>
size_t KIT_VECTOR<T>::GetUpperBound() const
{
    if (m_nCount == 0)
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfBounds);
    return m_nCount - 1;
}

template <class T>
KIT_ITERATOR<T>* KIT_VECTOR<T>::GetIterator()
{
    auto* fresh = new (std::nothrow) KIT_VECTOR_ITERATOR<T>(this);
    if (!fresh)
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfMemory);
    delete m_pIterator;
    m_pIterator = fresh;
    return fresh;
}

template <class T>
void* KIT_VECTOR<T>::Allocate(size_t bytes)
{
    return clientkit::AllocateZeroed<KIT_TRAITS>(bytes);
}

template <class T>
void KIT_VECTOR<T>::Deallocate(void* p)
{
    ::operator delete(p);
}

template <class T>
void KIT_VECTOR<T>::DestructAll()
{
    for (size_t i = 0; i < m_nCount; ++i)
        m_pItems[i].~T();
}

template <class T>
void KIT_VECTOR<T>::EnsureExtraCapacity(size_t extra)
{
    if (extra > clientkit::MaxElements<T>() - m_nCount)
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfMemory);
    const size_t needed = m_nCount + extra;
    if (m_nCapacity >= needed)
        return;
    const size_t capacity = clientkit::GrownCapacity(m_nCount, needed, clientkit::MaxElements<T>());
    T* fresh = static_cast<T*>(Allocate(clientkit::StorageBytes<T, KIT_TRAITS>(capacity)));
    try {
        clientkit::CopyConstructAll(fresh, m_pItems, m_nCount);
    } catch (...) {
        Deallocate(fresh);  // the vector keeps its storage, count and capacity
        throw;
    }
    DestructAll();
    Deallocate(m_pItems);
    m_pItems = fresh;
    m_nCapacity = capacity;
}

#undef KIT_VECTOR
#undef KIT_ITERATOR
#undef KIT_VECTOR_ITERATOR
#undef KIT_TRAITS
