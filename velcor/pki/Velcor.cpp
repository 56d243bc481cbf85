#include <velcor/Velcor.h>

#include <dostel/Dostel.h>
#include <mirvan/Mirvan.h>
#include <pellam/Pellam.h>

#include "support/logger.h"
#include "support/text.h"
#include "tarn_build_info.h"
#include "velcor_version.h"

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
