#include "tarnpkcs11/PKCS11Module.h"

#include <dlfcn.h>

#include <string>
#include <vector>

#include "pkcs11_api.h"
#include "tarnpkcs11/Slot.h"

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
    for (Slot* slot : m_slots)
        delete slot;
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

namespace {

// A fixed-width token text without its blank padding.
std::string Trimmed(const unsigned char* text, std::size_t size)
{
    std::size_t n = size;
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0'))
        --n;
    return std::string(reinterpret_cast<const char*>(text), n);
}

bool TokenUnusable(CK_RV rv)
{
    return PKCS11Exception(rv).GetCode() == PKCS11Exception::kTokenUnusable;
}

}  // namespace

PKCS11Vector<Slot*> PKCS11Module::GetSlots(int tokenPresent, int initializedOnly)
{
    if (!m_initialized)
        throw PKCS11Exception(CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_FUNCTION_LIST* f = Functions(m_pFunctions);
    const CK_BBOOL present = tokenPresent ? CK_TRUE : CK_FALSE;
    // Slots may come and go between the two calls: ask again while the
    // list grows, a bounded number of times.
    std::vector<CK_SLOT_ID> ids;
    CK_RV rv = CKR_BUFFER_TOO_SMALL;
    for (int attempt = 0; attempt < 8 && rv == CKR_BUFFER_TOO_SMALL; ++attempt) {
        CK_ULONG count = 0;
        rv = f->C_GetSlotList(present, nullptr, &count);
        if (rv != CKR_OK)
            throw PKCS11Exception(rv);
        ids.resize(count);
        if (count == 0)
            break;
        rv = f->C_GetSlotList(present, ids.data(), &count);
        if (rv == CKR_OK)
            ids.resize(count);
    }
    if (rv != CKR_OK)
        throw PKCS11Exception(rv);

    PKCS11Vector<Slot*> out;
    for (CK_SLOT_ID id : ids) {
        CK_TOKEN_INFO info{};
        bool haveInfo = false;
        if (tokenPresent || initializedOnly) {
            rv = f->C_GetTokenInfo(id, &info);
            if (rv != CKR_OK) {
                if (TokenUnusable(rv))
                    continue;
                throw PKCS11Exception(rv);
            }
            haveInfo = true;
            if (initializedOnly && !(info.flags & CKF_TOKEN_INITIALIZED))
                continue;
        }
        Slot* slot = nullptr;
        for (Slot* known : m_slots) {
            if (known->GetFullSlotId() == id)
                slot = known;
        }
        if (!slot) {
            m_slots.reserve(m_slots.size() + 1);
            slot = new Slot(m_pFunctions, id);
            m_slots.push_back(slot);
        }
        if (haveInfo)
            slot->SetTokenInfo(Trimmed(info.label, sizeof info.label),
                               Trimmed(info.serialNumber, sizeof info.serialNumber));
        out.Add(slot);
    }
    return out;
}

}  // namespace TarnPKCS11Lib
