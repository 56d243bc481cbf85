#define OPENSSL_SUPPRESS_DEPRECATED  // ENGINE_load_builtin_engines
#include <velcor/Velcor.h>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <velcor/Pkcs11Manager.h>

#include <mutex>
#include <new>
#include <string>

#include <curl/curl.h>

#include <dostel/Dostel.h>
#include <mirvan/Mirvan.h>
#include <pellam/Pellam.h>

#include "capi_startup.h"
#include "support/logger.h"
#include "support/tarn_init_crypto.h"
#include "support/tarn_obj.h"
#include "support/text.h"
#include "tarn_build_info.h"
#include "velcor_version.h"
#include "x509_ext_register.h"

namespace {

const char kVersion[] = "v2.19.2.0";

// velcor's root logger. Constant-initialised; the one unload action of the
// logging state is closing and deleting it.
struct RootLogger
{
    Logger* logger;
    ~RootLogger() { delete logger; }
};
RootLogger g_root{};

}  // namespace

std::u16string VelcorVersionText()
{
    std::u16string text = u"Version:";
    text += NarrowToWide(kVersion, "char");
    text += u",Revision:";
    text += NarrowToWide(TARN_BUILD_REVISION, "char");
    text += u",Build date:";
    text += NarrowToWide(__DATE__, "char");
    text += u",Build time:";
    text += NarrowToWide(__TIME__, "char");
    return text;
}

int Velcor_InitializeLogging(const LogCallbacks* table, bool alsoSiblings)
{
    if (!InstallLogCallbacks(table))
        return 0;
    auto* fresh = new Logger(u".Velcor");
    if (g_root.logger && g_root.logger != fresh)
        delete g_root.logger;
    g_root.logger = fresh;
    std::u16string version = VelcorVersionText();
    if (!version.empty())
        fresh->Debug(version.c_str());
    if (!alsoSiblings)
        return 1;
    if (!Pellam_InitializeLogging(table))
        return 0;
    if (!Dostel_InitializeLogging(table))
        return 0;
    return Mirvan_InitializeLogging(table);
}

int Velcor_GetVersionString(tarnstd::TarnStringW& out)
{
    out = VelcorVersionText().c_str();
    return out.empty() ? 0 : 1;
}

int Velcor_UnInitializeLogging()
{
    delete g_root.logger;  // closes the channel
    g_root.logger = nullptr;
    return 1;
}

namespace {

// Undoes a start-up that could not finish; `why` goes to the Debug log.
int StartupFailed(const char16_t* why)
{
    Logger log(u".Velcor");
    log.DebugF(u"Velcor_Initialize: %ls", why);
    TARN_OpenSSL_Crypto_Cleanup();
    return 0;
}

// libcurl's global state is shared by every library of the process;
// Debian's libcurl counts curl_global_init and curl_global_cleanup calls,
// so one unpaired cleanup would tear it down under the others. libvelcor
// starts it at most once per process and never cleans it up. A failed
// start is tried again by the next Initialize.
void StartCurlOnce()
{
    static std::mutex lock;
    static bool started = false;
    std::lock_guard<std::mutex> hold(lock);
    if (started)
        return;
    const CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
    if (result == CURLE_OK) {
        started = true;
        return;
    }
    Logger log(u".Velcor");
    if (log.IsErrorEnabled())
        log.ErrorF(u"Velcor_Initialize: curl_global_init failed. Result code=%d",
                   static_cast<int>(result));
}

}  // namespace

int Velcor_Initialize(int flags)
{
    TARN_OpenSSL_Crypto_Startup();
    if (TARN_OpenSSL_Providers_Startup() != 0)
        return StartupFailed(u"the default provider is not available");
    // Lists "dynamic" among others; none of them becomes a default.
    ENGINE_load_builtin_engines();
    ERR_clear_error();
    if (!VelcorLib::CapiStartup()) {
        // A packaging mistake more than a fault: the host sees 0 only, so
        // the Error line says where the engine was looked for.
        Logger log(u".Velcor");
        if (log.IsErrorEnabled()) {
            const std::string folder = VelcorLib::LibraryFolder();
            log.ErrorF(u"Velcor_Initialize: the capi engine cannot be taken from %hs/capi.so; "
                       u"capi.so must sit beside libvelcor",
                       folder.empty() ? "(libvelcor's folder is unknown)" : folder.c_str());
        }
        return StartupFailed(u"the capi engine cannot be taken");
    }
    if (TARN_Obj_AddAll() != 0 || VelcorLib::RegisterExtensionMethods() != 0) {
        VelcorLib::CapiShutdown();
        return StartupFailed(u"OpenSSL refused an object identifier or an extension method");
    }
    ERR_clear_error();
    StartCurlOnce();
    return Mirvan_Initialize(flags);
}

int Velcor_Uninitialize()
{
    VelcorLib::CapiShutdown();
    TARN_OpenSSL_Crypto_Cleanup();
    return Mirvan_Uninitialize();
}

int Velcor_InitializePkcs11(const char16_t* modulePath, const char16_t* enginePath)
{
    try {
        return VelcorLib::Pkcs11Manager::GetInstance().Initialize(modulePath, enginePath);
    } catch (const std::bad_alloc&) {
        return 0;  // a C caller cannot take an exception
    }
}

int Velcor_UninitializePkcs11()
{
    try {
        return VelcorLib::Pkcs11Manager::GetInstance().Finalize();
    } catch (const std::bad_alloc&) {
        return 0;  // a C caller cannot take an exception
    }
}
