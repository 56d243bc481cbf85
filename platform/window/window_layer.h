#pragma once
// The window functions the PIN-window search calls, behind one interface.
// Backends: null (no windows at all), X11 through libxcb, and whatever a
// test installs.
//
// By default the search uses the process's own X display, the way every X
// client finds it: libxcb's xcb_connect(NULL, ...) reads DISPLAY. That is
// the one environment value the libraries depend on, because a PIN window
// appears on the user's display and nowhere else. Without a display (DISPLAY
// unset, or a server that does not answer) the null backend runs and the
// search is inert. A test names its own display with SetDisplayName.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarn::window {

// A top-level window; 0 is "no window".
using HWND = uint64_t;

class WindowBackend {
public:
    virtual ~WindowBackend() = default;
    // Calls `visit` for each top-level window in stacking or creation order
    // until it answers false.
    virtual void EnumWindows(const std::function<bool(HWND)>& visit) = 0;
    virtual bool IsWindowVisible(HWND window) = 0;
    // The process that owns the window; 0 when unknown (never ours).
    virtual uint32_t GetWindowProcessId(HWND window) = 0;
    // The title as UTF-16, at most `maxUnits` units; empty when it has none.
    virtual std::u16string GetWindowText(HWND window, size_t maxUnits) = 0;
    virtual bool IsWindow(HWND window) = 0;
    virtual bool IsHungAppWindow(HWND window) = 0;
    virtual bool IsIconic(HWND window) = 0;
    // The SC_RESTORE system command.
    virtual void Restore(HWND window) = 0;
    // 0 when no window has the focus.
    virtual HWND GetForegroundWindow() = 0;
    virtual bool SetForegroundWindow(HWND window) = 0;
    virtual bool IsTopmost(HWND window) = 0;
    virtual bool SetTopmost(HWND window, bool topmost) = 0;
    // AttachThreadInput between the threads owning `from` and `to`.
    virtual bool AttachThreadInput(HWND from, HWND to, bool attach) = 0;
};

// The backend a search should use now; never null. A caller keeps the
// pointer for the length of its search, so a change of backend meanwhile
// cannot pull it from under the caller.
std::shared_ptr<WindowBackend> CurrentBackend();

// The X11 display to search in place of the process's own; "" searches
// none (the null backend).
void SetDisplayName(const std::string& name);
// Back to the default: the process's own display.
void UseProcessDisplay();
// Installs a backend in place of the one the display name selects; null
// gives the choice back to the display name.
void SetBackendForTest(std::shared_ptr<WindowBackend> backend);

// The backends this layer carries.
std::shared_ptr<WindowBackend> MakeNullBackend();
// Null when libxcb.so.1 cannot be loaded or the display cannot be opened.
// A null name is the process's own display (DISPLAY, read by libxcb).
std::shared_ptr<WindowBackend> MakeXcbBackend(const char* displayName);

} // namespace tarn::window
