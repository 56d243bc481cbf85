#pragma once
// Events of the Windows kind over a mutex and a condition variable.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarn::thread {

// A manual-reset event: once set it stays set, and every waiter passes,
// until Reset.
class ManualResetEvent {
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event was set within `milliseconds` (0: just a look).
    // The wait runs on the steady clock, so a change of the wall clock
    // neither shortens nor stretches it.
    bool Wait(uint32_t milliseconds) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_set = false;
};

} // namespace tarn::thread
