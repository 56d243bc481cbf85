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
#include "fake_log_host.h"

namespace httptest {

// Installs a recording host table in libmirvan while alive. Clients made
// afterwards write to it; every level is enabled.
class LogCapture
{
public:
    LogCapture() { Mirvan_InitializeLogging(m_host.Table()); }
    ~LogCapture() { Mirvan_InitializeLogging(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The texts written at `slot` ("error", "debug", ...), as UTF-8.
    std::vector<std::string> Lines(const std::string& slot) const
    {
        std::vector<std::string> out;
        for (const LogEvent& e : m_host.Of(slot))
            out.push_back(tarntest::ToUtf8(e.text));
        return out;
    }
    // Every text written at any level, one per line.
    std::string All() const
    {
        std::string out;
        for (const LogEvent& e : m_host.events)
            if (e.slot == "error" || e.slot == "warning" || e.slot == "info" || e.slot == "debug")
                out += tarntest::ToUtf8(e.text) + "\n";
        return out;
    }
    bool HasLine(const std::string& slot, const std::string& text) const
    {
        for (const std::string& line : Lines(slot))
            if (line == text)
                return true;
        return false;
    }
    std::vector<std::u16string> Opened() const { return m_host.Opened(); }
    void Clear() { m_host.events.clear(); }

private:
    FakeLogHost m_host;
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
