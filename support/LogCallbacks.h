/* The host's logging callback table, handed to Velcor_InitializeLogging,
 * Mirvan_InitializeLogging, Dostel_InitializeLogging and
 * Pellam_InitializeLogging. One header shared by all four libraries (each
 * installs it as <library/LogCallbacks.h>); the guard keeps it single when a
 * host includes several.
 *
 * Contract:
 * - The slot order is an interface; any slot may be null, which makes the
 *   operation that uses it do nothing (an is-enabled test then reports 0).
 * - Text is UTF-16 (char16_t), zero-terminated; it is valid only during the
 *   call.
 * - The libraries call the slots without holding a lock, from whatever thread
 *   uses the logging object, also several threads for one handle.
 * - `close` is also called while a library is being unloaded (its root
 *   logger, when the host never called Velcor_UnInitializeLogging): the
 *   callbacks must stay valid until every library is unloaded.
 * - The libraries never pass credentials, PINs or key material to a slot.
 */
#ifndef TARN_LOG_CALLBACKS_H
#define TARN_LOG_CALLBACKS_H

#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LogCallbacks
{
    /* Opens the channel fullName; non-zero = success with the handle stored
     * through handleOut. */
    int (*open)(const char16_t* fullName, void** handleOut);
    void (*close)(void* handle);
    void (*reserved2)(void); /* never called */
    int (*isErrorEnabled)(void* handle);
    int (*isWarningEnabled)(void* handle);
    int (*isInfoEnabled)(void* handle);
    int (*isDebugEnabled)(void* handle);
    void (*reserved7)(void); /* never called */
    void (*writeError)(void* handle, const char16_t* text);
    void (*writeWarning)(void* handle, const char16_t* text);
    void (*writeInfo)(void* handle, const char16_t* text);
    void (*writeDebug)(void* handle, const char16_t* text);
} LogCallbacks;

#ifdef __cplusplus
}
#endif

#endif /* TARN_LOG_CALLBACKS_H */
