#include "fuzz_common.h"

namespace fuzzkit {
namespace {

int Open(const char16_t* fullName, void** handle)
{
    static int channel;
    (void)fullName;
    *handle = &channel;
    return 1;
}

void Close(void*) {}

int Enabled(void*)
{
    return 1;
}

void Write(void*, const char16_t* text)
{
    size_t units = 0;
    while (text[units] != 0)
        ++units;
    // Keep the walk from being optimised away.
    asm volatile("" : : "r"(units));
}

const LogCallbacks kTable = {Open,    Close,   nullptr, Enabled, Enabled, Enabled,
                             Enabled, nullptr, Write,   Write,   Write,   Write};

}  // namespace

const LogCallbacks* ReadingLogTable()
{
    return &kTable;
}

}  // namespace fuzzkit
