#pragma once
// Stand-in for the Smart Card calls of the smart-card store: a PC/SC
// context, the readers and their card states, backed by pcsc-lite (and so
// by pcscd); and the cards the system knows for an ATR, served from the
// registry's Calais database as on Windows.
//
// Contract:
// - SCardEstablishContext, SCardListReadersW, SCardGetStatusChangeW and
//   SCardReleaseContext pass pcsc-lite's results on (SCARD_E_NO_SERVICE when
//   pcscd is not running, SCARD_E_NO_READERS_AVAILABLE without readers).
//   Reader names are converted between pcsc-lite's UTF-8 and UTF-16.
// - SCARD_READERSTATEW has Windows' shape: a 36-byte ATR, of which
//   pcsc-lite fills at most 33.
// - Only the SCARD_AUTOALLOCATE form of the list calls is served: the
//   stand-in allocates the UTF-16 multi-string (double terminator) and
//   SCardFreeMemory releases it; an unknown block gives
//   SCARD_E_INVALID_PARAMETER.
// - SCardListCardsW lists the subkeys of
//   SOFTWARE\Microsoft\Cryptography\Calais\SmartCards whose "ATR" masked
//   with "ATRMask" equals the caller's ATR under the same mask, over the
//   registered ATR's length. No match is success with an empty list.
#include "platform/kernel/win_types.h"
#include "platform/tarnwin_export.h"

namespace tarnwin {

using SCARDCONTEXT = uintptr_t;
using LONG = int32_t;

constexpr DWORD SCARD_SCOPE_USER = 0;
constexpr DWORD SCARD_AUTOALLOCATE = 0xFFFFFFFF;
constexpr DWORD SCARD_STATE_UNAWARE = 0x0000;
constexpr DWORD SCARD_STATE_PRESENT = 0x0020;
constexpr DWORD SCARD_S_SUCCESS = 0;
constexpr DWORD SCARD_E_INVALID_PARAMETER = 0x80100004;
constexpr DWORD SCARD_E_NO_MEMORY = 0x80100006;
constexpr DWORD SCARD_E_NO_SERVICE = 0x8010001D;
constexpr DWORD SCARD_E_NO_READERS_AVAILABLE = 0x8010002E;

struct SCARD_READERSTATEW
{
    LPCWSTR szReader;
    void* pvUserData;
    DWORD dwCurrentState;
    DWORD dwEventState;
    DWORD cbAtr;
    BYTE rgbAtr[36];
};

TARNWIN_API LONG SCardEstablishContext(DWORD scope, const void* reserved1, const void* reserved2,
                                       SCARDCONTEXT* context);
TARNWIN_API LONG SCardReleaseContext(SCARDCONTEXT context);
// `groups` must be null (all readers); `readers` is really an LPWSTR* with
// `*length` SCARD_AUTOALLOCATE.
TARNWIN_API LONG SCardListReadersW(SCARDCONTEXT context, LPCWSTR groups, LPWSTR readers,
                                   DWORD* length);
TARNWIN_API LONG SCardGetStatusChangeW(SCARDCONTEXT context, DWORD timeout,
                                       SCARD_READERSTATEW* states, DWORD count);
// `atr` is 36 bytes (a shorter ATR padded with zeros); `interfaces` must be
// null and `count` 0; `cards` is really an LPWSTR* with `*length`
// SCARD_AUTOALLOCATE. The context is not used.
TARNWIN_API LONG SCardListCardsW(SCARDCONTEXT context, const BYTE* atr, const void* interfaces,
                                 DWORD count, LPWSTR cards, DWORD* length);
TARNWIN_API LONG SCardFreeMemory(SCARDCONTEXT context, LPCVOID memory);

}  // namespace tarnwin
