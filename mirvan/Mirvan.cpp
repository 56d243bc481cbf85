#include <mirvan/Mirvan.h>

#include <string>

#include "support/logger.h"
#include "support/tarn_init_ssl.h"
#include "support/text.h"
#include "tarn_build_info.h"

namespace {

const char kVersion[] = "v1.4.4.0";

}  // namespace

int Mirvan_Initialize(int flags)
{
    return TARN_ClientLibrary_Startup(flags, u"Mirvan");
}

int Mirvan_Uninitialize()
{
    return TARN_ClientLibrary_Cleanup();
}

int Mirvan_InitializeLogging(const LogCallbacks* table)
{
    return InstallLogCallbacks(table);
}

// __DATE__ and __TIME__ follow SOURCE_DATE_EPOCH when the build sets it.
int Mirvan_GetVersionString(tarnstd::TarnStringW& out)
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
