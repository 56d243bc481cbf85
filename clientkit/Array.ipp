// Body of the client libraries' exact-size byte array (mirvan's TspArray,
// dostel's OcspArray). Include inside the library's namespace, after the
// class's header, with
//   KIT_ARRAY   the class template name
//   KIT_TRAITS  the library's traits (Throw, kBadParameter, kOutOfBounds,
//               kOutOfMemory)
// then instantiate the exported element types explicitly.
//
// Elements are plain bytes (T trivially copyable); storage is raw memory
// from operator new, zero-filled.
#if !defined(KIT_ARRAY) || !defined(KIT_TRAITS)
#error "define KIT_ARRAY and KIT_TRAITS before including clientkit/Array.ipp"
#endif

template <class T>
KIT_ARRAY<T>::KIT_ARRAY() : m_nSize(0), m_pData(nullptr)
{
    static_assert(std::is_trivially_copyable_v<T>, "the array moves its elements as bytes");
}

template <class T>
KIT_ARRAY<T>::KIT_ARRAY(size_t n) : KIT_ARRAY()
{
    if (n == 0)
        return;
    m_pData = static_cast<T*>(Allocate(clientkit::StorageBytes<T, KIT_TRAITS>(n)));
    m_nSize = n;
}

template <class T>
KIT_ARRAY<T>::KIT_ARRAY(const T* src, size_t n) : KIT_ARRAY()
{
    if (n == 0)
        return;
    if (!src)
        KIT_TRAITS::Throw(KIT_TRAITS::kBadParameter);
    m_pData = static_cast<T*>(Allocate(clientkit::StorageBytes<T, KIT_TRAITS>(n)));
    std::memcpy(m_pData, src, n * sizeof(T));
    m_nSize = n;
}

template <class T>
KIT_ARRAY<T>::KIT_ARRAY(const KIT_ARRAY& other) : KIT_ARRAY(other.m_pData, other.m_nSize)
{}

template <class T>
KIT_ARRAY<T>::~KIT_ARRAY()
{
    Deallocate(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
}

template <class T>
KIT_ARRAY<T>& KIT_ARRAY<T>::operator=(const KIT_ARRAY& other)
{
    if (this == &other)
        return *this;
    if (m_nSize != other.m_nSize) {
        T* fresh =
            other.m_nSize
                ? static_cast<T*>(Allocate(clientkit::StorageBytes<T, KIT_TRAITS>(other.m_nSize)))
                : nullptr;
        Deallocate(m_pData);
        m_pData = fresh;
        m_nSize = other.m_nSize;
    }
    if (m_nSize != 0)
        std::memcpy(m_pData, other.m_pData, m_nSize * sizeof(T));
    return *this;
}

template <class T>
T& KIT_ARRAY<T>::operator[](size_t i)
{
    if (i >= m_nSize)
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfBounds);
    return m_pData[i];
}

template <class T>
const T& KIT_ARRAY<T>::operator[](size_t i) const
{
    if (i >= m_nSize)
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfBounds);
    return m_pData[i];
}

template <class T>
bool KIT_ARRAY<T>::operator==(const KIT_ARRAY& other) const
{
    if (this == &other)
        return true;
    if (m_nSize != other.m_nSize)
        return false;
    return m_nSize == 0 || std::memcmp(m_pData, other.m_pData, m_nSize * sizeof(T)) == 0;
}

template <class T>
bool KIT_ARRAY<T>::operator!=(const KIT_ARRAY& other) const
{
    return !(*this == other);
}

template <class T>
size_t KIT_ARRAY<T>::Copy(const KIT_ARRAY& src)
{
    const size_t n = m_nSize < src.m_nSize ? m_nSize : src.m_nSize;
    if (n != 0)
        std::memmove(m_pData, src.m_pData, n * sizeof(T));
    return n;
}

template <class T>
void KIT_ARRAY<T>::SetSize(size_t n)
{
    if (n == m_nSize)
        return;
    if (n < m_nSize)
        KIT_TRAITS::Throw(KIT_TRAITS::kBadParameter);
    T* fresh = static_cast<T*>(Allocate(clientkit::StorageBytes<T, KIT_TRAITS>(n)));
    if (m_nSize != 0)
        std::memcpy(fresh, m_pData, m_nSize * sizeof(T));
    Deallocate(m_pData);
    m_pData = fresh;
    m_nSize = n;
}

template <class T>
size_t KIT_ARRAY<T>::Append(const T* src, size_t n)
{
    if (n == 0)
        return 0;
    if (!src)
        KIT_TRAITS::Throw(KIT_TRAITS::kBadParameter);
    if (n > clientkit::MaxElements<T>() - m_nSize)
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfMemory);
    const size_t size = m_nSize + n;
    T* fresh = static_cast<T*>(Allocate(clientkit::StorageBytes<T, KIT_TRAITS>(size)));
    // Both copies read before anything is released, so src may lie in the
    // array's own storage.
    if (m_nSize != 0)
        std::memcpy(fresh, m_pData, m_nSize * sizeof(T));
    std::memcpy(fresh + m_nSize, src, n * sizeof(T));
    Deallocate(m_pData);
    m_pData = fresh;
    m_nSize = size;
    return size - 1;
}

template <class T>
size_t KIT_ARRAY<T>::Append(const KIT_ARRAY& other)
{
    return Append(other.m_pData, other.m_nSize);
}

template <class T>
void KIT_ARRAY<T>::RemoveAll()
{
    Deallocate(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
}

template <class T>
size_t KIT_ARRAY<T>::GetSize() const
{
    return m_nSize;
}

template <class T>
T* KIT_ARRAY<T>::GetData()
{
    return m_pData;
}

template <class T>
const T* KIT_ARRAY<T>::GetData() const
{
    return m_pData;
}

template <class T>
int KIT_ARRAY<T>::IsEmpty() const
{
    return m_nSize == 0 ? 1 : 0;
}

template <class T>
size_t KIT_ARRAY<T>::GetUpperBound() const
{
    if (m_nSize == 0)
        KIT_TRAITS::Throw(KIT_TRAITS::kOutOfBounds);
    return m_nSize - 1;
}

template <class T>
void* KIT_ARRAY<T>::Allocate(size_t bytes)
{
    return clientkit::AllocateZeroed<KIT_TRAITS>(bytes);
}

template <class T>
void KIT_ARRAY<T>::Deallocate(void* p)
{
    ::operator delete(p);
}

#undef KIT_ARRAY
#undef KIT_TRAITS
