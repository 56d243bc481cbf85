/*
 * Runs one pcscd for a test and judges its state by whether a connect to its Unix socket succeeds.
 * Starting demands a silent socket first, then spawns the daemon and polls until it answers, so
 * the answer can be taken as the new process's. Destruction reverses this: stop, then poll until
 * the socket is silent. Expected obstacles come back as null plus a reason, while file system
 * errors in preparing the folder throw.
 */
#include "PcscDaemon.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#ifndef TARN_PCSCD_SOCKET
#error "TARN_PCSCD_SOCKET must name pcscd's socket"
#endif
#ifndef TARN_VPCD_READER_CONF
#define TARN_VPCD_READER_CONF ""
#endif

namespace tarntest {

namespace fs = std::filesystem;

namespace {

// pcscd comes up in well under a second; a loaded machine gets ten.
constexpr auto kStartBound = std::chrono::seconds(10);

// Polls every 50 ms and tests once more after the deadline, so a change during the last sleep
// still counts.
bool WaitUntil(bool want, std::chrono::milliseconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (PcscDaemon::SocketAnswers() == want)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return PcscDaemon::SocketAnswers() == want;
}

}  // namespace

bool PcscDaemon::SocketAnswers()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed struct and the limit of size minus one keep the path null-terminated.
    std::strncpy(address.sun_path, TARN_PCSCD_SOCKET, sizeof address.sun_path - 1);
    const bool answers =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

std::unique_ptr<PcscDaemon> PcscDaemon::Start(Readers readers, const std::string& folder,
                                              std::string& why)
{
    const std::string pcscd = FindProgram("pcscd");
    if (pcscd.empty()) {
        why = "pcscd is not installed (scripts/deps installs it)";
        return nullptr;
    }
    if (readers == Readers::Vpcd && !fs::exists(TARN_VPCD_READER_CONF)) {
        why = "the vpcd reader entry is missing (scripts/deps installs vsmartcard-vpcd)";
        return nullptr;
    }
    if (SocketAnswers()) {
        why = std::string("another pcscd holds ") + TARN_PCSCD_SOCKET;
        return nullptr;
    }
    const fs::path conf = fs::path(folder) / "reader.conf.d";
    std::error_code ignored;
    // copy_file refuses to overwrite, so an entry left in this folder by an earlier run has to go
    // first.
    fs::remove_all(conf, ignored);
    fs::create_directories(conf);
    if (readers == Readers::Vpcd)
        fs::copy_file(TARN_VPCD_READER_CONF, conf / "vpcd");

    std::unique_ptr<PcscDaemon> daemon(new PcscDaemon);
    SpawnOptions options;
    options.name = "pcscd";
    options.argv = {pcscd, "-f", "-c", conf.string()};
    options.logDir = folder;
    options.lifetimeSeconds = 600;
    try {
        daemon->m_process = std::make_unique<Process>(options);
    } catch (const std::exception& e) {
        why = e.what();
        return nullptr;
    }
    if (!WaitUntil(true, kStartBound)) {
        // The log tail is copied into `why` before the return destroys `daemon`, whose destructor
        // stops the process.
        why = "pcscd did not come up: " + daemon->m_process->LogTail();
        return nullptr;
    }
    return daemon;
}

PcscDaemon::~PcscDaemon()
{
    if (m_process)
        m_process->Stop();
    // The next test's pcscd needs the socket free.
    WaitUntil(false, kStartBound);
}

}  // namespace tarntest
