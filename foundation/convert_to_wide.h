#pragma once

// Narrow text to UTF-16 through glibc iconv, for the version text and
// TarnException::ToString. Internal to libbrasko (hidden).

#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>

#include <cstddef>

namespace tarnstd {

// Converts n bytes of text (n == 0: up to its terminator) from the code page
// charset ("char" for UTF-8, see IconvName) to an allocated UTF-16 text, cut
// at its first zero unit. Reads exactly n bytes when n is given. A null or
// empty text, a code page iconv cannot open, and invalid or incomplete input
// all give the empty text; nothing but std::bad_alloc is thrown.
TarnStringW ConvertToWide(const char* text, size_t n, const char* charset);
TarnStringW ConvertToWide(const TarnString& text, const char* charset);

}  // namespace tarnstd
