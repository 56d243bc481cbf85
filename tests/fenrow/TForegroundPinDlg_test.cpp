#include "TForegroundPinDlg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_windows.h"

using namespace fenrow;

namespace {

const uint32_t kOwnPid = static_cast<uint32_t>(getpid());
const uint32_t kOtherPid = kOwnPid + 1;
constexpr HWND kOtherForeground = 99;

ForegroundPinOptions FastOptions(std::shared_ptr<FakeWindows> windows)
{
    ForegroundPinOptions o;
    o.pollIntervalMs = 1;
    o.backend = std::move(windows);
    return o;
}

// Bounded: the routine makes at most `passes` passes of a millisecond.
bool WaitUntilEnded(TThread& thread)
{
    for (int i = 0; i < 5000 && thread.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !thread.IsRunning();
}

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

struct SearchRow {
    const char* name;
    std::vector<FakeWindow> windows;
    HWND foreground;
    bool setForegroundResult;
    bool attachResult;
    int enumerations;
    std::vector<std::string> calls;
};

const std::vector<std::string> kNone;

TEST(ForegroundPinDlg, FindsRaisesAndGivesUp)
{
    const SearchRow rows[] = {
        {"no window at all", {}, kOtherForeground, true, true, 10, kNone},
        {"no title matches", {{1, kOwnPid, u"Document - Editor"}}, kOtherForeground, true, true, 10, kNone},
        {"another process's PIN window", {{1, kOtherPid, u"Zadejte kód PIN"}}, kOtherForeground, true, true, 10,
         kNone},
        {"an invisible PIN window", {{1, kOwnPid, u"Enter PIN", false}}, kOtherForeground, true, true, 10, kNone},
        {"lower case is not a match", {{1, kOwnPid, u"please enter pin"}}, kOtherForeground, true, true, 10, kNone},
        {"a part of the title matches", {{1, kOwnPid, u"Enter PIN to continue"}}, kOtherForeground, true, true, 1,
         {"foreground 1"}},
        {"the trailing blank of an entry counts",
         {{1, kOwnPid, u"Signing data with your private"}, {2, kOwnPid, u"Signing data with your private key"}},
         kOtherForeground, true, true, 1, {"foreground 2"}},
        {"the first match in enumeration order",
         {{1, kOwnPid, u"Editor"}, {2, kOwnPid, u"Select card"}, {3, kOwnPid, u"PinPad"}}, kOtherForeground, true,
         true, 1, {"foreground 2"}},
        {"a minimised match is restored", {{1, kOwnPid, u"Vyberte kartu", true, true}}, kOtherForeground, true, true,
         1, {"restore 1"}},
        {"already in the foreground", {{1, kOwnPid, u"Certifikát"}}, 1, true, true, 1, kNone},
        {"no foreground window", {{1, kOwnPid, u"Certificate"}}, 0, true, true, 1, kNone},
        {"a title cut at 259 units hides the match", {{1, kOwnPid, Repeat(u'x', 251) + u"Enter PIN"}},
         kOtherForeground, true, true, 10, kNone},
        {"a match ending at unit 259", {{1, kOwnPid, Repeat(u'x', 250) + u"Enter PIN"}}, kOtherForeground, true,
         true, 1, {"foreground 1"}},
        {"set foreground fails: topmost on and off, then attach",
         {{1, kOwnPid, u"Kód PIN karty Smart Card"}}, kOtherForeground, false, true, 1,
         {"foreground 1", "topmost 1 on", "topmost 1 off", "attach 99 1 on", "attach 99 1 off"}},
        {"set foreground fails on a topmost window: attach only",
         {{1, kOwnPid, u"PinPad", true, false, true}}, kOtherForeground, false, true, 1,
         {"foreground 1", "attach 99 1 on", "attach 99 1 off"}},
    };
    for (const SearchRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto windows = std::make_shared<FakeWindows>(row.windows, row.foreground);
        windows->setForegroundResult = row.setForegroundResult;
        windows->attachResult = row.attachResult;
        std::unique_ptr<TForegroundPinDlg> dlg = CreateForegroundPinDlg(FastOptions(windows));
        ASSERT_NE(nullptr, dlg);
        ASSERT_TRUE(WaitUntilEnded(*dlg));
        EXPECT_EQ(1, dlg->IsFinished());
        EXPECT_EQ(row.enumerations, windows->Enumerations());
        EXPECT_EQ(row.calls, windows->Calls());
    }
}

TEST(ForegroundPinDlg, AFailedAttachTriesAgainNextPass)
{
    auto windows = std::make_shared<FakeWindows>(std::vector<FakeWindow>{{1, kOwnPid, u"PinPad"}}, kOtherForeground);
    windows->setForegroundResult = false;
    windows->attachResult = false;
    std::unique_ptr<TForegroundPinDlg> dlg = CreateForegroundPinDlg(FastOptions(windows));
    ASSERT_TRUE(WaitUntilEnded(*dlg));
    EXPECT_EQ(10, windows->Enumerations());
    EXPECT_EQ(50u, windows->Calls().size());
}

TEST(ForegroundPinDlg, StopBeforeTheFirstPassSearchesNothing)
{
    auto windows = std::make_shared<FakeWindows>(std::vector<FakeWindow>{{1, kOwnPid, u"PinPad"}}, kOtherForeground);
    ForegroundPinOptions o = FastOptions(windows);
    o.pollIntervalMs = 60000;
    std::unique_ptr<TForegroundPinDlg> dlg = CreateForegroundPinDlg(o);
    ASSERT_NE(nullptr, dlg);
    EXPECT_TRUE(dlg->IsRunning());
    EXPECT_EQ(0, dlg->IsFinished());
    EXPECT_TRUE(dlg->Stop(5000));
    EXPECT_FALSE(dlg->IsRunning());
    EXPECT_EQ(0, windows->Enumerations());
}

TEST(ForegroundPinDlg, DestructionWhileAWindowCallHangsFreesNothingInUse)
{
    auto windows = std::make_shared<FakeWindows>(std::vector<FakeWindow>{{1, kOwnPid, u"PinPad"}}, kOtherForeground);
    windows->blockInSetForeground = true;
    std::weak_ptr<FakeWindows> alive = windows;
    ForegroundPinOptions o = FastOptions(windows);
    o.stopWaitMs = 20;
    windows.reset();  // the search thread holds the only reference now
    std::unique_ptr<TForegroundPinDlg> dlg = CreateForegroundPinDlg(o);
    o.backend.reset();
    {
        auto w = alive.lock();
        ASSERT_TRUE(w && w->WaitInSetForeground(5000));
    }
    dlg.reset();  // returns after the stop wait, the thread still inside the call
    auto w = alive.lock();
    ASSERT_NE(nullptr, w);
    w->Release();
    w.reset();
    // The thread finishes on its own and drops the last reference; under
    // AddressSanitizer any touch of the freed object would have stopped us.
    for (int i = 0; i < 5000 && !alive.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(alive.expired());
}

TEST(ForegroundPinDlg, OwnersOfThreadsThatNeverStartedWaitForThem)
{
    // Destroyed at once: the routine may not even have reached OnStart,
    // and must still find its state alive.
    for (int i = 0; i < 50; ++i) {
        auto windows = std::make_shared<FakeWindows>(std::vector<FakeWindow>{}, 0);
        ForegroundPinOptions o = FastOptions(windows);
        TForegroundPinDlg dlg(o);
        ASSERT_TRUE(dlg.Start(false));
    }
}

TEST(ForegroundPinDlg, SuspendedStartsAndThreadSurgeryAreRefused)
{
    TForegroundPinDlg dlg(FastOptions(std::make_shared<FakeWindows>(std::vector<FakeWindow>{}, 0)));
    EXPECT_FALSE(dlg.Start(true));
    EXPECT_FALSE(dlg.IsRunning());
    EXPECT_FALSE(dlg.WaitStarted(0));
    EXPECT_FALSE(dlg.Stop(10));
    ASSERT_TRUE(dlg.Start(false));
    EXPECT_FALSE(dlg.Suspend());
    EXPECT_FALSE(dlg.Resume());
    EXPECT_FALSE(dlg.Terminate());
    EXPECT_TRUE(dlg.WaitStarted(5000));
}

TEST(ForegroundPinDlg, EndThreadEndsOnlyTheObjectsOwnThread)
{
    std::atomic<bool> pastEnd{false};
    TThread* self = nullptr;
    TThread thread([&](TThread::Shared& shared) -> uint32_t {
        shared.OnStart();
        self->EndThread();
        pastEnd = true;  // never reached
        shared.OnFinish();
        return 1;
    });
    self = &thread;
    // From another thread (here the test's own) it does nothing.
    thread.EndThread();
    ASSERT_TRUE(thread.Start(false));
    ASSERT_TRUE(WaitUntilEnded(thread));
    EXPECT_FALSE(pastEnd);
    EXPECT_EQ(0, thread.IsFinished()) << "left before OnFinish, as an ended thread is";
    EXPECT_TRUE(thread.Stop(0));
}

TEST(ForegroundPinDlg, TheTitleListIsExact)
{
    size_t n = 0;
    while (kPinWindowTitles[n] != nullptr)
        ++n;
    ASSERT_EQ(15u, n);
    EXPECT_EQ(std::u16string(u"Signing data with your private "), kPinWindowTitles[2]);
    EXPECT_EQ(std::u16string(u"Program vytv\u00e1\u0159\u00ed nov\u00fd kl\u00ed\u010d RSA pro"), kPinWindowTitles[4]);
    EXPECT_EQ(std::u16string(u"Zabezpe\u010den\u00ed syst\u00e9mu Windows"), kPinWindowTitles[8]);
}

TEST(ForegroundPinDlg, WithoutADisplayNameNothingIsSearched)
{
    // The null backend: no windows, so a search finds nothing and raises
    // nothing; and no display is opened.
    tarn::window::SetBackendForTest(nullptr);
    tarn::window::SetDisplayName("");
    auto backend = tarn::window::CurrentBackend();
    int visited = 0;
    backend->EnumWindows([&](HWND) { return ++visited, true; });
    EXPECT_EQ(0, visited);
    EXPECT_EQ(0u, backend->GetForegroundWindow());
}

} // namespace
