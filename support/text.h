#pragma once
// Text, code-page, time and hex helpers of every class.
//
// Code pages are iconv names, with the names the libraries use mapped to
// glibc's: "char" is UTF-8, "wchar_t" is UTF-16 in char16_t units; "ASCII"
// and "UTF-8" pass unchanged. Conversions are all or nothing: a null or
// empty input, a converter that cannot be opened, an invalid or
// unconvertible sequence all give the empty string; nothing throws but
// std::bad_alloc.
#include <cstddef>
#include <cstdint>
#include <string>

#include "utf8_lenient.h"

// Erases from the start of `text` through the end of the first occurrence of
// `delimiter`; unchanged when `delimiter` is null or absent.
void EraseThrough(std::string& text, const char* delimiter);
// Erases from the last occurrence of `delimiter` to the end; unchanged when
// `delimiter` is null or absent.
void EraseFrom(std::string& text, const char* delimiter);
// ASCII a-z become A-Z whatever locale the host set; every other byte stays.
std::string ToUpperCopy(std::string text);

// Converts exactly `length` bytes of `text` (`length` 0: up to its zero
// byte) from `codePage` to UTF-16. The result ends at its first zero unit.
std::u16string NarrowToWide(const char* text, size_t length, const char* codePage);
// The client libraries' form: up to the zero byte.
std::u16string NarrowToWide(const char* text, const char* codePage);
std::u16string StringToWide(const std::string& text, const char* codePage);
// Converts a zero-terminated UTF-16 text to `codePage`; room grows as the
// target needs (three bytes per unit for UTF-8 text above U+07FF).
std::string WideToNarrow(const char16_t* text, const char* codePage);
// WideToNarrow into "ASCII" (ascii true) or "char".
std::string WideToString(const char16_t* text, bool ascii);

// Renders `*time` (seconds since 1970 UTC) with strftime rules in the "C"
// locale, in UTC or (local true) local time. Empty for a null `time`, a
// value the C library cannot split, an empty rendering or one of 999 bytes
// or more. Local time is the process's zone as the C library knows it
// (localtime_r: the TZ variable, else /etc/localtime), the one piece of
// the environment the layer would read; every caller in the libraries
// renders UTC, so none does.
std::u16string FormatTime(const char* format, const int64_t* time, bool local);

// Two lower-case hex digits per byte; with a `separator`, it goes before
// every byte whose index is a positive multiple of `group` (a group below 1
// counts as 1).
std::string BytesToHex(const unsigned char* data, size_t count, int group, const char* separator);

std::u16string Utf8ToWideLenient(const char* text, size_t bytes);

// Converts `inBytes` bytes from iconv code page `from` to `to` (names as
// above) into `out`, growing the room as needed. False, with `out` empty, on
// any failure.
bool ConvertCodePage(const char* from, const char* to, const char* in, size_t inBytes,
                     std::string& out);
