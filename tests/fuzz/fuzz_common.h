#pragma once
// What every fuzz target shares: a host logging table that accepts every
// level (so the log lines about hostile input are formatted too) and reads
// each text to its end, and small helpers over the fuzzer's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/LogCallbacks.h"

namespace fuzzkit {

// Every slot present and every level enabled; a written text is walked to
// its terminator, so a text built past its buffer shows up under ASan.
const LogCallbacks* ReadingLogTable();

// The input as a zero-terminated text (embedded NUL bytes end it early, as
// they would for a C caller).
inline std::string Text(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A check of the target's own oracle: a wrong result is a finding, and
// abort() makes libFuzzer keep the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            __builtin_printf("FUZZ_CHECK failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);   \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

}  // namespace fuzzkit
