#pragma once

#include <dostel/dostel_export.h>

#include <cstddef>

namespace DostelLib {

// Owning, zero-terminated UTF-16 text of libdostel: names from
// certificates, exception details, addresses.
//
// Layout shared with velcor, which reads the text pointer in place: the
// vtable pointer, then the text pointer (char16_t*, exactly length + 1 units
// allocated by libdostel with new[]). Keep it as it is.
//
// The text may be absent (null): after a copy of an absent text and after
// assigning a null pointer. The text constructor (so the default one),
// clear, assign and the unit assignment always store an allocated text. An
// absent text reads as the empty text everywhere but in c_str() and
// operator char16_t*() (null) and operator int() (0). Every change builds the
// new text before it releases the old one, so arguments may point into the
// string's own text; std::bad_alloc propagates and leaves the old text.
class DOSTEL_API StlStringW
{
public:
    StlStringW(const char16_t* text = nullptr);  // null gives the allocated empty text
    StlStringW(const StlStringW& other);
    virtual ~StlStringW();

    StlStringW& operator=(const StlStringW& other);
    StlStringW& operator=(const char16_t* text);  // null makes the text absent
    StlStringW& operator=(char16_t ch);           // the zero unit gives ""
    // The first n units of text (which must hold them; not checked), up to
    // the first zero unit among them. Null or n == 0 give "".
    StlStringW& assign(const char16_t* text, size_t n);
    void clear();

    const char16_t* c_str() const;
    operator char16_t*();
    operator char16_t**();  // the address of the text pointer member itself
    operator int();         // 1 while a text is present, also an empty one
    size_t length() const;
    size_t size() const;
    bool empty() const;

    // Ordinal over 16-bit units as unsigned values; -1, 0 or 1. Absent texts and null
    // arguments compare as the empty text.
    int compare(const char16_t* text) const;
    int compare(const StlStringW& other) const;
    // towlower() of each 16-bit unit: A-Z in the "C" locale, more under a
    // UTF-8 locale the host sets. The first difference within the common
    // length decides, then the longer text is the greater.
    int icompare(const char16_t* text) const;
    int icompare(const StlStringW& other) const;
    bool equals(const char16_t* text) const;
    bool equals(const StlStringW& other) const;
    bool iequals(const char16_t* text) const;
    bool iequals(const StlStringW& other) const;
    // Non-const, as the containers' Find relies on.
    bool operator==(const StlStringW& other);
    bool operator!=(const StlStringW& other);

    // A null text changes nothing (an absent text stays absent).
    StlStringW& append(const char16_t* text);
    StlStringW& append(const StlStringW& other);
    StlStringW& operator+=(const char16_t* text);
    StlStringW& operator+=(const StlStringW& other);
    StlStringW& operator+=(char16_t ch);  // the zero unit changes nothing

protected:
    // A new exact-size copy owned by the caller (release with FreeString);
    // null gives null.
    char16_t* CopyString(const char16_t* text);
    void FreeString(const char16_t* text);

private:
    char16_t* m_wszText;  // owned; null when absent
};

}  // namespace DostelLib
