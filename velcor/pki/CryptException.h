#pragma once

#include <brasko/TarnException.h>
#include <brasko/TarnStringW.h>
#include <velcor/velcor_export.h>

namespace VelcorLib {

// The one exception of libvelcor: every failure that reaches a caller is a
// CryptException (or a subclass) thrown by value, with a number of the code
// table, a short message naming the failing value (often empty) and the
// table's description of the number, fixed when the object is built.
//
// Layout: TarnException's (vtable pointer, number, message), then the
// description. Slots: destructor, GetErrorDescription, ToString, Clone,
// ReThrow, GetInternalErrorDescription. The destructor is defined out of
// line, so vtable and typeinfo live in libvelcor and a host catches what
// velcor throws by type.
class VELCOR_API CryptException : public tarnstd::TarnException
{
public:
    enum : int
    {
        kErrUnspecified = 100,
        kErrInternal = 101,
        kErrBadParameter = 102,
        kErrOutOfBounds = 103,
        kErrOutOfMemory = 104,
        kErrAsn1Encoding = 108,
        kErrAsn1Decoding = 109,
        kErrAlgorithmNotSupported = 113,
        kErrHashGeneration = 116,
    };

    // A null message is stored as the empty text; the description is the
    // table's text of `code` ("Unspecified error" outside the table).
    CryptException(int code = kErrUnspecified, const char16_t* message = nullptr);
    CryptException(const CryptException& other);
    ~CryptException() override;
    CryptException& operator=(const CryptException& other);

    // The description fixed at construction.
    tarnstd::TarnStringW GetErrorDescription() const override;
    // A heap copy (code, message, description); never null, std::bad_alloc
    // propagates. A subclass keeps its own type only when it overrides
    // Clone and ReThrow (VELCOR_EXCEPTION_CLONE below does both).
    CryptException* Clone() const override;
    // Throws a copy by value as CryptException.
    void ReThrow() const override;

    // Builds CryptException(code, message) and throws it by value.
    [[noreturn]] static void Throw(int code, tarnstd::TarnStringW message);

protected:
    // The given description; the table is not consulted.
    CryptException(int code, const char16_t* message, const char16_t* description);
    void Copy(const CryptException& other);
    virtual tarnstd::TarnStringW GetInternalErrorDescription(int code) const;

    tarnstd::TarnStringW m_wszErrorDescription;
};

}  // namespace VelcorLib

// For every subclass of CryptException: declares, inside the class body,
// Clone and ReThrow of the subclass's own type, so a copy kept in a
// TarnExceptionStore comes back with its class and its extra fields. Put
// VELCOR_EXCEPTION_CLONE_DEFINE(Class) in the subclass's source file. The
// overrides reuse the base slots; the slot order does not change.
#define VELCOR_EXCEPTION_CLONE(Class)                                                              \
    Class* Clone() const override;                                                                 \
    void ReThrow() const override

#define VELCOR_EXCEPTION_CLONE_DEFINE(Class)                                                       \
    Class* Class::Clone() const                                                                    \
    {                                                                                              \
        return new Class(*this);                                                                   \
    }                                                                                              \
    void Class::ReThrow() const                                                                    \
    {                                                                                              \
        throw Class(*this);                                                                        \
    }
