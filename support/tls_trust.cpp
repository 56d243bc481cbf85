#include "support/tls_trust.h"

#include <arpa/inet.h>

#include <cstring>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "support/httpint.h"

int TlsTrustAddSystemStore(X509_STORE* store)
{
    if (!store)
        return 0;
    // The failures (no bundle, no directory) concern nobody: drop them.
    ERR_set_mark();
    X509_STORE_load_file(store, X509_get_default_cert_file());
    X509_STORE_load_path(store, X509_get_default_cert_dir());
    ERR_pop_to_mark();
    return 1;
}

int TlsTrustAddCertificates(X509_STORE* store, STACK_OF(X509) * cas)
{
    if (!store)
        return 0;
    for (int i = 0; cas && i < sk_X509_num(cas); ++i) {
        X509* certificate = sk_X509_value(cas, i);
        if (!certificate || X509_STORE_add_cert(store, certificate) != 1)
            return 0;
    }
    return 1;
}

int TlsTrustSetUpContext(SSL_CTX* ctx, STACK_OF(X509) * cas)
{
    if (!ctx)
        return 0;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    return TlsTrustAddSystemStore(store) && TlsTrustAddCertificates(store, cas);
}

int TlsTrustBindHost(SSL* ssl, const char* host)
{
    if (!ssl || !host || !*host)
        return 0;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    in_addr address{};
    if (ParseDottedQuad(host, &address)) {
        // The address connected to, in the form OpenSSL's check reads: both
        // take "010.0.0.1" as 10.0.0.1 (inet_addr would read octal).
        char canonical[INET_ADDRSTRLEN];
        if (!inet_ntop(AF_INET, &address, canonical, sizeof canonical))
            return 0;
        return SSL_set1_host(ssl, canonical) == 1;
    }
    if (strchr(host, ':'))
        return SSL_set1_host(ssl, host) == 1;  // an IPv6 literal
    return SSL_set1_host(ssl, host) == 1 && SSL_set_tlsext_host_name(ssl, host) == 1;
}
