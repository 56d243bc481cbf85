#include <dostel/Dostel.h>

#include <string>

#include "support/logger.h"
#include "support/tarn_init_crypto.h"
#include "support/tarn_init_ssl.h"
#include "support/text.h"
#include "tarn_build_info.h"

namespace {

const char kVersion[] = "v1.5.4.0";

// Whether the missing legacy provider was reported; once per process.
struct StartupState
{
    bool legacyWarned;
};
StartupState g_startup{};

void WarnLegacyMissingOnce()
{
    if (TARN_OpenSSL_LegacyProviderLoaded() || g_startup.legacyWarned)
        return;
    g_startup.legacyWarned = true;
    Logger logger(u"Dostel");
    if (logger.IsWarningEnabled())
        logger.Warning(u"Dostel_Initialize: OpenSSL's legacy provider is not available; "
                       u"PKCS#12 files in old encryptions (RC2, 3DES) cannot be opened.");
}

}  // namespace

int Dostel_Initialize(int flags)
{
    if (!TARN_OpenSSL_SSL_Startup())
        return 0;
    if (TARN_OpenSSL_Providers_Startup() != 0)
        return 0;
    WarnLegacyMissingOnce();
    if ((flags & 1) && TARN_OpenSSL_Thread_Startup() != 0) {
        TARN_OpenSSL_Crypto_Cleanup();
        return 0;
    }
    return 1;
}

// No OPENSSL_cleanup, X509V3_EXT_cleanup or CONF_modules_unload: they tear
// down what velcor, mirvan, pellam and the host still use, and after
// OPENSSL_cleanup OpenSSL never starts again in this process.
int Dostel_Uninitialize()
{
    TARN_OpenSSL_Crypto_Cleanup();
    return TARN_OpenSSL_Thread_Cleanup() == 0 ? 1 : 0;
}

int Dostel_InitializeLogging(const LogCallbacks* table)
{
    return InstallLogCallbacks(table);
}

// __DATE__ and __TIME__ follow SOURCE_DATE_EPOCH when the build sets it.
int Dostel_GetVersionString(tarnstd::TarnStringW& out)
{
    std::u16string text = u"Version:";
    text += NarrowToWide(kVersion, "char");
    text += u",Revision:";
    text += NarrowToWide(TARN_BUILD_REVISION, "char");
    text += u",Build date:";
    text += NarrowToWide(__DATE__, "char");
    text += u",Build time:";
    text += NarrowToWide(__TIME__, "char");
    out = text.c_str();
    return out.empty() ? 0 : 1;
}
