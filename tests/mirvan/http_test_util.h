#pragma once
// Helpers of the HTTP client tests: mirvan's log captured through a host
// table, byte arrays from text, and the number and detail a call throws.
#include <mirvan/Mirvan.h>
#include <mirvan/StlStringW.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspException.h>

#include <optional>
#include <string>
#include <vector>

#include "common/printers.h"
#include "log_capture.h"

namespace httptest {

// libmirvan's log, captured while alive (every level enabled).
class LogCapture : public LibraryLogCapture
{
public:
    LogCapture() : LibraryLogCapture(Mirvan_InitializeLogging) {}
};

inline MirvanLib::TspArray<unsigned char> Bytes(const std::string& text)
{
    return MirvanLib::TspArray<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                              text.size());
}

inline std::string Text(const MirvanLib::TspArray<unsigned char>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

inline MirvanLib::StlStringW W(const std::string& utf8)
{
    return MirvanLib::StlStringW(tarntest::ToUtf16(utf8).c_str());
}

// The number a call throws (nullopt when it returns), and its detail
// ("(null)" for none).
template <class F>
std::optional<int> CodeOf(F&& call, std::string* detail = nullptr)
{
    try {
        call();
    } catch (const MirvanLib::TspException& e) {
        if (detail)
            *detail = e.GetErrorMessage() ? tarntest::ToUtf8(e.GetErrorMessage()) : "(null)";
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

}  // namespace httptest
