// pcscd for the smart-card tests: started in the foreground on a private
// reader configuration folder, stopped by its recorded pid. pcscd listens
// on one fixed socket per machine, so the tests that start it share one
// CTest RESOURCE_LOCK, and a pcscd that someone else runs makes them skip.
#pragma once

#include <memory>
#include <string>

#include "Process.h"

namespace tarntest {

class PcscDaemon
{
public:
    // The vpcd driver's two readers, "Virtual PCD 00 00" and "Virtual PCD
    // 00 01", wait for a card on these loopback ports.
    static constexpr int kVpcdPort0 = 35963;
    static constexpr int kVpcdPort1 = 35964;

    enum class Readers
    {
        None,  // an empty reader configuration: pcscd without readers
        Vpcd,  // the reader entry vsmartcard-vpcd installs, copied unchanged
    };

    // Starts pcscd, or gives null and the reason in `why` when it cannot run
    // here (not installed, no vpcd entry, another pcscd holds the socket,
    // it does not come up).
    static std::unique_ptr<PcscDaemon> Start(Readers readers, const std::string& folder,
                                             std::string& why);
    ~PcscDaemon();  // stops pcscd and waits until its socket is gone
    PcscDaemon(const PcscDaemon&) = delete;
    PcscDaemon& operator=(const PcscDaemon&) = delete;

    // True when pcscd's socket accepts a connection.
    static bool SocketAnswers();

private:
    PcscDaemon() = default;
    std::unique_ptr<Process> m_process;
};

}  // namespace tarntest

// Skips the running test with `why`, or fails it under CI=true, where a
// missing peer is a broken build machine.
#define TARN_SKIP_OR_FAIL_WITHOUT_PEER(why)                                                        \
    do {                                                                                           \
        const char* tarnCi_ = std::getenv("CI");                                                   \
        if (tarnCi_ && std::string(tarnCi_) == "true")                                             \
            FAIL() << (why);                                                                       \
        GTEST_SKIP() << (why);                                                                     \
    } while (0)
