/*
 * Hands a test a table of plain function pointers and records each call made through them. The
 * callbacks get no context argument, so a live host occupies one of four places in a global array,
 * and a template instance per place finds its host by index. Calls are appended to the host's
 * events in order, and Of and Opened filter them afterwards. A callback may run only while its
 * host lives, as the destructor clears the place.
 */
#include "fake_log_host.h"

#include <cstdlib>

namespace {

constexpr int kMaxHosts = 4;
FakeLogHost* g_hosts[kMaxHosts];

// Null text is stored as "<null>", so it differs from an empty text.
void Record(int index, const char* slot, void* handle, const char16_t* text)
{
    g_hosts[index]->events.push_back({slot, handle, text ? std::u16string(text) : u"<null>"});
}

template <int I>
struct Slots
{
    static int Open(const char16_t* name, void** handle)
    {
        Record(I, "open", nullptr, name);
        *handle = g_hosts[I]->nextHandle;
        return g_hosts[I]->openResult;
    }
    static void Close(void* h) { Record(I, "close", h, nullptr); }
    static int IsError(void* h) { return Enabled("isError", h); }
    static int IsWarning(void* h) { return Enabled("isWarning", h); }
    static int IsInfo(void* h) { return Enabled("isInfo", h); }
    static int IsDebug(void* h) { return Enabled("isDebug", h); }
    static void Error(void* h, const char16_t* t) { Record(I, "error", h, t); }
    static void Warning(void* h, const char16_t* t) { Record(I, "warning", h, t); }
    static void Info(void* h, const char16_t* t) { Record(I, "info", h, t); }
    static void Debug(void* h, const char16_t* t) { Record(I, "debug", h, t); }
    static void Reserved() { abort(); }  // never called

    static int Enabled(const char* slot, void* h)
    {
        Record(I, slot, h, nullptr);
        return g_hosts[I]->enabledResult;
    }
    static LogCallbacks Table()
    {
        // Filled by position, so the order must follow the fields of LogCallbacks.
        return {Open,    Close,    Reserved, IsError, IsWarning, IsInfo,
                IsDebug, Reserved, Error,    Warning, Info,      Debug};
    }
};

LogCallbacks TableFor(int index)
{
    switch (index) {
    case 0:
        return Slots<0>::Table();
    case 1:
        return Slots<1>::Table();
    case 2:
        return Slots<2>::Table();
    // Covers index 3; a larger kMaxHosts needs more cases here.
    default:
        return Slots<3>::Table();
    }
}

}  // namespace

FakeLogHost::FakeLogHost() : nextHandle(this), m_table{}, m_index(-1)
{
    for (int i = 0; i < kMaxHosts; ++i) {
        if (!g_hosts[i]) {
            g_hosts[i] = this;
            m_index = i;
            break;
        }
    }
    // A fifth host alive at once ends the test program.
    if (m_index < 0)
        abort();
    m_table = TableFor(m_index);
}

FakeLogHost::~FakeLogHost()
{
    g_hosts[m_index] = nullptr;
}

std::vector<LogEvent> FakeLogHost::Of(const std::string& slot) const
{
    std::vector<LogEvent> out;
    for (const LogEvent& e : events)
        if (e.slot == slot)
            out.push_back(e);
    return out;
}

std::vector<std::u16string> FakeLogHost::Opened() const
{
    std::vector<std::u16string> names;
    for (const LogEvent& e : Of("open"))
        names.push_back(e.text);
    return names;
}
