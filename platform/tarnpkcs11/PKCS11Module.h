#pragma once
// A PKCS#11 module (a Cryptoki shared library) loaded into the process.

#include <vector>

#include <tarnpkcs11/PKCS11Exception.h>
#include <tarnpkcs11/PKCS11Vector.h>
#include <tarnpkcs11/tarnpkcs11_export.h>

namespace TarnPKCS11Lib {

class Slot;

class TARNPKCS11_API PKCS11Module
{
public:
    // Loads the module file `path` (UTF-16) and reads its function list.
    // Throws PKCS11Exception with CKR_GENERAL_ERROR (5) for a null, empty or
    // unconvertible path, a file that does not load, or a library without
    // C_GetFunctionList.
    explicit PKCS11Module(const char16_t* path);
    // Finalises when this object initialised the module and was not told to
    // keep it (errors ignored), then unloads it. A module kept initialised
    // stays loaded, since another user in the process works with it.
    virtual ~PKCS11Module();
    PKCS11Module(const PKCS11Module&) = delete;
    PKCS11Module& operator=(const PKCS11Module&) = delete;

    // C_Initialize with OS locking. A module another user of the process
    // initialised already counts as initialised, but this object then does
    // not own the initialisation and never finalises it. Throws
    // PKCS11Exception with the module's CK_RV.
    void Initialize();
    // C_Finalize when this object owns the initialisation and was not told
    // to keep it; a module that says it is not initialised counts as
    // finalised. Throws PKCS11Exception with the module's CK_RV and then
    // stays initialised.
    void Finalize();
    // Leaves Cryptoki initialised at Finalize and the module loaded at
    // destruction: another user in the process (OpenSSL's PKCS#11 engine)
    // has bound to it and cannot start again after a C_Finalize.
    void KeepInitialized() { m_keep = true; }

    bool IsInitialized() const { return m_initialized; }
    bool OwnsInitialization() const { return m_ownsInitialization; }
    // The module's CK_FUNCTION_LIST (borrowed), for the slot and object calls.
    void* GetFunctionList() const { return m_pFunctions; }

    // The module's slots in its own order. With `tokenPresent` only slots
    // holding a token, with `initializedOnly` only those whose token is
    // initialised; a slot whose token cannot be used (gone, unrecognised,
    // the slot removed) is left out. The Slot objects belong to the module
    // and stay the same for one slot id across calls. Throws
    // PKCS11Exception (CKR_CRYPTOKI_NOT_INITIALIZED before Initialize).
    PKCS11Vector<Slot*> GetSlots(int tokenPresent, int initializedOnly);

private:
    void* m_hLibrary;    // dlopen handle, owned
    void* m_pFunctions;  // CK_FUNCTION_LIST*, the module's own
    bool m_initialized;
    bool m_ownsInitialization;
    bool m_keep;
    std::vector<Slot*> m_slots;  // owned, one per slot id seen
};

}  // namespace TarnPKCS11Lib
