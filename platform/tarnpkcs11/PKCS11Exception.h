#pragma once
// The failure of a call into a PKCS#11 module.

#include <exception>

#include <tarnpkcs11/tarnpkcs11_export.h>

namespace TarnPKCS11Lib {

class TARNPKCS11_API PKCS11Exception : public std::exception
{
public:
    // The code for "this slot's token cannot be used": no token, an
    // unrecognised token, a removed or failing device, a closed or invalid
    // session handle, an unknown slot.
    static constexpr int kTokenUnusable = 545;

    // `returnValue` is the module's CK_RV; GetCode gives kTokenUnusable for
    // the values named above and the CK_RV itself for every other.
    explicit PKCS11Exception(unsigned long returnValue);
    PKCS11Exception(const PKCS11Exception& other) noexcept;
    PKCS11Exception& operator=(const PKCS11Exception& other) noexcept;
    ~PKCS11Exception() override;

    // "PKCS#11 error 0x<CK_RV in hex>".
    const char* what() const noexcept override;
    int GetCode() const { return m_code; }
    unsigned long GetReturnValue() const { return m_returnValue; }

private:
    int m_code;
    unsigned long m_returnValue;
    char m_text[48];
};

}  // namespace TarnPKCS11Lib
