#pragma once
// The Windows scalar and handle types the stand-ins use, shared by every
// facility of platform/. Widths are those of 64-bit Windows: DWORD and BOOL
// are 32-bit, wide text is UTF-16 in char16_t units.
#include <cstdint>

namespace tarnwin {

using DWORD = uint32_t;
using BOOL = int32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using DWORD_PTR = uintptr_t;
using LPDWORD = DWORD*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPCSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using HLOCAL = void*;

// Opaque: the stand-ins never read through a window handle.
struct WindowObject;
using HWND = WindowObject*;

}  // namespace tarnwin
