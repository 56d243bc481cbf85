#include "pkcs11_pin_ui.h"

#include <openssl/crypto.h>
#include <openssl/ui.h>

#include <cstring>
#include <string>

#include <tarnpkcs11/PinEntry.h>

namespace VelcorLib {

namespace {

thread_local bool t_cancelled = false;
thread_local bool t_lengthRefused = false;

// Room for the longest PIN a token takes, with its terminator.
constexpr std::size_t kPinBuffer = 256;

int ReadPin(UI* ui, UI_STRING* uis)
{
    const enum UI_string_types type = UI_get_string_type(uis);
    if (type != UIT_PROMPT && type != UIT_VERIFY)
        return 1;  // nothing to read
    const char* prompt = UI_get0_output_string(uis);
    char pin[kPinBuffer];
    if (TarnPKCS11Lib::RequestPin(prompt, pin, sizeof pin) != 1) {
        t_cancelled = true;
        OPENSSL_cleanse(pin, sizeof pin);
        return -1;  // interrupted: UI_process stops without asking again
    }
    // The engine bounds the PIN it takes (libp11: 4 to 32 characters), and
    // UI_set_result refuses one outside the bounds. That is a PIN entry
    // that failed, not a key that cannot be read: remember it, as a cancel.
    const std::size_t length = strnlen(pin, sizeof pin);
    const int minSize = UI_get_result_minsize(uis);
    const int maxSize = UI_get_result_maxsize(uis);
    if ((minSize > 0 && length < static_cast<std::size_t>(minSize)) ||
        (maxSize >= 0 && length > static_cast<std::size_t>(maxSize)))
        t_lengthRefused = true;
    const int set = UI_set_result(ui, uis, pin);
    OPENSSL_cleanse(pin, sizeof pin);
    return set == 0 ? 1 : 0;
}

// Information and error texts go nowhere: there is no terminal to show
// them on, and the handler gets the prompt it needs with the request.
int WriteNothing(UI*, UI_STRING*)
{
    return 1;
}

UI_METHOD* MakeMethod()
{
    UI_METHOD* method = UI_create_method("velcor PKCS#11 PIN");
    if (method) {
        UI_method_set_reader(method, ReadPin);
        UI_method_set_writer(method, WriteNothing);
    }
    return method;
}

// Laid out as the password-and-prompt pair some engines read from their
// callback data; both stay null, so the PIN always comes from the method.
struct CallbackData
{
    const void* password = nullptr;
    const char* promptInfo = nullptr;
};

}  // namespace

UI_METHOD* Pkcs11PinMethod()
{
    // Kept for the life of the process: keys loaded with it may ask again
    // while they are used, up to the very end.
    static UI_METHOD* const method = MakeMethod();
    return method;
}

void* Pkcs11PinCallbackData()
{
    static CallbackData data;
    return &data;
}

void ResetPinCancelled()
{
    t_cancelled = false;
    t_lengthRefused = false;
}

bool PinCancelled()
{
    return t_cancelled;
}

bool PinLengthRefused()
{
    return t_lengthRefused;
}

}  // namespace VelcorLib
