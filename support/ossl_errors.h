#pragma once
// Classifying OpenSSL 3.0 failures.
//
// A wrong (or missing) password shows up under 3.0 as one of four reasons,
// depending on the container:
//   encrypted PKCS#8 ("ENCRYPTED PRIVATE KEY")  PROV_R_BAD_DECRYPT and
//                                              PKCS12_R_PKCS12_CIPHERFINAL_ERROR
//   traditional PEM ("Proc-Type: 4,ENCRYPTED") PEM_R_BAD_DECRYPT
//   PKCS#12                                    PKCS12_R_MAC_VERIFY_FAILURE
// A password callback that returns 0 ("no password") gives the same errors.
// Classification goes by library and reason code, never by message text.

// True when `code` is one of the four wrong-password reasons.
bool IsWrongPasswordError(unsigned long code);

// True when any entry of the calling thread's error queue is a
// wrong-password reason. The queue is left as it was (same entries, order,
// file, line and data), so the caller can still log it.
bool ErrorQueueShowsWrongPassword();

// True when `code` says a cipher is not offered: a fetch that found no
// implementation in any loaded provider (ERR_R_UNSUPPORTED from any
// library but the decoder, which reports every failed decode so), or a
// cipher name or OID that PEM or EVP does not know. Such a key cannot be
// read with any password.
bool IsUnsupportedCipherError(unsigned long code);

// As ErrorQueueShowsWrongPassword, for IsUnsupportedCipherError.
bool ErrorQueueShowsUnsupportedCipher();
