// Prints the version texts of the Tarn libraries, as a host would show them
// in an "about" box or a support log: one block per library, its name and
// its own text indented below. Builds against the installed headers and
// libraries only.
#include <brasko/Brasko.h>
#include <brasko/TarnStringW.h>
#include <dostel/Dostel.h>
#include <mirvan/Mirvan.h>
#include <pellam/Pellam.h>
#include <velcor/Velcor.h>

#include <cstdio>
#include <exception>
#include <string>

#include "common/host_cli.h"
#include "common/host_text.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = example::kExitUsage;

const char kHelp[] =
    "usage: tarn-version [options]\n"
    "\n"
    "Prints the version text of every Tarn library this program is linked with:\n"
    "libbrasko, libmirvan, libdostel, libpellam and libvelcor, each as the library\n"
    "gives it (version, revision, build date and time).\n"
    "\n"
    "  -h, --help   this text\n"
    "\n"
    "Exit status:\n"
    "  0  every library gave its text\n"
    "  1  a library gave none (the others are still printed)\n"
    "  4  bad command line\n";

struct Library
{
    const char* name;
    int (*getVersion)(tarnstd::TarnStringW&);
};

const Library kLibraries[] = {
    {"libbrasko", Brasko_GetVersionString}, {"libmirvan", Mirvan_GetVersionString},
    {"libdostel", Dostel_GetVersionString}, {"libpellam", Pellam_GetVersionString},
    {"libvelcor", Velcor_GetVersionString},
};

bool Print(const Library& library)
{
    tarnstd::TarnStringW text;
    try {
        if (library.getVersion(text) != 1 || text.empty()) {
            example::ErrorLine(library.name, "no version text");
            return false;
        }
    } catch (const std::exception& e) {
        example::ErrorLine(library.name, e.what());
        return false;
    }
    std::string block = std::string(library.name) + "\n  ";
    for (char c : example::ToUtf8(text.c_str()))
        block += c == '\n' ? std::string("\n  ") : std::string(1, c);
    std::printf("%s\n", block.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    example::gProgram = "tarn-version";
    example::CommandLine line(argc, argv);
    while (line.Next())
        if (!line.Help())
            line.Unknown();
    const int parsed = line.Finish(kHelp, kExitUsage);
    if (parsed >= 0)
        return parsed;
    bool ok = true;
    for (const Library& library : kLibraries)
        ok = Print(library) && ok;
    return ok ? 0 : kExitFailure;
}
