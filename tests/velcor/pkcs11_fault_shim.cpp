// A PKCS#11 module of the tests' own: it hands out SoftHSM2's function
// table with C_Login and C_FindObjectsInit wrapped, so that a test can make
// a token answer what SoftHSM2 never does (a locked PIN, a token or device
// that went away, a failing search). Everything else is SoftHSM2's own.
//
// The wrapper library, OpenSSL's PKCS#11 engine and the test load this file
// by one path, so they share one instance and one fault table. The test
// finds TarnShimSetFault with dlsym.
#include <p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <new>

#ifndef TARN_SOFTHSM2_MODULE
#error "TARN_SOFTHSM2_MODULE must name SoftHSM2's module"
#endif

namespace {

// Which wrapped call fails, on which slot, with what, how often.
struct Fault
{
    CK_SLOT_ID slot = 0;
    bool anySlot = true;
    CK_RV rv = CKR_OK;
    int remaining = 0;  // < 0: every call
};

struct Shim
{
    std::mutex mutex;
    void* handle = nullptr;
    CK_FUNCTION_LIST_PTR real = nullptr;
    CK_FUNCTION_LIST table{};
    Fault login;
    Fault findObjectsInit;
};

// Never destroyed, and never on the heap: OpenSSL's PKCS#11 engine may
// call through the table at exit, after this file's destructors, and a
// wrapper that unloads the shim must not leave a block behind.
Shim& S()
{
    alignas(Shim) static unsigned char storage[sizeof(Shim)];
    static Shim* shim = new (storage) Shim;
    return *shim;
}

// The fault to inject for a call on `session`, or CKR_OK.
CK_RV Injected(Fault Shim::*which, CK_SESSION_HANDLE session)
{
    Shim& s = S();
    CK_SESSION_INFO info{};
    const bool knowsSlot = s.real->C_GetSessionInfo(session, &info) == CKR_OK;
    std::lock_guard<std::mutex> lock(s.mutex);
    Fault& f = s.*which;
    if (f.remaining == 0 || f.rv == CKR_OK)
        return CKR_OK;
    if (!f.anySlot && (!knowsSlot || info.slotID != f.slot))
        return CKR_OK;
    if (f.remaining > 0)
        --f.remaining;
    return f.rv;
}

CK_RV WrappedLogin(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                   CK_ULONG pinLength)
{
    const CK_RV rv = Injected(&Shim::login, session);
    return rv != CKR_OK ? rv : S().real->C_Login(session, user, pin, pinLength);
}

CK_RV WrappedFindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR templ, CK_ULONG count)
{
    const CK_RV rv = Injected(&Shim::findObjectsInit, session);
    return rv != CKR_OK ? rv : S().real->C_FindObjectsInit(session, templ, count);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    if (!list)
        return CKR_ARGUMENTS_BAD;
    Shim& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.real) {
        s.handle = dlopen(TARN_SOFTHSM2_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!s.handle)
            return CKR_GENERAL_ERROR;
        using GetList = CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR);
        auto get = reinterpret_cast<GetList>(dlsym(s.handle, "C_GetFunctionList"));
        CK_FUNCTION_LIST_PTR real = nullptr;
        if (!get || get(&real) != CKR_OK || !real)
            return CKR_GENERAL_ERROR;
        s.real = real;
        s.table = *real;
        s.table.C_Login = WrappedLogin;
        s.table.C_FindObjectsInit = WrappedFindObjectsInit;
    }
    *list = &s.table;
    return CKR_OK;
}

// Makes `function` ("C_Login" or "C_FindObjectsInit") answer `rv` for the
// next `times` calls (a negative count: every call) on `slot`, or on every
// slot when `anySlot` is non-zero. `rv` CKR_OK clears the fault. 0 for an
// unknown function.
__attribute__((visibility("default"))) int
TarnShimSetFault(const char* function, unsigned long slot, int anySlot, unsigned long rv, int times)
{
    Shim& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    Fault* f = nullptr;
    if (function && std::strcmp(function, "C_Login") == 0)
        f = &s.login;
    else if (function && std::strcmp(function, "C_FindObjectsInit") == 0)
        f = &s.findObjectsInit;
    if (!f)
        return 0;
    f->slot = slot;
    f->anySlot = anySlot != 0;
    f->rv = rv;
    f->remaining = times;
    return 1;
}

}  // extern "C"
