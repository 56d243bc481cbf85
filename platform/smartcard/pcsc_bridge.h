#pragma once
// The few pcsc-lite calls the Smart Card stand-in passes on, in types of
// our own: pcsc-lite's header typedefs DWORD and LONG as 64-bit types in the
// global namespace, so it is seen only by pcsc_bridge.cpp, never beside
// the stand-in's 32-bit Windows types. Results are pcsc-lite's codes as
// 32-bit values (hidden; never exported).
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwin::pcsc {

struct ReaderState
{
    std::string reader;  // UTF-8
    uint32_t currentState = 0;
    uint32_t eventState = 0;  // the upper 16 bits carry pcsc-lite's event counter
    std::vector<uint8_t> atr;
};

uint32_t Establish(uint64_t& context);
uint32_t Release(uint64_t context);
uint32_t ListReaders(uint64_t context, std::vector<std::string>& readers);
uint32_t GetStatusChange(uint64_t context, uint32_t timeoutMs, std::vector<ReaderState>& states);

}  // namespace tarnwin::pcsc
