#pragma once
// COM start-up. Linux has no apartments: entering one succeeds and does
// nothing. The test switch makes the next CoInitializeEx fail, so that the
// path a failed start-up takes can be reached.
#include <cstdint>

namespace tarn::com {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// RPC_E_CHANGED_MODE: the thread already belongs to another apartment.
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;

inline bool Succeeded(HRESULT hr) { return hr >= 0; }

HRESULT CoInitializeEx(void* reserved, uint32_t flags);
void CoUninitialize();

// Test only: the next CoInitializeEx answers RPC_E_CHANGED_MODE.
void FailNextCoInitializeForTest();

} // namespace tarn::com
