#include "tarnpkcs11/PKCS11Module.h"

#include <dlfcn.h>

#include <string>

#include "pkcs11_api.h"

namespace TarnPKCS11Lib {

namespace {

CK_FUNCTION_LIST* Functions(void* p)
{
    return static_cast<CK_FUNCTION_LIST*>(p);
}

// Strict UTF-16 to UTF-8: a lone surrogate gives an empty result.
std::string ToUtf8(const char16_t* text)
{
    std::string out;
    for (const char16_t* p = text; *p; ++p) {
        uint32_t cp = *p;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (p[1] < 0xDC00 || p[1] > 0xDFFF)
                return {};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
            ++p;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return {};
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace

PKCS11Module::PKCS11Module(const char16_t* path)
    : m_hLibrary(nullptr), m_pFunctions(nullptr), m_initialized(false), m_ownsInitialization(false),
      m_keep(false)
{
    const std::string file = path ? ToUtf8(path) : std::string();
    if (file.empty())
        throw PKCS11Exception(CKR_GENERAL_ERROR);
    m_hLibrary = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_hLibrary)
        throw PKCS11Exception(CKR_GENERAL_ERROR);
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_hLibrary, "C_GetFunctionList"));
    CK_FUNCTION_LIST* list = nullptr;
    if (!getList || getList(&list) != CKR_OK || !list) {
        dlclose(m_hLibrary);
        throw PKCS11Exception(CKR_GENERAL_ERROR);
    }
    m_pFunctions = list;
}

PKCS11Module::~PKCS11Module()
{
    if (m_initialized && m_keep)
        return;  // stays loaded for the one who bound to it
    if (m_initialized && m_ownsInitialization)
        Functions(m_pFunctions)->C_Finalize(nullptr);
    dlclose(m_hLibrary);
}

void PKCS11Module::Initialize()
{
    if (m_initialized)
        return;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    const CK_RV rv = Functions(m_pFunctions)->C_Initialize(&args);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
        throw PKCS11Exception(rv);
    m_initialized = true;
    m_ownsInitialization = rv == CKR_OK;
}

void PKCS11Module::Finalize()
{
    if (!m_initialized)
        return;
    if (m_ownsInitialization && !m_keep) {
        const CK_RV rv = Functions(m_pFunctions)->C_Finalize(nullptr);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_NOT_INITIALIZED)
            throw PKCS11Exception(rv);
        m_initialized = false;
        m_ownsInitialization = false;
        return;
    }
    if (!m_keep)
        m_initialized = false;
}

}  // namespace TarnPKCS11Lib
