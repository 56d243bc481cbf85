#pragma once
// A small worker thread with stop and started events.
//
// The thread and its owner share one state record (events, finished flag,
// routine) through a shared_ptr, and the thread touches nothing else of the
// owner. Destroying the owner sets the stop event and waits for the thread
// up to the stop wait; a thread that is still busy then (a window call that
// hangs) is detached and keeps the record alive until it returns, so the
// record is freed by whichever side finishes last.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/thread/thread_layer.h"

namespace fenrow {

class TThread {
public:
    struct Shared {
        tarn::thread::ManualResetEvent stop;
        tarn::thread::ManualResetEvent started;
        // Set once the routine has returned: what the destroying side waits for.
        tarn::thread::ManualResetEvent exited;
        // 1 = not running; changed only by exchange.
        std::atomic<int32_t> finished{1};
        std::function<uint32_t(Shared&)> routine;
        void* user = nullptr;

        // Called by the routine first and last.
        void OnStart();
        void OnFinish();
    };
    using Routine = std::function<uint32_t(Shared&)>;

    static constexpr uint32_t kDefaultStopWaitMs = 2000;

    explicit TThread(Routine routine, uint32_t stopWaitMs = kDefaultStopWaitMs);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Ends the calling thread when it is this object's own thread: the
    // routine is left at once (its frames unwound), the thread ends with
    // code 0 and the owner sees it gone. Called from any other thread it
    // does nothing: a thread the bridge did not make (the JVM's) is never
    // ended from here.
    virtual void EndThread();
    // Whether the started event was set within `milliseconds`.
    virtual bool WaitStarted(uint32_t milliseconds);
    // Creates the thread unless there is one; answers whether there is one.
    // A suspended start is refused: there is no safe way to hold a POSIX
    // thread before its first instruction, and nothing asks for one.
    virtual bool Start(bool suspended);
    // Sets the stop event; with a time and a running routine, waits for it
    // to return and answers whether it did. Otherwise answers whether a
    // thread exists.
    virtual bool Stop(uint32_t milliseconds);
    // Suspending, resuming and killing a thread from outside have no safe
    // POSIX form: they answer false and do nothing.
    virtual bool Resume();
    virtual bool Suspend();
    virtual bool Terminate();
    virtual bool IsRunning();
    virtual int32_t IsFinished();

    uint32_t ThreadId() const { return m_threadId; }

protected:
    uint32_t m_threadId = 0;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    uint32_t m_stopWaitMs;
};

} // namespace fenrow
