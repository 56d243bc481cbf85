// A card in one of the vpcd readers: a client of the vpcd driver's socket
// that answers with a chosen ATR. Connecting inserts the card, destroying
// the object removes it.
//
// vpcd frames are a 2-byte big-endian length, then the payload. A 1-byte
// payload is a control message: 4 asks for the ATR; 0, 1 and 2 (off, on,
// reset) get no answer. Any other payload is an APDU, answered with 6D 00
// (instruction not supported): the tests read nothing from the card itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tarntest {

class VirtualCard
{
public:
    // Connects to 127.0.0.1:`port`; throws std::runtime_error when the
    // driver does not accept within a few seconds.
    VirtualCard(int port, std::vector<uint8_t> atr);
    ~VirtualCard();  // removes the card
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    // Closes the connection now: the reader sees the card removed.
    void Remove();

private:
    void Serve();
    int m_fd = -1;
    std::vector<uint8_t> m_atr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace tarntest
