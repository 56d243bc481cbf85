#pragma once
// The window functions the PIN-window search calls, behind one interface.
// Backends: null (no windows at all; the default), X11 through libxcb (when
// a display name was handed over) and whatever a test installs.
//
// Nothing here reads DISPLAY: a host or a test names the display with
// SetDisplayName. Without a name the null backend runs and no display is
// ever opened, so the search is inert.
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

// The X11 display to search ("" or never called: none, the null backend).
void SetDisplayName(const std::string& name);
// Installs a backend in place of the one the display name selects; null
// gives the choice back to the display name.
void SetBackendForTest(std::shared_ptr<WindowBackend> backend);

// The backends this layer carries.
std::shared_ptr<WindowBackend> MakeNullBackend();
// Null when libxcb.so.1 cannot be loaded or the display cannot be opened.
std::shared_ptr<WindowBackend> MakeXcbBackend(const std::string& displayName);

} // namespace tarn::window
