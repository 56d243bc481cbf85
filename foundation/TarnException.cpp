#include <brasko/TarnException.h>

#include "convert_to_wide.h"

#include <charconv>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace tarnstd {

namespace {

struct FreeDeleter
{
    void operator()(char* p) const noexcept { std::free(p); }
};

void AppendDecimal(TarnStringW& out, int n)
{
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    for (const char* p = digits; p != end; ++p)
        out += static_cast<char16_t>(*p);
}

}  // namespace

TarnException::TarnException(int errorNumber, const char16_t* message)
    : m_nErrorNumber(errorNumber), m_wszErrorMessage(message)
{}

TarnException::TarnException(const TarnException& other)
    : m_nErrorNumber(other.m_nErrorNumber), m_wszErrorMessage(other.m_wszErrorMessage)
{}

// The key function: typeinfo and vtable are emitted here, once, in libbrasko.
TarnException::~TarnException() {}

TarnException& TarnException::operator=(const TarnException& other)
{
    Copy(other);
    return *this;
}

void TarnException::Copy(const TarnException& other)
{
    m_wszErrorMessage = other.m_wszErrorMessage;  // may throw; the number stays unchanged then
    m_nErrorNumber = other.m_nErrorNumber;
}

int TarnException::GetErrorNumber() const
{
    return m_nErrorNumber;
}

const TarnStringW& TarnException::GetErrorMessage() const
{
    return m_wszErrorMessage;
}

TarnString TarnException::GetClassNameW() const
{
    // g++ marks names of types with internal linkage with a leading '*'.
    const char* mangled = typeid(*this).name();
    if (*mangled == '*')
        ++mangled;
    int status = 0;
    std::unique_ptr<char, FreeDeleter> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status));
    TarnString name("class ");
    name.append(status == 0 && demangled ? demangled.get() : mangled);
    return name;
}

TarnStringW TarnException::ToString() const
{
    const TarnStringW description = GetErrorDescription();
    TarnStringW text = ConvertToWide(GetClassNameW(), "char");
    text += u" (ErrorNumber: ";
    AppendDecimal(text, m_nErrorNumber);
    text += u", ErrorMessage: ";
    if (m_wszErrorMessage.empty())
        text += u"<no message>";
    else
        text += m_wszErrorMessage;
    text += u", ErrorDescription: ";
    if (description.empty())
        text += u"<no description>";
    else
        text += description;
    text += u")";
    return text;
}

}  // namespace tarnstd
