#pragma once
// A host logging table that records every call (slot, handle, text), for
// the logger tests here and the cross-library tests in tests/abi.
#include <string>
#include <vector>

#include "support/LogCallbacks.h"

struct LogEvent
{
    std::string slot;  // "open", "close", "error", "warning", "info", "debug", "is..."
    void* handle;
    std::u16string text;
};

class FakeLogHost
{
public:
    FakeLogHost();
    ~FakeLogHost();
    FakeLogHost(const FakeLogHost&) = delete;
    FakeLogHost& operator=(const FakeLogHost&) = delete;

    // The table; each FakeLogHost has its own (up to four at a time), so
    // tables installed in different libraries can be told apart.
    const LogCallbacks* Table() const { return &m_table; }

    std::vector<LogEvent> events;
    int openResult = 1;     // what `open` returns
    int enabledResult = 1;  // what the is-enabled slots return
    void* nextHandle;       // written through handleOut by `open`

    std::vector<LogEvent> Of(const std::string& slot) const;
    // Channel names passed to `open`.
    std::vector<std::u16string> Opened() const;

private:
    LogCallbacks m_table;
    int m_index;
};
