#pragma once
// A recording host table installed in one library (through its
// <Library>_InitializeLogging) while alive: objects made afterwards write
// to it. Every level is enabled unless `enabled` is 0.
#include <string>
#include <vector>

#include "common/printers.h"
#include "fake_log_host.h"

class LibraryLogCapture
{
public:
    using Install = int (*)(const LogCallbacks* table);

    explicit LibraryLogCapture(Install install, int enabled = 1) : m_install(install)
    {
        m_host.enabledResult = enabled;
        m_install(m_host.Table());
    }
    ~LibraryLogCapture() { m_install(nullptr); }
    LibraryLogCapture(const LibraryLogCapture&) = delete;
    LibraryLogCapture& operator=(const LibraryLogCapture&) = delete;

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
    // Every text written at any level, one per line.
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
    Install m_install;
    FakeLogHost m_host;
};
