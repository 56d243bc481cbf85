#pragma once

#include <brasko/TarnException.h>
#include <brasko/brasko_export.h>

namespace tarnstd {

// The containers' exception: 100 for a bad index, an empty container asked
// for an element or an iterator read past its end; 101 when storage or an
// iterator cannot be allocated. The containers pass no message.
class BRASKO_API StdLibException : public TarnException
{
public:
    enum : int
    {
        kErrOutOfBounds = 100,
        kErrOutOfMemory = 101,
    };

    StdLibException(int errorNumber, const char16_t* message);
    StdLibException(const StdLibException& other);
    ~StdLibException() override;
    StdLibException& operator=(const StdLibException& other);

    // "Out of bounds.", "Out of memory.", else "Unknown error.".
    TarnStringW GetErrorDescription() const override;
    StdLibException* Clone() const override;
    void ReThrow() const override;

    [[noreturn]] static void Throw(int errorNumber, const char16_t* message);
};

}  // namespace tarnstd
