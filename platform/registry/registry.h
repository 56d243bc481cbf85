#pragma once
// Stand-in for the registry reads of the smart-card store: open a key under
// HKEY_LOCAL_MACHINE, read a value, close the key.
//
// Contract:
// - Keys and values are held by the stand-in and filled only through the
//   control API (RegistryControl.h). Paths are backslash-separated and,
//   like value names, compared without regard to ASCII case.
// - A missing key or value gives ERROR_FILE_NOT_FOUND; a wrong or closed
//   handle ERROR_INVALID_HANDLE. Results are returned, not set as the last
//   error, as the registry functions do.
// - REG_SZ values are UTF-16 with a terminator, their size in bytes counts
//   it. A null buffer asks for the size; too small a buffer gives
//   ERROR_MORE_DATA and the size needed.
#include "platform/kernel/win_types.h"
#include "platform/tarnwin_export.h"

namespace tarnwin {

struct RegistryKeyObject;
using HKEY = RegistryKeyObject*;
using LSTATUS = int32_t;

inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002});

constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;

TARNWIN_API LSTATUS RegOpenKeyExW(HKEY parent, LPCWSTR subKey, DWORD options, DWORD access,
                                  HKEY* result);
TARNWIN_API LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type,
                                     BYTE* data, DWORD* bytes);
TARNWIN_API LSTATUS RegCloseKey(HKEY key);

}  // namespace tarnwin
