#define OPENSSL_SUPPRESS_DEPRECATED  // the ENGINE API
#include <velcor/Pkcs11Manager.h>

#include <openssl/engine.h>

#include <memory>
#include <string>

#include <tarnpkcs11/PKCS11Module.h>

#include "engine_holder.h"
#include "pkcs11_pin_ui.h"
#include "support/logger.h"
#include "support/text.h"

namespace VelcorLib {

namespace {

// The "pkcs11" engine and the module path it was given: process-wide, as
// the engine is, and shared by every copy of the manager.
struct EngineState
{
    HeldEngine engine;
    std::string modulePath;  // UTF-8; empty until the engine is first taken
};

EngineState& Engine()
{
    static EngineState state;
    return state;
}

// Process-wide like the module it counts; moved on each time a module is
// deleted.
unsigned long g_generation = 1;

}  // namespace

Pkcs11Manager& Pkcs11Manager::GetInstance()
{
    static Pkcs11Manager instance;
    return instance;
}

Pkcs11Manager::Pkcs11Manager() : m_pModule(nullptr) {}

Pkcs11Manager::~Pkcs11Manager() = default;

TarnPKCS11Lib::PKCS11Module* Pkcs11Manager::GetModule()
{
    return m_pModule;
}

const TarnPKCS11Lib::PKCS11Module* Pkcs11Manager::GetModule() const
{
    return m_pModule;
}

int Pkcs11Manager::Initialize(const char16_t* modulePath, const char16_t* enginePath)
{
    if (!modulePath)
        return 0;
    if (m_pModule)
        return 1;
    Logger log(u"Pkcs11Manager");
    try {
        const std::string module = WideToNarrow(modulePath, "char");
        const std::string engineFile =
            enginePath ? WideToNarrow(enginePath, "char") : std::string();
        if (module.empty() || (enginePath && engineFile.empty()))
            return 0;
        EngineState& state = Engine();
        if (enginePath && state.engine.Kept() && state.modulePath != module) {
            log.ErrorF(u"Initialize: the pkcs11 engine works with %ls already; start a new process "
                       u"for another module",
                       StringToWide(state.modulePath, "char").c_str());
            return 0;
        }
        auto held = std::make_unique<TarnPKCS11Lib::PKCS11Module>(modulePath);
        held->Initialize();
        if (enginePath) {
            const bool taken = state.engine.Take("pkcs11", engineFile, [&](ENGINE* e) {
                return ENGINE_ctrl_cmd_string(e, "MODULE_PATH", module.c_str(), 0) == 1;
            });
            if (!taken) {
                log.ErrorF(u"Initialize: cannot take the pkcs11 engine from %ls", enginePath);
                held->Finalize();
                return 0;
            }
            state.modulePath = module;
            held->KeepInitialized();
        }
        m_pModule = held.release();
        return 1;
    } catch (const std::exception& e) {
        log.ErrorF(u"Initialize: %ls", StringToWide(e.what(), "char").c_str());
        return 0;
    }
}

int Pkcs11Manager::Finalize()
{
    Engine().engine.Release();
    if (!m_pModule)
        return 1;
    try {
        m_pModule->Finalize();
    } catch (const std::exception& e) {
        Logger log(u"Pkcs11Manager");
        log.ErrorF(u"Finalize: %ls", StringToWide(e.what(), "char").c_str());
        return 0;
    }
    delete m_pModule;
    m_pModule = nullptr;
    ++g_generation;
    return 1;
}

ENGINE* Pkcs11Manager::GetEngine()
{
    ENGINE* e = Engine().engine.Get();
    if (e && !ENGINE_up_ref(e))
        return nullptr;
    return e;
}

void* Pkcs11Manager::GetEnginePinCb()
{
    return Pkcs11PinCallbackData();
}

UI_METHOD* Pkcs11Manager::GetEnginePinMethod()
{
    return Pkcs11PinMethod();
}

unsigned long Pkcs11Manager::GetGeneration() const
{
    return g_generation;
}

}  // namespace VelcorLib
