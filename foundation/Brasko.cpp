#include <brasko/Brasko.h>

#include "convert_to_wide.h"
#include "tarn_build_info.h"

namespace {

// __DATE__ and __TIME__ follow SOURCE_DATE_EPOCH when the build sets it.
const char kProduct[] = "Brasko";
const char kVersion[] = "v1.1.1.0";
const char kRevision[] = TARN_BUILD_REVISION;
const char kBuildDate[] = __DATE__;
const char kBuildTime[] = __TIME__;

void AppendLine(tarnstd::TarnStringW& text, const char16_t* label, const char* value)
{
    text += label;
    text += tarnstd::ConvertToWide(value, 0, "char");
}

}  // namespace

int Brasko_Initialize()
{
    return 1;
}

int Brasko_Uninitialize()
{
    return 1;
}

int Brasko_GetVersionString(tarnstd::TarnStringW& out)
{
    tarnstd::TarnStringW text;
    AppendLine(text, u"Product: ", kProduct);
    AppendLine(text, u"\nVersion: ", kVersion);
    AppendLine(text, u"\nRevision: ", kRevision);
    AppendLine(text, u"\nBuild date: ", kBuildDate);
    AppendLine(text, u"\nBuild time: ", kBuildTime);
    out += text;
    return out.empty() ? 0 : 1;
}
