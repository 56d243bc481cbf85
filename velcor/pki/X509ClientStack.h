#pragma once

#include <brasko/TarnVector.h>
#include <velcor/velcor_export.h>

#include <cstddef>

namespace VelcorLib {

class X509CrlClient;
class X509OcspClient;

// An ordered list of borrowed client pointers, shared by the stacks of CRL
// and OCSP sources: the stack asks its clients in the order they were
// added. The list never frees a client. A pointer is stored once: adding
// one that is already listed, or a null pointer, changes nothing.
//
// Layout: the vtable pointer (the destructor is the only virtual
// operation), then the list.
template <class T>
class X509ClientStack
{
public:
    X509ClientStack() {}
    X509ClientStack(const X509ClientStack& other) : m_vClients(other.m_vClients) {}
    virtual ~X509ClientStack() {}
    X509ClientStack& operator=(const X509ClientStack& other)
    {
        if (this != &other)
            m_vClients = other.m_vClients;
        return *this;
    }

    void AddClient(T client)
    {
        // A null client would only be dereferenced at the next request.
        if (client == nullptr || IndexOf(client) != kNotListed)
            return;
        m_vClients.Add(client);
    }

    // Removes the first entry equal to `client`; the ones behind it keep
    // their order. A client that is not listed is ignored.
    void RemoveClient(T client)
    {
        const size_t index = IndexOf(client);
        if (index != kNotListed)
            m_vClients.RemoveAt(index);
    }

protected:
    static constexpr size_t kNotListed = static_cast<size_t>(-1);

    // Walks by index rather than through the vector's one owned iterator,
    // so a client that uses this object again cannot break the walk.
    size_t IndexOf(T client) const
    {
        for (size_t i = 0; i < m_vClients.GetSize(); ++i) {
            if (m_vClients[i] == client)
                return i;
        }
        return kNotListed;
    }

    tarnstd::TarnVector<T> m_vClients;  // borrowed pointers, in the order added
};

}  // namespace VelcorLib

// The instances the stacks derive from live once, in libvelcor.
extern template class VELCOR_API tarnstd::TarnVector<VelcorLib::X509CrlClient*>;
extern template class VELCOR_API tarnstd::TarnVector<VelcorLib::X509OcspClient*>;
extern template class VELCOR_API VelcorLib::X509ClientStack<VelcorLib::X509CrlClient*>;
extern template class VELCOR_API VelcorLib::X509ClientStack<VelcorLib::X509OcspClient*>;
