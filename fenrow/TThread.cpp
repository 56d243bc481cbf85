#include "TThread.h"

#include <functional>
#include <new>
#include <system_error>

namespace fenrow {

namespace {

// Thrown by EndThread on the object's own thread and caught only where its
// thread begins, so every frame between is unwound as usual.
struct EndOfThread
{};

// The record of the TThread whose thread this is; null on any other thread.
thread_local const TThread::Shared* t_ownRecord = nullptr;

}  // namespace

void TThread::Shared::OnStart()
{
    finished.exchange(0);
    started.Set();
}

void TThread::Shared::OnFinish()
{
    finished.exchange(1);
}

TThread::TThread(Routine routine, uint32_t stopWaitMs)
    : m_shared(std::make_shared<Shared>()), m_stopWaitMs(stopWaitMs)
{
    m_shared->routine = std::move(routine);
}

TThread::~TThread()
{
    if (!m_thread.joinable())
        return;
    m_shared->stop.Set();
    // Waited for whatever the finished flag says: a routine that has not
    // reached OnStart yet runs all the same and must not find its owner gone.
    if (m_shared->exited.Wait(m_stopWaitMs))
        m_thread.join();
    else
        m_thread.detach();
}

void TThread::EndThread()
{
    if (t_ownRecord != nullptr && t_ownRecord == m_shared.get())
        throw EndOfThread();
}

bool TThread::WaitStarted(uint32_t milliseconds)
{
    return m_shared->started.Wait(milliseconds);
}

bool TThread::Start(bool suspended)
{
    if (m_thread.joinable())
        return true;
    if (suspended || !m_shared->routine)
        return false;
    try {
        m_thread = std::thread([shared = m_shared] {
            t_ownRecord = shared.get();
            try {
                shared->routine(*shared);
            } catch (const EndOfThread&) {
                // EndThread: the routine ends here, with code 0.
            }
            shared->exited.Set();
        });
    } catch (const std::system_error&) {
        // No thread could be made: the caller goes on without one.
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_threadId = static_cast<uint32_t>(std::hash<std::thread::id>{}(m_thread.get_id()));
    return true;
}

bool TThread::Stop(uint32_t milliseconds)
{
    if (!m_thread.joinable())
        return false;
    m_shared->stop.Set();
    if (milliseconds != 0 && m_shared->finished.load() == 0)
        return m_shared->exited.Wait(milliseconds);
    return true;
}

bool TThread::Resume() { return false; }
bool TThread::Suspend() { return false; }
bool TThread::Terminate() { return false; }

bool TThread::IsRunning()
{
    return m_thread.joinable() && !m_shared->exited.IsSet();
}

int32_t TThread::IsFinished()
{
    return m_shared->finished.load();
}

} // namespace fenrow
