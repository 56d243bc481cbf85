// The PIN entry velcor gives OpenSSL's PKCS#11 engine: an OpenSSL UI
// method whose reader asks the platform's PIN handler (TarnPKCS11Lib::
// RequestPin) and never a terminal. Internal to velcor.
#pragma once

#include <openssl/types.h>

namespace VelcorLib {

// The method, made once for the process (null only when OpenSSL cannot
// allocate it).
UI_METHOD* Pkcs11PinMethod();
// The callback data that goes with the method to ENGINE_load_private_key:
// it carries no PIN, so the engine always asks the method.
void* Pkcs11PinCallbackData();

// A cancel of this thread's PIN entries, or a PIN the engine refused for
// its length, since the last reset: both cleared before each key load, read
// after a failed one.
void ResetPinCancelled();
bool PinCancelled();
bool PinLengthRefused();

}  // namespace VelcorLib
