#pragma once
// The bridge's own codes. The range kBridgeCodeFirst..kBridgeCodeLast is
// ours; every other non-zero code comes from Sorvik and passes unchanged.
#include <cstdint>

constexpr uint32_t BRIDGE_E_NOT_INITIALIZED = 0x87820001u;
constexpr uint32_t BRIDGE_E_JAVA_STRING = 0x87820005u;
constexpr uint32_t BRIDGE_E_NOT_LOADED = 0x87820006u;
constexpr uint32_t BRIDGE_E_ENTRY_MISSING = 0x87820007u;
constexpr uint32_t BRIDGE_E_JAVA_FIELD = 0x8782000au;
constexpr uint32_t BRIDGE_E_UNSUPPORTED_OPTION = 0x87820011u;

constexpr uint32_t kBridgeCodeFirst = 0x87820001u;
constexpr uint32_t kBridgeCodeLast = 0x87820032u;

inline bool IsBridgeCode(uint32_t code)
{
    return code >= kBridgeCodeFirst && code <= kBridgeCodeLast;
}
