#pragma once
// Throwing a library's exception from a shared body, with a detail that
// begins with the class's own name ("TspHash - ", "OcspKey - ", ...).
#include <string>

namespace clientkit {

template <class Traits>
[[noreturn]] void ThrowWithPrefix(int code, const char16_t* prefix, const char16_t* text)
{
    std::u16string detail(prefix);
    detail += text;
    Traits::Throw(code, detail.c_str());
}

}  // namespace clientkit

#include <openssl/err.h>

namespace clientkit {

// For failures whose OpenSSL reasons nobody reads: the queue is cleared so
// they never look like the cause of a later failure.
template <class Traits>
[[noreturn]] void ThrowClean(int code, const char16_t* detail = nullptr)
{
    ERR_clear_error();
    Traits::Throw(code, detail);
}

}  // namespace clientkit
