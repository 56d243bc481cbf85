/*
 * Implements the UTF-16 string as one owned, zero-terminated buffer, with length, compare, fold
 * and append rules delegated to the shared templates in text_body.h. Changes to the text follow
 * one order: build a fresh buffer, free the old one, then store the new pointer. That order keeps
 * the old text when allocation throws and makes self-assignment work. A null pointer is a valid
 * state, so code here that dereferences the pointer tests it first.
 */
#include <brasko/TarnStringW.h>

#include "text_body.h"

namespace tarnstd {

TarnStringW::TarnStringW(const char16_t* text) : m_wszText(CopyString(text)) {}

TarnStringW::TarnStringW(const char16_t* text, size_t n)
    : m_wszText(text && n != 0 ? text::NewText(text, n) : nullptr)
{}

// Copying an absent text yields an allocated empty one, because CopyString turns null into u"".
TarnStringW::TarnStringW(const TarnStringW& other) : m_wszText(CopyString(other.m_wszText)) {}

TarnStringW::~TarnStringW()
{
    FreeString(m_wszText);
    m_wszText = nullptr;
}

TarnStringW& TarnStringW::operator=(const TarnStringW& other)
{
    char16_t* fresh = CopyString(other.m_wszText);
    FreeString(m_wszText);
    m_wszText = fresh;
    return *this;
}

TarnStringW& TarnStringW::operator=(const char16_t* text)
{
    char16_t* fresh = CopyString(text);
    FreeString(m_wszText);
    m_wszText = fresh;
    return *this;
}

TarnStringW& TarnStringW::operator=(char16_t c)
{
    // With c == 0 the buffer holds two zero units, so length() is still 0.
    const char16_t unit[1] = {c};
    char16_t* fresh = text::NewText(unit, 1);
    FreeString(m_wszText);
    m_wszText = fresh;
    return *this;
}

TarnStringW& TarnStringW::assign(const char16_t* text, size_t n)
{
    char16_t* fresh = text && n != 0 ? text::NewText(text, n) : nullptr;
    FreeString(m_wszText);
    m_wszText = fresh;
    return *this;
}

void TarnStringW::clear()
{
    // Allocates a single terminator unit, so even clearing can throw std::bad_alloc.
    char16_t* fresh = text::NewText<char16_t>(nullptr, 0);
    FreeString(m_wszText);
    m_wszText = fresh;
}

char16_t& TarnStringW::operator[](size_t i)
{
    if (!m_wszText) {
        // Per thread and reset on every call, so a write through the
        // reference reaches no other reader.
        thread_local char16_t tTerminator;
        tTerminator = u'\0';
        return tTerminator;
    }
    return m_wszText[i];
}

const char16_t& TarnStringW::operator[](size_t i) const
{
    // One shared constant is enough here, since callers cannot write through a const reference.
    static const char16_t kTerminator = u'\0';
    return m_wszText ? m_wszText[i] : kTerminator;
}

size_t TarnStringW::length() const
{
    // Scans to the first zero unit on each call, so keep the result rather than calling it in a
    // loop condition.
    return text::Length(m_wszText);
}

size_t TarnStringW::size() const
{
    return length();
}

bool TarnStringW::empty() const
{
    return !m_wszText || m_wszText[0] == u'\0';
}

int TarnStringW::compare(const char16_t* text) const
{
    return text::Compare(m_wszText, text);
}

int TarnStringW::compare(const TarnStringW& other) const
{
    return text::Compare(m_wszText, other.m_wszText);
}

int TarnStringW::icompare(const char16_t* text) const
{
    return text::ICompare(m_wszText, text, text::FoldWide);
}

int TarnStringW::icompare(const TarnStringW& other) const
{
    return text::ICompare(m_wszText, other.m_wszText, text::FoldWide);
}

bool TarnStringW::equals(const char16_t* text) const
{
    return compare(text) == 0;
}

bool TarnStringW::equals(const TarnStringW& other) const
{
    return compare(other) == 0;
}

bool TarnStringW::iequals(const char16_t* text) const
{
    return icompare(text) == 0;
}

bool TarnStringW::iequals(const TarnStringW& other) const
{
    return icompare(other) == 0;
}

bool TarnStringW::operator==(const TarnStringW& other) const
{
    return compare(other) == 0;
}

bool TarnStringW::operator==(const char16_t* text) const
{
    return compare(text) == 0;
}

bool TarnStringW::operator!=(const TarnStringW& other) const
{
    return !(*this == other);
}

bool TarnStringW::operator!=(const char16_t* text) const
{
    return !(*this == text);
}

bool TarnStringW::operator<(const TarnStringW& other) const
{
    // Relies on Compare returning exactly -1 for less, not just a negative value.
    return compare(other) == -1;
}

TarnStringW& TarnStringW::append(const char16_t* text)
{
    return text ? append(text, text::Length(text)) : *this;
}

TarnStringW& TarnStringW::append(const char16_t* text, size_t n)
{
    if (!text)
        return *this;
    // Appending the 3 units c, 0, d to "ab" first joins 5 units, then keeps the visible 3, "abc",
    // in a new 4-unit buffer. With n == 0 an absent text becomes an allocated empty one.
    char16_t* fresh = text::NewAppended(m_wszText, text, n);
    FreeString(m_wszText);
    m_wszText = fresh;
    return *this;
}

TarnStringW& TarnStringW::append(const TarnStringW& other)
{
    // An absent other passes null here, which leaves this text unchanged.
    return append(other.m_wszText);
}

TarnStringW& TarnStringW::operator+=(const char16_t* text)
{
    return append(text);
}

TarnStringW& TarnStringW::operator+=(const TarnStringW& other)
{
    return append(other);
}

TarnStringW& TarnStringW::operator+=(char16_t c)
{
    return append(&c, 1);
}

char16_t* TarnStringW::CopyString(const char16_t* text)
{
    return text ? _CopyString(text) : text::NewText<char16_t>(nullptr, 0);
}

void TarnStringW::FreeString(const char16_t* text)
{
    // Matches the new[] in text_body.h; deleting null does nothing, so an absent text needs no
    // test.
    delete[] text;
}

char16_t* TarnStringW::_CopyString(const char16_t* text)
{
    // Length stops at the first zero unit, so a counted text of a, 0, b is copied as just "a".
    return text::NewText(text, text::Length(text));
}

}  // namespace tarnstd
