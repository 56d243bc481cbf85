#include "VirtualCard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace tarntest {

namespace {

// The driver accepts as soon as pcscd has loaded it; allow a loaded machine.
constexpr auto kConnectBound = std::chrono::seconds(10);
// A frame longer than a short APDU plus its header is not the driver's.
constexpr size_t kMaxFrame = 4096;

bool ReadAll(int fd, uint8_t* out, size_t n, const std::atomic<bool>& stop)
{
    size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (stop)
            return false;
        if (ready <= 0)
            continue;
        const ssize_t r = recv(fd, out + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool SendFrame(int fd, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame{static_cast<uint8_t>(payload.size() >> 8),
                               static_cast<uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

}  // namespace

VirtualCard::VirtualCard(int port, std::vector<uint8_t> atr) : m_atr(std::move(atr))
{
    const auto end = std::chrono::steady_clock::now() + kConnectBound;
    for (;;) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            throw std::runtime_error("vpcd card: no socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        close(m_fd);
        m_fd = -1;
        if (std::chrono::steady_clock::now() > end)
            throw std::runtime_error("vpcd card: the driver does not listen on port " +
                                     std::to_string(port));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_thread = std::thread([this] { Serve(); });
}

VirtualCard::~VirtualCard()
{
    Remove();
}

void VirtualCard::Remove()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void VirtualCard::Serve()
{
    for (;;) {
        uint8_t header[2];
        if (!ReadAll(m_fd, header, sizeof header, m_stop))
            return;
        const size_t length = static_cast<size_t>(header[0]) << 8 | header[1];
        if (length == 0 || length > kMaxFrame)
            return;
        std::vector<uint8_t> payload(length);
        if (!ReadAll(m_fd, payload.data(), length, m_stop))
            return;
        if (length == 1) {
            if (payload[0] == 4 && !SendFrame(m_fd, m_atr))
                return;
            continue;  // power off, on, reset: no answer
        }
        if (!SendFrame(m_fd, {0x6D, 0x00}))
            return;
    }
}

}  // namespace tarntest
