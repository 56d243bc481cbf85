#pragma once

#include <dostel/dostel_export.h>

#include <cstddef>

namespace DostelLib {

// Owning, zero-terminated narrow (UTF-8) text of libdostel: algorithm names,
// OIDs, serial numbers, key identifiers in hex, URLs.
//
// Layout shared with velcor, which reads the text pointer in place: the
// vtable pointer, then the text pointer (char*, exactly length + 1 units
// allocated by libdostel with new[]). Keep it as it is.
//
// The text may be absent (null): after a copy of an absent text and after
// assigning a null pointer. The text constructor (so the default one),
// clear, assign and the unit assignment always store an allocated text. An
// absent text reads as the empty text everywhere but in c_str() and
// operator char*() (null) and operator int() (0). Every change builds the
// new text before it releases the old one, so arguments may point into the
// string's own text; std::bad_alloc propagates and leaves the old text.
class DOSTEL_API StlString
{
public:
    StlString(const char* text = nullptr);  // null gives the allocated empty text
    StlString(const StlString& other);
    virtual ~StlString();

    StlString& operator=(const StlString& other);
    StlString& operator=(const char* text);  // null makes the text absent
    StlString& operator=(char ch);           // the zero unit gives ""
    // The first n units of text (which must hold them; not checked), up to
    // the first zero unit among them. Null or n == 0 give "".
    StlString& assign(const char* text, size_t n);
    void clear();

    const char* c_str() const;
    operator char*();
    operator char**();  // the address of the text pointer member itself
    operator int();     // 1 while a text is present, also an empty one
    size_t length() const;
    size_t size() const;
    bool empty() const;

    // Ordinal over bytes as unsigned values 0-255; -1, 0 or 1. Absent texts and null
    // arguments compare as the empty text.
    int compare(const char* text) const;
    int compare(const StlString& other) const;
    // tolower() of each byte as an unsigned value; the libraries set no
    // locale, so A-Z fold and nothing else. The first difference within the
    // common length decides, then the longer text is the greater.
    int icompare(const char* text) const;
    int icompare(const StlString& other) const;
    bool equals(const char* text) const;
    bool equals(const StlString& other) const;
    bool iequals(const char* text) const;
    bool iequals(const StlString& other) const;
    // Non-const, as the containers' Find relies on.
    bool operator==(const StlString& other);
    bool operator!=(const StlString& other);

    // A null text changes nothing (an absent text stays absent).
    StlString& append(const char* text);
    StlString& append(const StlString& other);
    StlString& operator+=(const char* text);
    StlString& operator+=(const StlString& other);
    StlString& operator+=(char ch);  // the zero unit changes nothing

protected:
    // A new exact-size copy owned by the caller (release with FreeString);
    // null gives null.
    char* CopyString(const char* text);
    void FreeString(const char* text);

private:
    char* m_szText;  // owned; null when absent
};

}  // namespace DostelLib
