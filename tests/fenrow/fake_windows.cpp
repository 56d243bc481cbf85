#include "fake_windows.h"

#include <chrono>

void FakeWindows::EnumWindows(const std::function<bool(HWND)>& visit)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_enumerations;
    }
    for (const FakeWindow& w : m_windows)
        if (!visit(w.id))
            return;
}

const FakeWindow* FakeWindows::Find(HWND window) const
{
    for (const FakeWindow& w : m_windows)
        if (w.id == window)
            return &w;
    return nullptr;
}

bool FakeWindows::IsWindowVisible(HWND window)
{
    const FakeWindow* w = Find(window);
    return w != nullptr && w->visible;
}

uint32_t FakeWindows::GetWindowProcessId(HWND window)
{
    const FakeWindow* w = Find(window);
    return w != nullptr ? w->pid : 0;
}

std::u16string FakeWindows::GetWindowText(HWND window, size_t)
{
    // The whole title: cutting it is the caller's duty.
    const FakeWindow* w = Find(window);
    return w != nullptr ? w->title : std::u16string();
}

bool FakeWindows::IsWindow(HWND window)
{
    return Find(window) != nullptr;
}

bool FakeWindows::IsIconic(HWND window)
{
    const FakeWindow* w = Find(window);
    return w != nullptr && w->iconic;
}

void FakeWindows::Restore(HWND window)
{
    Record("restore " + std::to_string(window));
}

bool FakeWindows::SetForegroundWindow(HWND window)
{
    Record("foreground " + std::to_string(window));
    std::unique_lock<std::mutex> lock(m_mutex);
    m_entered = true;
    m_cv.notify_all();
    if (blockInSetForeground)
        m_cv.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
    return setForegroundResult;
}

bool FakeWindows::IsTopmost(HWND window)
{
    const FakeWindow* w = Find(window);
    return w != nullptr && w->topmost;
}

bool FakeWindows::SetTopmost(HWND window, bool topmost)
{
    Record("topmost " + std::to_string(window) + (topmost ? " on" : " off"));
    return true;
}

bool FakeWindows::AttachThreadInput(HWND from, HWND to, bool attach)
{
    Record("attach " + std::to_string(from) + " " + std::to_string(to) + (attach ? " on" : " off"));
    return attachResult;
}

int FakeWindows::Enumerations()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_enumerations;
}

std::vector<std::string> FakeWindows::Calls()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

bool FakeWindows::WaitInSetForeground(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_entered; });
}

void FakeWindows::Release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_cv.notify_all();
}

void FakeWindows::Record(const std::string& call)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
}
