#include <brasko/TarnString.h>

#include "text_body.h"

namespace tarnstd {

TarnString::TarnString(const char* text) : m_szText(CopyString(text)) {}

TarnString::TarnString(const char* text, size_t n)
    : m_szText(text ? text::NewText(text, n) : text::NewText<char>(nullptr, 0))
{}

TarnString::TarnString(const TarnString& other) : m_szText(CopyString(other.m_szText)) {}

TarnString::~TarnString()
{
    FreeString(m_szText);
    m_szText = nullptr;
}

TarnString& TarnString::operator=(const TarnString& other)
{
    char* fresh = CopyString(other.m_szText);
    FreeString(m_szText);
    m_szText = fresh;
    return *this;
}

TarnString& TarnString::operator=(const char* text)
{
    char* fresh = CopyString(text);
    FreeString(m_szText);
    m_szText = fresh;
    return *this;
}

TarnString& TarnString::operator=(char c)
{
    const char unit[1] = {c};
    char* fresh = text::NewText(unit, 1);
    FreeString(m_szText);
    m_szText = fresh;
    return *this;
}

TarnString& TarnString::assign(const char* text, size_t n)
{
    char* fresh = text ? text::NewText(text, n) : text::NewText<char>(nullptr, 0);
    FreeString(m_szText);
    m_szText = fresh;
    return *this;
}

void TarnString::clear()
{
    char* fresh = text::NewText<char>(nullptr, 0);
    FreeString(m_szText);
    m_szText = fresh;
}

char& TarnString::operator[](size_t i)
{
    return m_szText[i];
}

const char& TarnString::operator[](size_t i) const
{
    return m_szText[i];
}

size_t TarnString::length() const
{
    return text::Length(m_szText);
}

size_t TarnString::size() const
{
    return length();
}

bool TarnString::empty() const
{
    return !m_szText || m_szText[0] == '\0';
}

int TarnString::compare(const char* text) const
{
    return text::Compare(m_szText, text);
}

int TarnString::compare(const TarnString& other) const
{
    return text::Compare(m_szText, other.m_szText);
}

int TarnString::icompare(const char* text) const
{
    return text::ICompare(m_szText, text, text::FoldNarrow);
}

int TarnString::icompare(const TarnString& other) const
{
    return text::ICompare(m_szText, other.m_szText, text::FoldNarrow);
}

bool TarnString::equals(const char* text) const
{
    return compare(text) == 0;
}

bool TarnString::equals(const TarnString& other) const
{
    return compare(other) == 0;
}

bool TarnString::iequals(const char* text) const
{
    return icompare(text) == 0;
}

bool TarnString::iequals(const TarnString& other) const
{
    return icompare(other) == 0;
}

bool TarnString::operator==(const TarnString& other) const
{
    return compare(other) == 0;
}

bool TarnString::operator==(const char* text) const
{
    return compare(text) == 0;
}

bool TarnString::operator!=(const TarnString& other) const
{
    return !(*this == other);
}

bool TarnString::operator!=(const char* text) const
{
    return !(*this == text);
}

bool TarnString::operator<(const TarnString& other) const
{
    return compare(other) == -1;
}

TarnString& TarnString::append(const char* text)
{
    return text ? append(text, text::Length(text)) : *this;
}

TarnString& TarnString::append(const char* text, size_t n)
{
    if (!text)
        return *this;
    char* fresh = text::NewAppended(m_szText, text, n);
    FreeString(m_szText);
    m_szText = fresh;
    return *this;
}

TarnString& TarnString::append(const TarnString& other)
{
    return append(other.m_szText);
}

TarnString& TarnString::operator+=(const char* text)
{
    return append(text);
}

TarnString& TarnString::operator+=(const TarnString& other)
{
    return append(other);
}

TarnString& TarnString::operator+=(char c)
{
    return append(&c, 1);
}

char* TarnString::CopyString(const char* text)
{
    return text ? _CopyString(text) : text::NewText<char>(nullptr, 0);
}

void TarnString::FreeString(const char* text)
{
    delete[] text;
}

char* TarnString::_CopyString(const char* text)
{
    return text::NewText(text, text::Length(text));
}

}  // namespace tarnstd
