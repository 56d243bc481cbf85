#pragma once
// Helpers shared by the signature-policy tests.
#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnVector.h>
#include <velcor/CryptException.h>

#include <functional>
#include <string>
#include <vector>

namespace policytest {

inline tarnstd::TarnArray<unsigned char> Bytes(const std::string& s)
{
    return tarnstd::TarnArray<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                             s.size());
}

inline std::string Str(const tarnstd::TarnArray<unsigned char>& a)
{
    return std::string(reinterpret_cast<const char*>(a.GetData()), a.GetSize());
}

inline std::string Hex(const tarnstd::TarnArray<unsigned char>& a)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < a.GetSize(); ++i) {
        out += digits[a.GetData()[i] >> 4];
        out += digits[a.GetData()[i] & 15];
    }
    return out;
}

inline std::vector<std::string> List(const tarnstd::TarnVector<tarnstd::TarnString>& v)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < v.GetSize(); ++i)
        out.emplace_back(v.GetAt(i).c_str());
    return out;
}

// The CryptException number `call` throws; 0 when it returns.
inline int CodeOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const VelcorLib::CryptException& e) {
        return e.GetErrorNumber();
    }
    return 0;
}

}  // namespace policytest
