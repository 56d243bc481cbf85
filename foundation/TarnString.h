#pragma once

#include <brasko/brasko_export.h>

#include <cstddef>

namespace tarnstd {

// Owning, zero-terminated narrow text. Holds only the pointer to an
// exact-size buffer (length + 1 units) allocated by libbrasko with new[];
// the layout (vtable pointer, then text pointer) is shared with every
// library that embeds the class, so keep it as it is.
//
// Never absent: every constructor and assignment stores an allocated text,
// and a null argument reads as the empty text. Members that allocate throw
// std::bad_alloc and then leave the previous text in place. Every change
// builds the new text before releasing the old one, so arguments may point
// into the string's own text.
class BRASKO_API TarnString
{
public:
    TarnString(const char* text = nullptr);
    // Copies exactly n units (zero units too; the visible text then ends at
    // the first one). text must hold n units; null or n == 0 gives "".
    TarnString(const char* text, size_t n);
    TarnString(const TarnString& other);
    virtual ~TarnString();

    TarnString& operator=(const TarnString& other);
    TarnString& operator=(const char* text);
    TarnString& operator=(char c);  // c == 0 gives ""
    TarnString& assign(const char* text, size_t n);
    void clear();

    const char* c_str() const { return m_szText; }
    // No bounds test: i must not exceed length().
    char& operator[](size_t i);
    const char& operator[](size_t i) const;
    size_t length() const;
    size_t size() const;
    bool empty() const;

    // Ordinal over bytes as unsigned values 0-255; -1, 0 or 1.
    int compare(const char* text) const;
    int compare(const TarnString& other) const;
    // tolower() of the C locale folds A-Z only; the libraries never set a
    // locale. Multi-byte UTF-8 never folds. -1, 0 or 1.
    int icompare(const char* text) const;
    int icompare(const TarnString& other) const;
    bool equals(const char* text) const;
    bool equals(const TarnString& other) const;
    bool iequals(const char* text) const;
    bool iequals(const TarnString& other) const;
    bool operator==(const TarnString& other) const;
    bool operator==(const char* text) const;
    bool operator!=(const TarnString& other) const;
    bool operator!=(const char* text) const;
    bool operator<(const TarnString& other) const;

    // A null text changes nothing. The result is cut at its first zero unit.
    TarnString& append(const char* text);
    TarnString& append(const char* text, size_t n);
    TarnString& append(const TarnString& other);
    TarnString& operator+=(const char* text);
    TarnString& operator+=(const TarnString& other);
    TarnString& operator+=(char c);

protected:
    // A new exact-size copy (null gives ""); release it with FreeString.
    char* CopyString(const char* text);
    void FreeString(const char* text);

private:
    char* _CopyString(const char* text);  // text must not be null

    char* m_szText;  // owned
};

}  // namespace tarnstd
