/*
 * Brings up libssl, then the providers, then on request an array of mutexes, and stops at the
 * first of these that fails. The array lives in one file-level record, filled by the thread
 * start-up and emptied by the thread clean-up. Neither takes a lock around that record, so
 * start-up and clean-up calls must not overlap. Failures go to the trace, and callers see only a
 * result code.
 */
#include "support/tarn_init_ssl.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include <pthread.h>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include "support/logger.h"
#include "support/tarn_bt.h"
#include "support/tarn_init_crypto.h"

namespace {

// This library's lock array; the one piece of state here.
struct LockState
{
    pthread_mutex_t* mutexes;
    int count;
};
LockState g_locks{};

// The locking callback OpenSSL before 1.1.0 called: lock or unlock mutex
// `index`. On 3.0 nothing installs or calls it (see the header); it stays
// the reference for what the array is for.
[[maybe_unused]] void LockingCallback(int mode, int index, const char*, int)
{
    if (index < 0 || index >= g_locks.count)
        return;
    if (mode & CRYPTO_LOCK)
        pthread_mutex_lock(&g_locks.mutexes[index]);
    else
        pthread_mutex_unlock(&g_locks.mutexes[index]);
}

}  // namespace

bool TARN_OpenSSL_SSL_Startup()
{
    TARN_BT_CALL("tarn_init_ssl");
    tarn_bt_printf("Compilation: %s", OPENSSL_VERSION_TEXT);
    tarn_bt_printf("Runtime: %s", OpenSSL_version(OPENSSL_VERSION));
    if (OPENSSL_init_ssl(0, nullptr) == 1)
        return true;
    tarn_bt_error("func=OPENSSL_init_ssl");
    tarn_bt_error_extension(kTarnBtCryptoErrors);
    return false;
}

int TARN_OpenSSL_Thread_Startup()
{
    TARN_BT_CALL("tarn_init_threads");
    // An existing array is kept, so repeated start-ups need only one clean-up; there is no use
    // count.
    if (g_locks.mutexes)
        return 0;
    const int count = CRYPTO_num_locks();
    auto* mutexes = static_cast<pthread_mutex_t*>(
        std::calloc(static_cast<size_t>(count), sizeof(pthread_mutex_t)));
    if (!mutexes) {
        tarn_bt_error("func=calloc count=%i", count);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if (const int err = pthread_mutex_init(&mutexes[i], nullptr); err != 0) {
            tarn_bt_error("func=pthread_mutex_init mutex_index=%i last_err=%i", i, err);
            // Only the mutexes before the failed one were initialised: a failure at index 2
            // destroys 0 and 1, and one at index 0 destroys none.
            for (int k = 0; k < i; ++k)
                pthread_mutex_destroy(&mutexes[k]);
            std::free(mutexes);
            return -1;
        }
    }
    // Stored only once every mutex is ready, so a failed start-up leaves the record empty and a
    // later call tries again.
    g_locks = {mutexes, count};
    CRYPTO_set_locking_callback(LockingCallback);
    return 0;
}

int TARN_OpenSSL_Thread_Cleanup()
{
    TARN_BT_CALL("tarn_init_threads");
    int result = 0;
    if (g_locks.mutexes) {
        for (int i = 0; i < g_locks.count; ++i) {
            // A failure is noted but the loop goes on, so the remaining mutexes are still
            // destroyed.
            if (const int err = pthread_mutex_destroy(&g_locks.mutexes[i]); err != 0) {
                tarn_bt_error("func=pthread_mutex_destroy mutex_index=%i last_err=%i", i, err);
                result = -1;
            }
        }
        std::free(g_locks.mutexes);
        // Resets pointer and count together, which lets a later start-up build a new array.
        g_locks = {};
    }
    CRYPTO_set_locking_callback(nullptr);
    return result;
}

int TARN_OpenSSL_Thread_LockCount()
{
    return g_locks.count;
}

namespace {

// Whether this library reported the missing legacy provider already.
struct LegacyWarning
{
    std::mutex lock;
    bool written;
};
LegacyWarning g_legacyWarning{};

void WarnLegacyMissingOnce(const char16_t* library)
{
    std::lock_guard<std::mutex> hold(g_legacyWarning.lock);
    if (TARN_OpenSSL_LegacyProviderLoaded() || g_legacyWarning.written)
        return;
    // Set before the level check, so a first call with warnings disabled also uses up the single
    // report.
    g_legacyWarning.written = true;
    Logger logger(library);
    if (!logger.IsWarningEnabled())
        return;
    std::u16string text = library;
    text += u"_Initialize: OpenSSL's legacy provider is not available; "
            u"PKCS#12 files in old encryptions (RC2, 3DES) cannot be opened.";
    logger.Warning(text.c_str());
}

}  // namespace

int TARN_ClientLibrary_Startup(int flags, const char16_t* library)
{
    if (!TARN_OpenSSL_SSL_Startup())
        return 0;
    if (TARN_OpenSSL_Providers_Startup() != 0)
        return 0;
    WarnLegacyMissingOnce(library);
    // Only bit 0 counts: flags 3 creates the locks, flags 2 does not.
    if ((flags & 1) && TARN_OpenSSL_Thread_Startup() != 0) {
        TARN_OpenSSL_Crypto_Cleanup();
        return 0;
    }
    return 1;
}

int TARN_ClientLibrary_Cleanup()
{
    TARN_OpenSSL_Crypto_Cleanup();
    // Turns the 0 or -1 of the thread clean-up into the 1 or 0 returned here.
    return TARN_OpenSSL_Thread_Cleanup() == 0 ? 1 : 0;
}
