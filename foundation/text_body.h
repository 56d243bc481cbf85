#pragma once

// Exact-size, zero-terminated text bodies shared by TarnString (char) and
// TarnStringW (char16_t): one copy of the length, copy, compare, fold and
// append rules for both unit types. Header-only and dependency-free, so the
// client libraries' strings (clientkit/String.ipp) follow the very same
// rules; never installed.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

namespace tarnstd {
namespace text {

// Units before the terminator; a null text has none.
template <class T>
size_t Length(const T* s)
{
    return s ? std::char_traits<T>::length(s) : 0;
}

// Units before the first zero among the first n units of s.
template <class T>
size_t BoundedLength(const T* s, size_t n)
{
    const T* zero = std::char_traits<T>::find(s, n, T());
    return zero ? static_cast<size_t>(zero - s) : n;
}

// A new text of n + 1 units: n units from src (which must hold them, zero
// units included), then a terminator. The caller owns it (delete[]).
template <class T>
T* NewText(const T* src, size_t n)
{
    if (n == SIZE_MAX)  // n + 1 would wrap to an empty allocation
        throw std::bad_alloc();
    T* p = new T[n + 1];
    if (n != 0)
        std::memcpy(p, src, n * sizeof(T));
    p[n] = T();
    return p;
}

// The exact-size text of cur followed by n units of add, cut at its first
// zero unit. Both sources are read before anything is released, so either
// may point into the text that the result will replace.
template <class T>
T* NewAppended(const T* cur, const T* add, size_t n)
{
    const size_t a = Length(cur);
    if (n > SIZE_MAX - 1 - a)
        throw std::bad_alloc();
    std::unique_ptr<T[]> joined(new T[a + n + 1]);
    if (a != 0)
        std::memcpy(joined.get(), cur, a * sizeof(T));
    if (n != 0)
        std::memcpy(joined.get() + a, add, n * sizeof(T));
    joined[a + n] = T();
    const size_t visible = a + BoundedLength(joined.get() + a, n);
    if (visible == a + n)
        return joined.release();  // already exact
    return NewText(joined.get(), visible);
}

// Ordinal comparison over unsigned units, terminator included; null is the
// empty text. Result -1, 0 or 1.
template <class T>
int Compare(const T* a, const T* b)
{
    using Unit = std::make_unsigned_t<T>;
    static const T kEmpty[1] = {};
    if (!a)
        a = kEmpty;
    if (!b)
        b = kEmpty;
    for (;; ++a, ++b) {
        const Unit ua = static_cast<Unit>(*a);
        const Unit ub = static_cast<Unit>(*b);
        if (ua != ub)
            return ua < ub ? -1 : 1;
        if (ua == 0)
            return 0;
    }
}

// Case folding of one unit by the C library's locale-dependent mapping.
// tolower() is defined for unsigned char values, and a plain char above
// 0x7F is negative on x86-64; towlower() takes the UTF-16 unit as a code
// point, so a surrogate maps to itself.
inline unsigned FoldNarrow(char c)
{
    return static_cast<unsigned>(std::tolower(static_cast<unsigned char>(c)));
}

inline std::uint32_t FoldWide(char16_t c)
{
    return static_cast<std::uint32_t>(std::towlower(static_cast<std::wint_t>(c)));
}

// Case-insensitive comparison: fold(unit) gives an unsigned folded value;
// over the common length the first difference decides, then the length.
template <class T, class Fold>
int ICompare(const T* a, const T* b, Fold fold)
{
    const size_t la = Length(a);
    const size_t lb = Length(b);
    const size_t n = la < lb ? la : lb;
    for (size_t i = 0; i < n; ++i) {
        const auto fa = fold(a[i]);
        const auto fb = fold(b[i]);
        if (fa != fb)
            return fa < fb ? -1 : 1;
    }
    if (la == lb)
        return 0;
    return la < lb ? -1 : 1;
}

}  // namespace text
}  // namespace tarnstd
