#pragma once

// Code-page names as this system's code spells them, mapped to glibc iconv
// names. Header-only and dependency-free: libbrasko and every copy of the
// support layer include it, and libbrasko links no support code.

#include <cstring>

namespace tarn {

// "char" is the libraries' narrow text, UTF-8; glibc has no code page of
// that name (iconv_open fails with EINVAL). "wchar_t" is their wide text,
// UTF-16 in 16-bit units: glibc's "UTF-16" would put a byte-order mark in
// front and its "WCHAR_T" is UTF-32, so it is "UTF-16LE" (the host order on
// x86-64). Other names ("ASCII", "UTF-8", ...) pass unchanged; null stays
// null.
inline const char* IconvName(const char* name) noexcept
{
    if (name == nullptr)
        return nullptr;
    if (std::strcmp(name, "char") == 0)
        return "UTF-8";
    if (std::strcmp(name, "wchar_t") == 0)
        return "UTF-16LE";
    return name;
}

}  // namespace tarn
