#include "TForegroundPinDlg.h"

#include <unistd.h>

#include <new>
#include <string>

namespace fenrow {

// The sources are UTF-8 (g++'s default input character set).
const char16_t* const kPinWindowTitles[] = {
    u"CardvellCSP",
    u"K podpisu dat je pou",
    u"Signing data with your private ",
    u"Signierung von Daten mit dem privaten",
    u"Program vytváří nový klíč RSA pro",
    u"Zadejte kód PIN",
    u"PinPad",
    u"Enter PIN",
    u"Zabezpečení systému Windows",
    u"Kód PIN karty Smart Card",
    u"Certifikát",
    u"Certificate",
    u"Zvolte kartu",
    u"Select card",
    u"Vyberte kartu",
    nullptr,
};

TForegroundPinDlg::TForegroundPinDlg(const ForegroundPinOptions& options)
    : TThread(
          // The routine owns copies of the options and the backend, so it
          // never reaches back into this object.
          [options, windows = options.backend ? options.backend : tarn::window::CurrentBackend()](
              TThread::Shared& shared) { return ForegroundPinDlgThreadProc(&shared, options, *windows); },
          options.stopWaitMs)
{
}

std::unique_ptr<TForegroundPinDlg> CreateForegroundPinDlg(const ForegroundPinOptions& options)
{
    std::unique_ptr<TForegroundPinDlg> dlg;
    try {
        dlg = std::make_unique<TForegroundPinDlg>(options);
    } catch (const std::bad_alloc&) {
        return nullptr;  // no search this time; the signing goes on
    }
    if (dlg->Start(false))
        dlg->WaitStarted(options.startedWaitMs);
    return dlg;
}

uint32_t ForegroundPinDlgThreadProc(TThread::Shared* shared, const ForegroundPinOptions& options,
                                    WindowBackend& windows)
{
    if (shared == nullptr)
        return 1;
    shared->OnStart();
    uint32_t pass = 0;
    while (!shared->stop.Wait(options.pollIntervalMs)) {
        PinWindowSearch search{static_cast<uint32_t>(getpid()), kPinWindowTitles, 0};
        windows.EnumWindows([&](HWND w) { return FindPinWindowProc(w, &search, windows); });
        if (search.found != 0 && BringWindowToFront(search.found, windows) != 0)
            break;
        if (++pass >= options.passes)
            break;
    }
    shared->OnFinish();
    return 0;
}

bool FindPinWindowProc(HWND window, PinWindowSearch* search, WindowBackend& windows)
{
    if (search == nullptr || !windows.IsWindowVisible(window))
        return true;
    if (search->processId != 0 && search->processId != windows.GetWindowProcessId(window))
        return true;
    std::u16string title = windows.GetWindowText(window, kMaxTitleUnits);
    if (title.size() > kMaxTitleUnits)
        title.resize(kMaxTitleUnits);
    if (title.empty())
        return true;
    for (const char16_t* const* t = search->titles; t != nullptr && *t != nullptr; ++t) {
        if (title.find(*t) != std::u16string::npos) {
            search->found = window;
            return false;
        }
    }
    return true;
}

int BringWindowToFront(HWND window, WindowBackend& windows)
{
    if (!windows.IsWindow(window) || windows.IsHungAppWindow(window))
        return 1;
    if (windows.IsIconic(window)) {
        windows.Restore(window);
        return 1;
    }
    HWND foreground = windows.GetForegroundWindow();
    if (foreground == 0 || foreground == window || windows.SetForegroundWindow(window))
        return 1;
    if (!windows.IsTopmost(window)) {
        windows.SetTopmost(window, true);
        windows.SetTopmost(window, false);
    }
    bool attached = windows.AttachThreadInput(foreground, window, true);
    windows.AttachThreadInput(foreground, window, false);
    return attached ? 1 : 0;
}

} // namespace fenrow
