#pragma once
// Where a virtual member sits in its class's vtable, for the tests that pin
// the layout hosts and velcor call through.
#include <cstddef>
#include <cstring>

namespace tarntest {

// Itanium C++ ABI: a pointer to a virtual member holds 1 + its byte offset
// in the vtable; slots 0 and 1 are the two destructors.
template <class Member>
ptrdiff_t SlotOf(Member member)
{
    struct
    {
        ptrdiff_t ptr;
        ptrdiff_t adjust;
    } rep;
    static_assert(sizeof(member) == sizeof rep, "Itanium member pointer");
    std::memcpy(&rep, &member, sizeof rep);
    return (rep.ptr - 1) / static_cast<ptrdiff_t>(sizeof(void*));
}

// Whether `member` is virtual: the pointer then holds an odd vtable
// offset, otherwise the (even) address of the function.
template <class Member>
bool IsVirtual(Member member)
{
    ptrdiff_t ptr = 0;
    std::memcpy(&ptr, &member, sizeof ptr);
    return (ptr & 1) != 0;
}

}  // namespace tarntest
