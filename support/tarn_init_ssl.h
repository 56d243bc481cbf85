#pragma once
// SSL and thread start-up of the client libraries (mirvan, dostel, pellam
// call these from their Initialize and Uninitialize). Each carrying
// library has its own hidden lock array.
//
// OpenSSL 3.0 locks by itself: CRYPTO_num_locks() is the constant 1 and
// CRYPTO_set_locking_callback expands to nothing. The array of one mutex
// and the results are kept so that a host sees the 0/-1 it always saw;
// no callback is ever installed or called.

// libssl's start-up (error strings, algorithms): OPENSSL_init_ssl, which
// SSL_library_init, OpenSSL_add_all_digests and SSL_load_error_strings
// all are on 3.0. Harmless when repeated or already done by the host.
// False only when OpenSSL was cleaned up (OPENSSL_cleanup) before: it then
// refuses to start again for the rest of the process.
bool TARN_OpenSSL_SSL_Startup();

// Creates this library's lock mutexes (CRYPTO_num_locks() of them). 0 on
// success (also when they exist already), -1 when they cannot be had;
// then none are left.
int TARN_OpenSSL_Thread_Startup();

// Destroys the mutexes and frees the array, so a second clean-up finds
// nothing. 0 when every mutex was destroyed (or there were none), -1
// otherwise; the array is freed either way.
int TARN_OpenSSL_Thread_Cleanup();

// How many lock mutexes this library holds now.
int TARN_OpenSSL_Thread_LockCount();

// What the client libraries' *_Initialize share: libssl, the "default" and
// "legacy" providers and, with bit 0 of `flags`, the lock array. A missing
// legacy provider is written once per library as a Warning by the logger
// `library` (u"Mirvan", u"Dostel", u"Pellam"). Returns 1, or 0 when OpenSSL
// refuses to start, no "default" provider loads or the locks cannot be had
// (the OpenSSL part is then cleaned up again).
int TARN_ClientLibrary_Startup(int flags, const char16_t* library);

// What their *_Uninitialize share: clears the calling thread's error queue
// and frees the locks. Nothing process-wide is torn down: OPENSSL_cleanup,
// X509V3_EXT_cleanup and CONF_modules_unload would take away what the other
// libraries and the host still use, and after OPENSSL_cleanup OpenSSL never
// starts again in the process. 1 when every lock was freed (or there were
// none), else 0.
int TARN_ClientLibrary_Cleanup();
