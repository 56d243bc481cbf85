// Prints the version texts of the Tarn libraries, as a host would show them
// in an "about" box or a support log. Builds against the installed headers
// and libraries only.
#include <brasko/Brasko.h>
#include <brasko/TarnStringW.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/host_text.h"

namespace {

using example::ToUtf8;

bool Print(const char* library, int (*getVersion)(tarnstd::TarnStringW&))
{
    tarnstd::TarnStringW text;
    if (getVersion(text) != 1) {
        std::fprintf(stderr, "%s: no version text\n", library);
        return false;
    }
    std::printf("%s\n\n", ToUtf8(text.c_str()).c_str());
    return true;
}

}  // namespace

int main()
{
    if (Brasko_Initialize() != 1) {
        std::fprintf(stderr, "Brasko_Initialize failed\n");
        return 1;
    }
    bool ok = Print("brasko", Brasko_GetVersionString);
    Brasko_Uninitialize();
    return ok ? 0 : 1;
}
