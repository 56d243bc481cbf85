#pragma once
// Text at the bridge's two edges.
//
// Into Sorvik (strict): Java's UTF-16 becomes UTF-8. An unpaired surrogate
// cannot be encoded, and a U+0000 would end the zero-terminated text early,
// so the library would sign the part before it and report success; both are
// refused.
//
// Out of Sorvik (lenient): whatever bytes the library hands back become
// UTF-16 with every byte that does not start a well-formed UTF-8 sequence
// (overlong forms, surrogates and values above U+10FFFF included) turned
// into U+FFFD, so a reply is never lost whole.
#include <cstddef>
#include <string>

namespace fenrow {

// False (and `out` unchanged) for an unpaired surrogate or a U+0000.
bool Utf16ToUtf8Strict(const char16_t* text, size_t units, std::string& out);

std::u16string Utf8ToUtf16Lenient(const char* text, size_t bytes);

} // namespace fenrow
