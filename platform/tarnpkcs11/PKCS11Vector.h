#pragma once
// The small containers of the wrapper: an ordered list that does not own
// its elements' pointees, an owned array of attribute bytes, and an
// attribute read from a token object.

#include <cstddef>
#include <vector>

#include <tarnpkcs11/PKCS11Exception.h>

namespace TarnPKCS11Lib {

// An ordered list of values (slot and object pointers in practice). The
// list never deletes what its elements point to: slots belong to their
// module, objects to whoever frees them with Slot::FreeObjectList.
template <class T>
class PKCS11Vector
{
public:
    PKCS11Vector() = default;
    PKCS11Vector(const PKCS11Vector&) = default;
    PKCS11Vector& operator=(const PKCS11Vector&) = default;
    ~PKCS11Vector() = default;

    int GetCount() const { return static_cast<int>(m_items.size()); }
    // Shortens the list to `count` elements (0 empties it) without touching
    // what the dropped elements point to; a count that is negative or
    // larger than the list throws PKCS11Exception with CKR_ARGUMENTS_BAD.
    void SetCount(int count)
    {
        if (count < 0 || count > GetCount())
            throw PKCS11Exception(kArgumentsBad);
        m_items.resize(static_cast<std::size_t>(count));
    }
    // Throws PKCS11Exception with CKR_ARGUMENTS_BAD for an index outside
    // the list.
    const T& GetAt(int index) const
    {
        if (index < 0 || index >= GetCount())
            throw PKCS11Exception(kArgumentsBad);
        return m_items[static_cast<std::size_t>(index)];
    }
    void Add(const T& item) { m_items.push_back(item); }

private:
    static constexpr unsigned long kArgumentsBad = 0x7;
    std::vector<T> m_items;
};

// An owned copy of an attribute's bytes.
template <class T>
class PKCS11Array
{
public:
    PKCS11Array() = default;
    PKCS11Array(const T* data, std::size_t length) : m_items(data, data + length) {}

    std::size_t GetLength() const { return m_items.size(); }
    // The elements, or null for an empty array.
    const T* GetData() const { return m_items.empty() ? nullptr : m_items.data(); }

private:
    std::vector<T> m_items;
};

// One attribute of a token object as it was read: absent when the object
// has no such attribute or keeps it secret.
template <class T>
class Attribute
{
public:
    Attribute() = default;
    explicit Attribute(const T& value) : m_value(value), m_present(true) {}

    bool IsPresent() const { return m_present; }
    // The value; a default-made T when the attribute is absent.
    const T& GetValue() const { return m_value; }

private:
    T m_value{};
    bool m_present = false;
};

using ByteArrayAttribute = Attribute<PKCS11Array<unsigned char>>;

}  // namespace TarnPKCS11Lib
