#pragma once
// Stand-in for the few kernel calls of the WinHTTP and WinINet transports:
// the calling thread's last error, the system's error texts and the desktop
// window that owns WinINet's dialogs.
//
// Contract:
// - The last error is one DWORD per thread. The stand-ins set it only when
//   a call fails, as Windows does; a successful call leaves it alone.
// - FormatMessageW knows the texts of the Win32 codes the transports meet
//   (2, 6, 87, 122, 1223), each ending in CR LF like the system's. Codes
//   without a text (every WinHTTP/WinINet 12xxx code among them) give 0 and
//   set the last error to 317, as the system does. Only
//   FORMAT_MESSAGE_FROM_SYSTEM is served (with or without ALLOCATE_BUFFER
//   and IGNORE_INSERTS); a message module or a source string gives 87.
// - With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really an
//   LPWSTR*, the text is allocated with malloc and LocalFree releases it.
// - There is no desktop: GetDesktopWindow returns a fixed handle that is
//   never null and never dereferenced.
#include <cstdarg>
#include <cstddef>

#include "platform/kernel/win_types.h"
#include "platform/tarnwin_export.h"

namespace tarnwin {

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_CANCELLED = 1223;

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
// MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT): the user's default language.
constexpr DWORD LANG_USER_DEFAULT = 0x400;

TARNWIN_API DWORD GetLastError();
TARNWIN_API void SetLastError(DWORD error);

// The text of `messageId` (see the contract above); the count of units
// written without the terminator, or 0.
TARNWIN_API DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                                 LPWSTR buffer, DWORD size, va_list* arguments);
// Frees what FormatMessageW allocated; always null.
TARNWIN_API HLOCAL LocalFree(HLOCAL memory);

TARNWIN_API HWND GetDesktopWindow();

constexpr DWORD LMEM_FIXED = 0x0;
constexpr DWORD LMEM_ZEROINIT = 0x40;
// `bytes` of fixed memory (LMEM_FIXED, zeroed with LMEM_ZEROINIT), for
// LocalFree; null with ERROR_NOT_ENOUGH_MEMORY when none can be had,
// ERROR_INVALID_PARAMETER for other flags.
TARNWIN_API HLOCAL LocalAlloc(DWORD flags, std::size_t bytes);

}  // namespace tarnwin
