// Prints the version texts of the Tarn libraries, as a host would show them
// in an "about" box or a support log. Builds against the installed headers
// and libraries only.
#include <brasko/Brasko.h>
#include <brasko/TarnStringW.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The libraries' wide text is UTF-16; a terminal wants UTF-8. An unpaired
// surrogate becomes U+FFFD.
std::string ToUtf8(const char16_t* text)
{
    std::string out;
    for (const char16_t* p = text; p && *p; ++p) {
        std::uint32_t cp = *p;
        if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (std::uint32_t(p[1]) - 0xDC00);
            ++p;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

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
