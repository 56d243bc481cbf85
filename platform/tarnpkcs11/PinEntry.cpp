#include "tarnpkcs11/PinEntry.h"

#include <mutex>

namespace TarnPKCS11Lib {

namespace {

struct HandlerState
{
    std::mutex lock;
    PinEntryHandler handler = nullptr;
    void* context = nullptr;
};

HandlerState& State()
{
    static HandlerState state;
    return state;
}

// Zeroes a buffer in a way the compiler keeps.
void Cleanse(char* buffer, std::size_t size)
{
    volatile char* p = buffer;
    for (std::size_t i = 0; i < size; ++i)
        p[i] = 0;
}

}  // namespace

void SetPinEntryHandler(PinEntryHandler handler, void* context)
{
    HandlerState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    s.handler = handler;
    s.context = context;
}

int RequestPin(const char* prompt, char* buffer, std::size_t size)
{
    if (!buffer || size < 2)
        return 0;
    Cleanse(buffer, size);
    PinEntryHandler handler;
    void* context;
    {
        HandlerState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        handler = s.handler;
        context = s.context;
    }
    if (!handler)
        return 0;
    // The handler runs without the lock: it may wait on a user for long.
    const int entered = handler(prompt ? prompt : "", buffer, size, context);
    buffer[size - 1] = '\0';
    if (entered != 1) {
        Cleanse(buffer, size);
        return 0;
    }
    return 1;
}

}  // namespace TarnPKCS11Lib
