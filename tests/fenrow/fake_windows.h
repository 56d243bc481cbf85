#pragma once
// A scripted window system for the PIN-window search: windows in
// enumeration order, and a record of every call that changes something.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window/window_layer.h"

using tarn::window::HWND;

struct FakeWindow {
    HWND id;
    uint32_t pid;
    std::u16string title;
    bool visible = true;
    bool iconic = false;
    bool topmost = false;
};

class FakeWindows : public tarn::window::WindowBackend {
public:
    FakeWindows(std::vector<FakeWindow> windows, HWND foreground) : m_windows(std::move(windows)), m_foreground(foreground) {}

    bool setForegroundResult = true;
    bool attachResult = true;
    // SetForegroundWindow waits until Release.
    bool blockInSetForeground = false;

    void EnumWindows(const std::function<bool(HWND)>& visit) override;
    bool IsWindowVisible(HWND window) override;
    uint32_t GetWindowProcessId(HWND window) override;
    std::u16string GetWindowText(HWND window, size_t maxUnits) override;
    bool IsWindow(HWND window) override;
    bool IsHungAppWindow(HWND) override { return false; }
    bool IsIconic(HWND window) override;
    void Restore(HWND window) override;
    HWND GetForegroundWindow() override { return m_foreground; }
    bool SetForegroundWindow(HWND window) override;
    bool IsTopmost(HWND window) override;
    bool SetTopmost(HWND window, bool topmost) override;
    bool AttachThreadInput(HWND from, HWND to, bool attach) override;

    int Enumerations();
    std::vector<std::string> Calls();
    // Bounded: false when SetForegroundWindow was not entered in time.
    bool WaitInSetForeground(uint32_t milliseconds);
    void Release();

private:
    const FakeWindow* Find(HWND window) const;
    void Record(const std::string& call);

    std::vector<FakeWindow> m_windows;
    HWND m_foreground;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_enumerations = 0;
    std::vector<std::string> m_calls;
    bool m_entered = false;
    bool m_released = false;
};
