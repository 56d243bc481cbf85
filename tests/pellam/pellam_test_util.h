#pragma once
// Helpers of libpellam's tests: its log captured through a host table, and
// byte arrays and wide strings from text.
#include <brasko/TarnArray.h>
#include <brasko/TarnStringW.h>
#include <pellam/Pellam.h>

#include <string>
#include <vector>

#include "common/printers.h"
#include "fake_log_host.h"

namespace pellamtest {

// Installs a recording host table in libpellam while alive. Objects made
// afterwards write to it; every level is enabled.
class LogCapture
{
public:
    LogCapture() { Pellam_InitializeLogging(m_host.Table()); }
    ~LogCapture() { Pellam_InitializeLogging(nullptr); }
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
    bool HasLine(const std::string& slot, const std::string& text) const
    {
        for (const std::string& line : Lines(slot))
            if (line == text)
                return true;
        return false;
    }
    // Every text at any level, one per line.
    std::string All() const
    {
        std::string out;
        for (const LogEvent& e : m_host.events)
            if (e.slot == "error" || e.slot == "warning" || e.slot == "info" || e.slot == "debug")
                out += tarntest::ToUtf8(e.text) + "\n";
        return out;
    }
    std::vector<std::u16string> Opened() const { return m_host.Opened(); }
    void Clear() { m_host.events.clear(); }

private:
    FakeLogHost m_host;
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
