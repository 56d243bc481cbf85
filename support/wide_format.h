#pragma once
// printf-style formatting into UTF-16 text, with %ls arguments that are
// UTF-16 (const char16_t*), for the loggers and any wide-text message of the
// libraries. swprintf cannot serve: Linux's wchar_t is 32 bits.
//
// Conversions: %d %i %u %x %X %o %c %f %F %e %E %g %G %ls %hs %%, with the
// flags - + space # 0, a width and a precision (digits or *), and the length
// modifiers hh h l ll z j t (L for long double).
//   %ls   const char16_t*; a null pointer prints "(null)"; the precision
//         counts 16-bit units and never splits a surrogate pair.
//   %hs   const char* UTF-8 text; invalid bytes become U+FFFD.
//   %c    an int code point (supplementary planes give a surrogate pair).
// Numbers are rendered by the C library in the "C" conventions and widened.
//
// Contract: writes at most `room` units including the terminator and
// returns the number of units written without it. Returns -1, with `out`
// holding the empty text (when room > 0), when the format is null, holds an
// unknown or incomplete conversion, or the result does not fit. Never
// allocates.
#include <cstdarg>
#include <cstddef>

int FormatWide(char16_t* out, size_t room, const char16_t* format, ...);
int FormatWideV(char16_t* out, size_t room, const char16_t* format, va_list args);
