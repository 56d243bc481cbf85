#include <pellam/Pellam.h>

#include <mutex>
#include <string>

#include <curl/curl.h>

#include "support/logger.h"
#include "support/tarn_init_ssl.h"
#include "support/text.h"
#include "tarn_build_info.h"

namespace {

const char kProduct[] = "Pellam";
const char kVersion[] = "v1.2.5.0";

// Whether libcurl's global state was started by this library.
struct StartupState
{
    std::mutex lock;
    bool curlStarted;
};
StartupState g_startup{};

// libcurl's global state is process-wide and counted: every
// curl_global_init wants its curl_global_cleanup, and the last clean-up
// tears libcurl down, also under the transfers of mirvan, dostel, velcor
// and the host (curl_easy_init takes no count when libcurl is already up).
// So libpellam starts it at most once per process and never cleans it up;
// libcurl frees nothing that outlives the process. A failed start is tried
// again by the next Initialize.
void StartCurlOnce()
{
    std::lock_guard<std::mutex> hold(g_startup.lock);
    if (g_startup.curlStarted)
        return;
    const CURLcode result = curl_global_init(CURL_GLOBAL_ALL);
    if (result == CURLE_OK) {
        g_startup.curlStarted = true;
        return;
    }
    Logger logger(u"Pellam");
    if (logger.IsErrorEnabled())
        logger.ErrorF(u"Pellam_Initialize: curl_global_init failed. Result code=%d",
                      static_cast<int>(result));
}

void AppendLine(std::u16string& text, const char16_t* label, const char* value)
{
    if (!text.empty())
        text += u'\n';
    text += label;
    text += NarrowToWide(value, "char");
}

}  // namespace

int Pellam_Initialize(int flags)
{
    if (!TARN_ClientLibrary_Startup(flags, u"Pellam"))
        return 0;
    StartCurlOnce();
    return 1;
}

// No curl_global_cleanup (see StartCurlOnce).
int Pellam_Uninitialize()
{
    return TARN_ClientLibrary_Cleanup();
}

int Pellam_InitializeLogging(const LogCallbacks* table)
{
    return InstallLogCallbacks(table);
}

// __DATE__ and __TIME__ follow SOURCE_DATE_EPOCH when the build sets it.
int Pellam_GetVersionString(tarnstd::TarnStringW& out)
{
    std::u16string text;
    AppendLine(text, u"Product: ", kProduct);
    AppendLine(text, u"Version: ", kVersion);
    AppendLine(text, u"Revision: ", TARN_BUILD_REVISION);
    AppendLine(text, u"Build date: ", __DATE__);
    AppendLine(text, u"Build time: ", __TIME__);
    out += text.c_str();
    return out.empty() ? 0 : 1;
}
