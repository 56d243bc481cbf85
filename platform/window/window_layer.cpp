#include "platform/window/window_layer.h"

#include <mutex>

namespace tarn::window {
namespace {

class NullBackend final : public WindowBackend {
public:
    void EnumWindows(const std::function<bool(HWND)>&) override {}
    bool IsWindowVisible(HWND) override { return false; }
    uint32_t GetWindowProcessId(HWND) override { return 0; }
    std::u16string GetWindowText(HWND, size_t) override { return {}; }
    bool IsWindow(HWND) override { return false; }
    bool IsHungAppWindow(HWND) override { return false; }
    bool IsIconic(HWND) override { return false; }
    void Restore(HWND) override {}
    HWND GetForegroundWindow() override { return 0; }
    bool SetForegroundWindow(HWND) override { return false; }
    bool IsTopmost(HWND) override { return false; }
    bool SetTopmost(HWND, bool) override { return false; }
    bool AttachThreadInput(HWND, HWND, bool) override { return false; }
};

struct LayerState {
    std::mutex mutex;
    // False: the process's own display; true: `displayName` ("" for none).
    bool named = false;
    std::string displayName;
    std::shared_ptr<WindowBackend> forTest;
};

LayerState& State()
{
    // Never destroyed: a search thread that outlives a host's exit must not
    // meet a torn-down mutex.
    static LayerState* state = new LayerState;
    return *state;
}

} // namespace

std::shared_ptr<WindowBackend> MakeNullBackend()
{
    return std::make_shared<NullBackend>();
}

std::shared_ptr<WindowBackend> CurrentBackend()
{
    LayerState& s = State();
    bool named;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.forTest)
            return s.forTest;
        named = s.named;
        name = s.displayName;
    }
    if (!named || !name.empty()) {
        // One connection per search: it lives as long as the search holds it.
        if (auto xcb = MakeXcbBackend(named ? name.c_str() : nullptr))
            return xcb;
    }
    return MakeNullBackend();
}

void SetDisplayName(const std::string& name)
{
    LayerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.named = true;
    s.displayName = name;
}

void UseProcessDisplay()
{
    LayerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.named = false;
    s.displayName.clear();
}

void SetBackendForTest(std::shared_ptr<WindowBackend> backend)
{
    LayerState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.forTest = std::move(backend);
}

} // namespace tarn::window
