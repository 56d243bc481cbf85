#include <brasko/StdLibException.h>

namespace tarnstd {

StdLibException::StdLibException(int errorNumber, const char16_t* message)
    : TarnException(errorNumber, message)
{}

StdLibException::StdLibException(const StdLibException& other) : TarnException(other) {}

// The key function: typeinfo and vtable are emitted here, once, in libbrasko.
StdLibException::~StdLibException() {}

StdLibException& StdLibException::operator=(const StdLibException& other)
{
    Copy(other);
    return *this;
}

TarnStringW StdLibException::GetErrorDescription() const
{
    switch (m_nErrorNumber) {
    case kErrOutOfBounds:
        return TarnStringW(u"Out of bounds.");
    case kErrOutOfMemory:
        return TarnStringW(u"Out of memory.");
    default:
        return TarnStringW(u"Unknown error.");
    }
}

StdLibException* StdLibException::Clone() const
{
    return new StdLibException(*this);
}

void StdLibException::ReThrow() const
{
    throw StdLibException(*this);
}

void StdLibException::Throw(int errorNumber, const char16_t* message)
{
    throw StdLibException(errorNumber, message);
}

}  // namespace tarnstd
