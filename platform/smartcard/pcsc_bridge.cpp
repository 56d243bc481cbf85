/*
 * Forwards four smart-card operations to pcsc-lite and converts handles, lengths and results
 * between its types and fixed-width ones. Nothing is kept between calls: the caller holds the
 * context from Establish, passes it to the others and ends it with Release. Result codes are
 * handed through for the caller to interpret.
 */
#include "platform/smartcard/pcsc_bridge.h"

#include <PCSC/winscard.h>

#include <cstring>
#include <limits>

namespace tarnwin::pcsc {

namespace {

uint32_t Code(LONG rv)
{
    return static_cast<uint32_t>(rv);
}

}  // namespace

uint32_t Establish(uint64_t& context)
{
    SCARDCONTEXT c = 0;
    const LONG rv = ::SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &c);
    context = static_cast<uint64_t>(c);
    return Code(rv);
}

uint32_t Release(uint64_t context)
{
    return Code(::SCardReleaseContext(static_cast<SCARDCONTEXT>(context)));
}

// Asks for the length first, then for the names. The output is cleared at the start, so a failure
// in either call leaves it empty.
uint32_t ListReaders(uint64_t context, std::vector<std::string>& readers)
{
    readers.clear();
    DWORD length = 0;
    LONG rv = ::SCardListReaders(static_cast<SCARDCONTEXT>(context), nullptr, nullptr, &length);
    if (rv != SCARD_S_SUCCESS)
        return Code(rv);
    // The two spare zero units guarantee a terminator after whatever the library wrote within
    // `length`.
    std::vector<char> names(length + 2, '\0');
    rv = ::SCardListReaders(static_cast<SCARDCONTEXT>(context), nullptr, names.data(), &length);
    if (rv != SCARD_S_SUCCESS)
        return Code(rv);
    // A multi-string: names ended by a NUL, the list by an empty name.
    for (size_t at = 0; at < length && names[at] != '\0';) {
        // For "A\0BC\0\0", length 6, names start at 0 and 2, and the NUL at 5 ends the loop.
        readers.emplace_back(names.data() + at);
        at += readers.back().size() + 1;
    }
    return Code(rv);
}

uint32_t GetStatusChange(uint64_t context, uint32_t timeoutMs, std::vector<ReaderState>& states)
{
    std::vector<SCARD_READERSTATE> raw(states.size());
    for (size_t i = 0; i < states.size(); ++i) {
        std::memset(&raw[i], 0, sizeof raw[i]);
        // Borrows the string's storage, so `states` must not be resized or its names changed until
        // the call returns.
        raw[i].szReader = states[i].reader.c_str();
        raw[i].dwCurrentState = states[i].currentState;
    }
    const LONG rv = ::SCardGetStatusChange(static_cast<SCARDCONTEXT>(context), timeoutMs,
                                           raw.data(), static_cast<DWORD>(raw.size()));
    if (rv != SCARD_S_SUCCESS)
        return Code(rv);
    for (size_t i = 0; i < states.size(); ++i) {
        states[i].eventState = static_cast<uint32_t>(raw[i].dwEventState);
        // Caps the reported ATR length at the array's size, so the copy cannot read past it.
        const size_t n = raw[i].cbAtr < sizeof raw[i].rgbAtr ? raw[i].cbAtr : sizeof raw[i].rgbAtr;
        states[i].atr.assign(raw[i].rgbAtr, raw[i].rgbAtr + n);
    }
    return Code(rv);
}

}  // namespace tarnwin::pcsc
