#define OPENSSL_SUPPRESS_DEPRECATED  // the ENGINE API
#include "capi_startup.h"

#include <dlfcn.h>
#include <openssl/engine.h>
#include <openssl/err.h>

#include <climits>
#include <cstdlib>

#include "engine_holder.h"
#include "support/text.h"

namespace VelcorLib {

namespace {

// The capi engine's command numbers.
constexpr int kCmdKeyType = 204;
constexpr int kCmdCspName = 207;
constexpr int kCmdCspType = 208;
constexpr int kCmdLookupMethod = 211;
constexpr int kCmdStoreFlags = 213;
constexpr long kLookupByContainer = 3;
constexpr long kStoreCurrentUser = 0;

HeldEngine& Capi()
{
    static HeldEngine engine;
    return engine;
}

}  // namespace

std::string LibraryFolder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        return {};
    std::string path(resolved);
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    path.resize(slash == 0 ? 1 : slash);
    return path;
}

bool CapiStartup()
{
    std::string folder = LibraryFolder();
    // An empty folder loads nothing; a listed "capi" may still be found.
    std::string soPath = folder.empty() ? std::string() : folder + "/capi.so";
    return Capi().Take("capi", soPath, nullptr);
}

bool CapiShutdown()
{
    return Capi().Release();
}

ENGINE* CapiEngine()
{
    ENGINE* e = Capi().Get();
    if (e && !ENGINE_up_ref(e))
        return nullptr;
    return e;
}

bool CapiSetUpForKey(const char16_t* cspName, uint32_t cspType, uint32_t keySpec)
{
    ENGINE* e = Capi().Get();
    if (!e || !cspName)
        return false;
    const std::string name = WideToNarrow(cspName, "char");
    if (name.empty())
        return false;
    ERR_clear_error();
    const bool ok = ENGINE_ctrl(e, kCmdCspType, static_cast<long>(cspType), nullptr, nullptr) &&
                    ENGINE_ctrl(e, kCmdCspName, 0, const_cast<char*>(name.c_str()), nullptr) &&
                    ENGINE_ctrl(e, kCmdKeyType, static_cast<long>(keySpec), nullptr, nullptr) &&
                    ENGINE_ctrl(e, kCmdLookupMethod, kLookupByContainer, nullptr, nullptr) &&
                    ENGINE_ctrl(e, kCmdStoreFlags, kStoreCurrentUser, nullptr, nullptr);
    ERR_clear_error();
    return ok;
}

std::mutex& CapiKeyLoadMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace VelcorLib
