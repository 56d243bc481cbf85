#pragma once
// Helpers of libpellam's tests: its log captured through a host table, and
// byte arrays and wide strings from text.
#include <brasko/TarnArray.h>
#include <brasko/TarnStringW.h>
#include <pellam/Pellam.h>

#include <string>
#include <vector>

#include "common/printers.h"
#include "log_capture.h"

namespace pellamtest {

// libpellam's log, captured while alive (every level enabled).
class LogCapture : public LibraryLogCapture
{
public:
    LogCapture() : LibraryLogCapture(Pellam_InitializeLogging) {}
};

inline tarnstd::TarnArray<unsigned char> Bytes(const std::string& text)
{
    return tarnstd::TarnArray<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                             text.size());
}

inline std::string Text(const tarnstd::TarnArray<unsigned char>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

inline tarnstd::TarnStringW W(const std::string& utf8)
{
    return tarnstd::TarnStringW(tarntest::ToUtf16(utf8).c_str());
}

}  // namespace pellamtest
