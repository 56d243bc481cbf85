#include "tarnpkcs11/PKCS11Exception.h"

#include <cstdio>
#include <cstring>

#include "pkcs11_api.h"

namespace TarnPKCS11Lib {

namespace {

int CodeOf(unsigned long rv)
{
    switch (rv) {
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_TOKEN_NOT_RECOGNIZED:
    case CKR_DEVICE_REMOVED:
    case CKR_DEVICE_ERROR:
    case CKR_SESSION_CLOSED:
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SLOT_ID_INVALID:
        return PKCS11Exception::kTokenUnusable;
    default:
        return static_cast<int>(rv);
    }
}

}  // namespace

PKCS11Exception::PKCS11Exception(unsigned long returnValue)
    : m_code(CodeOf(returnValue)), m_returnValue(returnValue)
{
    std::snprintf(m_text, sizeof m_text, "PKCS#11 error 0x%lX", returnValue);
}

PKCS11Exception::PKCS11Exception(const PKCS11Exception& other) noexcept
    : std::exception(other), m_code(other.m_code), m_returnValue(other.m_returnValue)
{
    std::memcpy(m_text, other.m_text, sizeof m_text);
}

PKCS11Exception& PKCS11Exception::operator=(const PKCS11Exception& other) noexcept
{
    m_code = other.m_code;
    m_returnValue = other.m_returnValue;
    std::memcpy(m_text, other.m_text, sizeof m_text);
    return *this;
}

PKCS11Exception::~PKCS11Exception() = default;

const char* PKCS11Exception::what() const noexcept
{
    return m_text;
}

}  // namespace TarnPKCS11Lib
