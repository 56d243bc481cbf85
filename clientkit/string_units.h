#pragma once
// Unit helpers of the client libraries' strings (String.ipp): the text
// rules themselves are the foundation's (foundation/text_body.h), so
// TarnString and StlString copy, compare and fold alike.
#include <cstddef>

#include "foundation/text_body.h"

namespace clientkit {

inline unsigned long FoldUnit(char c)
{
    return tarnstd::text::FoldNarrow(c);
}

inline unsigned long FoldUnit(char16_t c)
{
    return tarnstd::text::FoldWide(c);
}

// A new exact-size copy of `text`, or the allocated empty text for null.
template <class T>
T* NewTextOrEmpty(const T* text)
{
    return tarnstd::text::NewText(text, tarnstd::text::Length(text));
}

// A new exact-size copy of `text`; null stays null (an absent text).
template <class T>
T* NewTextOrNull(const T* text)
{
    return text ? tarnstd::text::NewText(text, tarnstd::text::Length(text)) : nullptr;
}

}  // namespace clientkit
