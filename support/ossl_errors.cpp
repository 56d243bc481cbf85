#include "support/ossl_errors.h"

#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/proverr.h>

bool IsWrongPasswordError(unsigned long code)
{
    if (ERR_SYSTEM_ERROR(code))
        return false;
    int lib = ERR_GET_LIB(code);
    int reason = ERR_GET_REASON(code);
    return (lib == ERR_LIB_PROV && reason == PROV_R_BAD_DECRYPT) ||
           (lib == ERR_LIB_PKCS12 && reason == PKCS12_R_PKCS12_CIPHERFINAL_ERROR) ||
           (lib == ERR_LIB_PKCS12 && reason == PKCS12_R_MAC_VERIFY_FAILURE) ||
           (lib == ERR_LIB_PEM && reason == PEM_R_BAD_DECRYPT);
}

namespace {

struct QueuedError
{
    unsigned long code;
    const char* file;  // OpenSSL's static strings
    int line;
    const char* func;
    bool hasData;
    std::string data;
};

}  // namespace

bool IsUnsupportedCipherError(unsigned long code)
{
    if (ERR_SYSTEM_ERROR(code))
        return false;
    const int lib = ERR_GET_LIB(code);
    const int reason = ERR_GET_REASON(code);
    return (reason == ERR_R_UNSUPPORTED && lib != ERR_LIB_OSSL_DECODER) ||
           (lib == ERR_LIB_PEM &&
            (reason == PEM_R_UNSUPPORTED_ENCRYPTION || reason == PEM_R_UNSUPPORTED_CIPHER)) ||
           (lib == ERR_LIB_EVP && reason == EVP_R_UNSUPPORTED_CIPHER);
}

namespace {

// Whether any entry of the queue passes `test`; the queue is left as it
// was.
bool ErrorQueueShows(bool (*test)(unsigned long))
{
    // 3.0 offers no way to read past the first and last entries without
    // taking them off, so take them all and put them back in order.
    std::vector<QueuedError> queue;
    for (;;) {
        const char* file = nullptr;
        const char* func = nullptr;
        const char* data = nullptr;
        int line = 0;
        int flags = 0;
        unsigned long code = ERR_get_error_all(&file, &line, &func, &data, &flags);
        if (code == 0)
            break;
        bool hasData = data && (flags & ERR_TXT_STRING);
        queue.push_back(
            {code, file, line, func, hasData, hasData ? std::string(data) : std::string()});
    }
    bool found = false;
    for (const QueuedError& e : queue) {
        found = found || test(e.code);
        ERR_new();
        ERR_set_debug(e.file, e.line, e.func);
        int lib = ERR_GET_LIB(e.code);
        int reason = ERR_GET_REASON(e.code);
        if (e.hasData)
            ERR_set_error(lib, reason, "%s", e.data.c_str());
        else
            ERR_set_error(lib, reason, nullptr);
    }
    return found;
}

}  // namespace

bool ErrorQueueShowsWrongPassword()
{
    return ErrorQueueShows(IsWrongPasswordError);
}

bool ErrorQueueShowsUnsupportedCipher()
{
    return ErrorQueueShows(IsUnsupportedCipherError);
}
