#pragma once

#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <brasko/brasko_export.h>

namespace tarnstd {

// Root of the exceptions that cross the libraries' interfaces: an error
// number and a message. Thrown by value, caught by reference.
//
// Subclasses in other libraries rely on the layout (vtable pointer, number,
// message) and on the slot order: destructor, GetErrorDescription,
// ToString, Clone, ReThrow; their own virtual functions come after ReThrow.
// A subclass supplies GetErrorDescription, Clone and ReThrow and inherits
// ToString and GetClassNameW. The class is exported so that its typeinfo is
// one across libraries: a handler for TarnException& in any library catches
// a subclass thrown in any other.
class BRASKO_API TarnException
{
public:
    // A null message is stored as the empty text.
    TarnException(int errorNumber, const char16_t* message);
    TarnException(const TarnException& other);
    virtual ~TarnException();
    TarnException& operator=(const TarnException& other);

    int GetErrorNumber() const;
    const TarnStringW& GetErrorMessage() const;
    // "class " and the dynamic class's name qualified by its namespaces, as
    // g++ demangles it: "class tarnstd::StdLibException".
    TarnString GetClassNameW() const;

    // The text of the error number; empty when the subclass has none.
    virtual TarnStringW GetErrorDescription() const = 0;
    // "<class name> (ErrorNumber: <n>, ErrorMessage: <message>,
    // ErrorDescription: <description>)" on one line; "<no message>" and
    // "<no description>" stand in for empty texts.
    virtual TarnStringW ToString() const;
    // A heap copy with the dynamic type; the caller deletes it through this
    // class. Never null: std::bad_alloc propagates.
    virtual TarnException* Clone() const = 0;
    // Throws a copy of the dynamic type by value.
    virtual void ReThrow() const = 0;

protected:
    void Copy(const TarnException& other);

    int m_nErrorNumber;
    TarnStringW m_wszErrorMessage;
};

}  // namespace tarnstd
