#pragma once
// Server verification shared by every HTTPS path of the libraries: the
// raw-socket client of this layer, and the SSL-context callbacks of the
// libcurl transports and downloads.
//
// Contract:
// - Trust is the system store plus the caller's CA certificates. The system
//   store is OpenSSL's compiled-in CA bundle and hash directory
//   (X509_get_default_cert_file/_dir, on Debian /usr/lib/ssl/cert.pem and
//   /usr/lib/ssl/certs), loaded explicitly: SSL_CTX_set_default_verify_paths
//   would read SSL_CERT_FILE/SSL_CERT_DIR from the environment, report
//   success when nothing loaded, and clear the caller's error queue. A
//   missing bundle is no failure (the caller's CAs may be all there is),
//   and leaves nothing on the error queue.
// - The host name is checked with SSL_set1_host for DNS names and IP
//   literals alike (OpenSSL 3.0 matches an IP literal against IP SANs
//   only), without partial wildcards ("w*.example.com"); SNI is sent for
//   names, never for IP literals (RFC 6066 section 3).
// - Functions return 1 on success and 0 on failure, with the reasons left
//   on the error queue.
#include <openssl/ssl.h>
#include <openssl/x509.h>

// Adds the system store to `store`; always 1.
int TlsTrustAddSystemStore(X509_STORE* store);
// Adds each certificate of `cas` (null: none) to `store`; 0 for an empty
// entry or a failed add. A certificate already present is no failure.
int TlsTrustAddCertificates(X509_STORE* store, STACK_OF(X509) * cas);
// SSL_VERIFY_PEER on `ctx`, with the system store and `cas` in its store.
int TlsTrustSetUpContext(SSL_CTX* ctx, STACK_OF(X509) * cas);
// The name check and SNI for `host` on a connection of such a context.
int TlsTrustBindHost(SSL* ssl, const char* host);
