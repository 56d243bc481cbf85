#pragma once

// GoogleTest printers for the tarnstd strings, so failed expectations show
// text instead of object bytes, and UTF-16 <-> UTF-8 helpers for tests.

#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>

#include <cstddef>
#include <ostream>
#include <string>

namespace tarntest {

// UTF-8 of a UTF-16 text; null gives "", an unpaired surrogate U+FFFD.
std::string ToUtf8(const char16_t* text);
std::string ToUtf8(const std::u16string& text);
// UTF-16 of a UTF-8 text (tests feed valid UTF-8 only).
std::u16string ToUtf16(const std::string& text);

}  // namespace tarntest

namespace tarnstd {

// Found by argument-dependent lookup. An absent TarnStringW prints as
// (absent), a text as u"..." in UTF-8 with control units escaped.
void PrintTo(const TarnString& s, std::ostream* os);
void PrintTo(const TarnStringW& s, std::ostream* os);

}  // namespace tarnstd
