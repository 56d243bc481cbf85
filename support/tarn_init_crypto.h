#pragma once
// OpenSSL 3.0 start-up and clean-up. OpenSSL's state is process-wide and
// shared by the host, libcurl and every library of the family, so:
// - start-up only adds (strings, algorithms, providers, objects) and every
//   step is harmless when repeated or already done by someone else;
// - clean-up never tears down what another library relies on: no
//   OPENSSL_cleanup (irreversible), no X509V3_EXT_cleanup (it removed the
//   extension methods velcor registered), no CONF_modules_unload. What is
//   left is the calling thread's error queue and this library's own-OIDs
//   flag, so Initialize / Uninitialize / Initialize works in any order of
//   libraries.
// All of them change process-wide or library-wide state without a lock: the
// host calls the libraries' Initialize and Uninitialize while no other
// thread uses OpenSSL through them.

// Error strings and all ciphers and digests, without reading the
// configuration file (libssl or libcurl may still read it for the whole
// process; nothing here depends on it). OpenSSL already allocates with the
// C library's malloc on Linux, so buffers it hands out go to free() and
// OPENSSL_free alike.
void TARN_OpenSSL_Crypto_Startup();

// Loads the "default" and then the "legacy" provider, once per library and
// never unloaded, so PKCS#12 files in the old encryptions (RC2-40, 3DES)
// open. Loading "legacy" alone would switch off the implicit "default".
// Returns 0 when "default" is available (a missing "legacy" provider is
// tolerated: only old PKCS#12 files then fail, with their own error), -1
// otherwise. Leaves the error queue as it found it.
int TARN_OpenSSL_Providers_Startup();

// True once "legacy" was loaded by this library's start-up.
bool TARN_OpenSSL_LegacyProviderLoaded();

// Clears the calling thread's error queue and the own-OIDs flag; safe to run
// any number of times.
void TARN_OpenSSL_Crypto_Cleanup();
