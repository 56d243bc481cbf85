#pragma once
// Set-up the bench programs share: a failed step ends the program before
// anything is measured, and small certificates made in process.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "support/ossl_ptr.h"

namespace bench {

inline void Require(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("bench set-up failed: ") + what);
}

// A v3 certificate for `key` valid from an hour ago for a year, signed
// with SHA-256 by `issuerKey`; self-signed when `issuer` is null. An
// extension whose value is null is left out.
inline X509Ptr Certificate(EVP_PKEY* key, EVP_PKEY* issuerKey, X509* issuer, const char* cn,
                           long serial, const char* basic, const char* usage,
                           const char* extendedUsage, const char* authorityKeyId)
{
    X509Ptr cert(X509_new());
    Require(cert && X509_set_version(cert.get(), 2), "X509_new");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, basic},
        {NID_key_usage, usage},
        {NID_ext_key_usage, extendedUsage},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, authorityKeyId},
    };
    for (const auto& [nid, value] : extensions) {
        if (!value)
            continue;
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        Require(ext && X509_add_ext(cert.get(), ext, -1), "X509_add_ext");
        X509_EXTENSION_free(ext);
    }
    Require(X509_sign(cert.get(), issuerKey, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

}  // namespace bench
