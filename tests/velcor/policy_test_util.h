#pragma once
// Helpers shared by the signature-policy tests.
#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnVector.h>
#include <velcor/CryptException.h>

#include <functional>
#include <string>
#include <vector>

#include <openssl/objects.h>
#include <openssl/x509.h>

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

// A small DER writer for hand-made values.

inline std::string Tlv(unsigned char tag, const std::string& content)
{
    std::string out(1, static_cast<char>(tag));
    size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string len;
        for (; n; n >>= 8)
            len.insert(len.begin(), static_cast<char>(n & 0xff));
        out += static_cast<char>(0x80 | len.size());
        out += len;
    }
    return out + content;
}

inline std::string Oid(const char* dotted)
{
    ASN1_OBJECT* obj = OBJ_txt2obj(dotted, 1);
    unsigned char* der = nullptr;
    int n = i2d_ASN1_OBJECT(obj, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
    OPENSSL_free(der);
    ASN1_OBJECT_free(obj);
    return out;
}

inline std::string Seq(const std::string& content)
{
    return Tlv(0x30, content);
}

}  // namespace policytest
