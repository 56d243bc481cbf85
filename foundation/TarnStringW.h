#pragma once

#include <brasko/brasko_export.h>

#include <cstddef>

namespace tarnstd {

// Owning, zero-terminated UTF-16 text in 16-bit units (char16_t; Linux's
// 32-bit wchar_t is never used for it). Lengths, indexes and comparisons
// count units; surrogates are units like any other. Holds only the pointer
// to an exact-size buffer (length + 1 units) allocated by libbrasko with
// new[]; the layout (vtable pointer, then text pointer) is shared with every
// library that embeds the class, so keep it as it is.
//
// Unlike TarnString the text may be absent (null pointer): the counted
// constructor and assign() with a null text or n == 0 leave it so. An
// absent text reads as the empty text everywhere; only c_str() shows it, by
// returning null. clear(), the other constructors and every operator= store
// an allocated text. Members that allocate throw std::bad_alloc and then
// leave the previous text in place. Every change builds the new text before
// releasing the old one, so arguments may point into the string's own text.
class BRASKO_API TarnStringW
{
public:
    TarnStringW(const char16_t* text = nullptr);
    // Copies exactly n units (zero units too; the visible text then ends at
    // the first one). text must hold n units; null or n == 0 leaves the
    // text absent.
    TarnStringW(const char16_t* text, size_t n);
    TarnStringW(const TarnStringW& other);
    virtual ~TarnStringW();

    TarnStringW& operator=(const TarnStringW& other);
    TarnStringW& operator=(const char16_t* text);
    TarnStringW& operator=(char16_t c);  // c == 0 gives u""
    TarnStringW& assign(const char16_t* text, size_t n);
    void clear();

    const char16_t* c_str() const { return m_wszText; }
    // No bounds test: i must not exceed length(). On an absent text unit 0
    // reads as the terminator.
    char16_t& operator[](size_t i);
    const char16_t& operator[](size_t i) const;
    size_t length() const;
    size_t size() const;
    bool empty() const;

    // Ordinal over units as unsigned values 0-65535; -1, 0 or 1.
    int compare(const char16_t* text) const;
    int compare(const TarnStringW& other) const;
    // Folds each unit with towlower(): A-Z only in the "C" locale, all of
    // Unicode's simple mappings where the host runs under a UTF-8 locale
    // (the libraries never set one). -1, 0 or 1.
    int icompare(const char16_t* text) const;
    int icompare(const TarnStringW& other) const;
    bool equals(const char16_t* text) const;
    bool equals(const TarnStringW& other) const;
    bool iequals(const char16_t* text) const;
    bool iequals(const TarnStringW& other) const;
    bool operator==(const TarnStringW& other) const;
    bool operator==(const char16_t* text) const;
    bool operator!=(const TarnStringW& other) const;
    bool operator!=(const char16_t* text) const;
    bool operator<(const TarnStringW& other) const;

    // A null text changes nothing (an absent text stays absent). The result
    // is cut at its first zero unit.
    TarnStringW& append(const char16_t* text);
    TarnStringW& append(const char16_t* text, size_t n);
    TarnStringW& append(const TarnStringW& other);
    TarnStringW& operator+=(const char16_t* text);
    TarnStringW& operator+=(const TarnStringW& other);
    TarnStringW& operator+=(char16_t c);

protected:
    // A new exact-size copy (null gives u""); release it with FreeString.
    char16_t* CopyString(const char16_t* text);
    void FreeString(const char16_t* text);

private:
    char16_t* _CopyString(const char16_t* text);  // text must not be null

    char16_t* m_wszText;  // owned
};

}  // namespace tarnstd
