#pragma once
// The one process-wide owner of the PKCS#11 module and of OpenSSL's
// "pkcs11" engine through which keys on its tokens are used.

#include <openssl/types.h>

#include <velcor/velcor_export.h>

namespace TarnPKCS11Lib {
class PKCS11Module;
}

namespace VelcorLib {

class VELCOR_API Pkcs11Manager
{
public:
    // The process's instance, made on first use (thread-safe) and destroyed
    // at exit; its destruction releases nothing.
    static Pkcs11Manager& GetInstance();

    // A copy points to the same module; hosts initialise and finalise only
    // the instance of GetInstance.
    Pkcs11Manager(const Pkcs11Manager& other) = default;
    Pkcs11Manager& operator=(const Pkcs11Manager& other) = default;

    // The held module (borrowed), null when not initialised.
    TarnPKCS11Lib::PKCS11Module* GetModule();
    const TarnPKCS11Lib::PKCS11Module* GetModule() const;

    // Loads and initialises the module `modulePath` and, with an
    // `enginePath`, takes OpenSSL's "pkcs11" engine with the module path set:
    // the engine listed already (a host's), else the file `enginePath`
    // loaded through "dynamic" (Velcor_Initialize must have run). 1 when
    // ready, 0 otherwise; never throws.
    // - A null module path, an empty converted path or a module that does
    //   not load or initialise gives 0, and nothing is kept.
    // - A manager holding a module gives 1 and changes nothing, also when
    //   this call brings an engine path the first did not.
    // - The engine, once taken, is kept for the life of the process (it
    //   cannot be bound again once it has used the module) and works with
    //   the module it was first given: a later Initialize naming another
    //   module with an engine path gives 0. A host that has loaded keys
    //   through its own "pkcs11" engine must name the same module.
    int Initialize(const char16_t* modulePath, const char16_t* enginePath);
    // Gives back our functional reference on the engine (which stays
    // listed), then finalises and deletes the module. The module is left
    // initialised when the engine was bound to it, since the engine's keys
    // and sessions need it. 1, or 0 when the module's finalisation failed
    // (the module then stays held); never throws.
    int Finalize();

    // A new reference to the engine taken by Initialize (free it with
    // ENGINE_free), or null when none is taken. Never looks the engine up by
    // id: that would load the system's engine on the default module.
    ENGINE* GetEngine();
    // The callback data that goes with velcor's PIN method to
    // ENGINE_load_private_key: it holds no PIN, so the engine asks the
    // method, which asks the platform's PIN handler.
    void* GetEnginePinCb();
    // velcor's PIN method for the engine (process-wide, never freed).
    UI_METHOD* GetEnginePinMethod();
    // Counts the modules this process has finalised: what was read from a
    // module (its Slot objects) belongs to the generation it was read in
    // and is stale once the number has moved on.
    unsigned long GetGeneration() const;

protected:
    Pkcs11Manager();
    virtual ~Pkcs11Manager();

private:
    TarnPKCS11Lib::PKCS11Module* m_pModule;  // owned between Initialize and Finalize
};

}  // namespace VelcorLib
