#pragma once
// While Sorvik signs, smart-card software may open PIN, card-selection or
// key-use windows in our process. For the length of each signing call a
// short-lived thread looks for such windows by parts of their titles and
// brings the first one it finds to the front.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "TThread.h"
#include "platform/window/window_layer.h"

namespace fenrow {

using tarn::window::HWND;
using tarn::window::WindowBackend;

// The title parts, null-terminated; matched case-sensitively anywhere in a
// title.
extern const char16_t* const kPinWindowTitles[];
// GetWindowTextW's room: 260 units with the terminator.
constexpr size_t kMaxTitleUnits = 259;

struct ForegroundPinOptions {
    uint32_t pollIntervalMs = 500;
    // The search gives up after this many passes without a raised window.
    uint32_t passes = 10;
    uint32_t startedWaitMs = 5000;
    uint32_t stopWaitMs = TThread::kDefaultStopWaitMs;
    // Null: the window layer's current backend.
    std::shared_ptr<WindowBackend> backend;
};

// What the enumeration callback gets.
struct PinWindowSearch {
    uint32_t processId;             // 0 matches every process
    const char16_t* const* titles;  // null-terminated
    HWND found;                     // 0 until found
};

class TForegroundPinDlg : public TThread {
public:
    explicit TForegroundPinDlg(const ForegroundPinOptions& options);
};

// Starts the search thread and waits up to the started wait for it. Null
// only when the object cannot be made; a thread that cannot be created just
// means no window is raised.
std::unique_ptr<TForegroundPinDlg> CreateForegroundPinDlg(const ForegroundPinOptions& options = {});

// The thread routine; `shared` is the thread's state record.
uint32_t ForegroundPinDlgThreadProc(TThread::Shared* shared, const ForegroundPinOptions& options,
                                    WindowBackend& windows);
// Answers whether the enumeration goes on.
bool FindPinWindowProc(HWND window, PinWindowSearch* search, WindowBackend& windows);
// Non-zero when nothing more is to be done for this window.
int BringWindowToFront(HWND window, WindowBackend& windows);

} // namespace fenrow
