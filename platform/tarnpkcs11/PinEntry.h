#pragma once
// Where PINs for tokens come from: a handler the host installs, playing the
// part of the PIN window a token's middleware shows. Without a handler
// every request is cancelled, so nothing ever prompts on a terminal.

#include <cstddef>

#include <tarnpkcs11/tarnpkcs11_export.h>

namespace TarnPKCS11Lib {

// Asks for a PIN. `prompt` is UTF-8 text naming what the PIN is for. The
// handler writes the PIN, NUL-terminated, into `buffer` (`size` bytes) and
// returns 1 when one was entered, 0 when the user cancelled.
using PinEntryHandler = int (*)(const char* prompt, char* buffer, std::size_t size,
                                void* context);

// Installs `handler` with its `context` for the whole process; null removes
// it. Safe to call from any thread.
TARNPKCS11_API void SetPinEntryHandler(PinEntryHandler handler, void* context);

// Asks the installed handler: 1 with the PIN in `buffer` (always
// NUL-terminated within `size`), 0 when there is no handler, the user
// cancelled, or `buffer` cannot hold a PIN; `buffer` is cleansed then. The
// caller cleanses `buffer` after use.
TARNPKCS11_API int RequestPin(const char* prompt, char* buffer, std::size_t size);

}  // namespace TarnPKCS11Lib
