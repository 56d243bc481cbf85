// Certificate bundles and containers from outside through velcor's
// X509MemoryStore (PEM bundles, PKCS#12 with the password "fuzz"), and the
// CRL members velcor adds to the shared CRL body (IsPresent, GetCrlItem).
// The first byte chooses: 0 a PEM bundle, 1 a PKCS#12 file, 2 a DER CRL.
//
// Oracle: a failed import leaves the store's count and contents as they
// were, and a bundle with a damaged block after good ones is refused as a
// whole, never read as a shorter success; every certificate read exports
// and imports again as the same certificate. IsPresent agrees with
// X509_CRL_get0_by_serial for each listed serial (a direct CRL, the
// certificate naming the CRL's issuer) and for one serial not listed.
#include <velcor/CryptException.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>
#include <velcor/X509CrlItem.h>
#include <velcor/X509MemoryStore.h>

#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "fuzz_common.h"

using VelcorLib::CryptException;
using VelcorLib::X509Certificate;
using VelcorLib::X509Crl;
using VelcorLib::X509MemoryStore;

namespace {

// A signed certificate made once; each CRL check copies it with another
// issuer and serial (the signature then no longer matches, which the
// CRL lookup does not look at).
X509* g_template = nullptr;

void MakeTemplate()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_set_subject_name(x, name);
    X509_set_issuer_name(x, name);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    if (!key || X509_sign(x, key, EVP_sha256()) <= 0)
        std::abort();
    X509_NAME_free(name);
    EVP_PKEY_free(key);
    g_template = x;
}

std::vector<std::string> Contents(const X509MemoryStore& store)
{
    std::vector<std::string> hashes;
    const tarnstd::TarnVector<X509Certificate> certificates = store.GetCertificates();
    for (size_t i = 0; i < certificates.GetSize(); ++i)
        hashes.emplace_back(certificates[i].GetSHA1HashHex().c_str());
    return hashes;
}

void CheckCertificates(const X509MemoryStore& store)
{
    const tarnstd::TarnVector<X509Certificate> certificates = store.GetCertificates();
    for (size_t i = 0; i < certificates.GetSize(); ++i) {
        const tarnstd::TarnArray<unsigned char> der = certificates[i].Export();
        X509Certificate again(der.GetData(), static_cast<long>(der.GetSize()));
        FUZZ_CHECK(again.GetSHA1HashHex() == certificates[i].GetSHA1HashHex());
    }
}

// Each import that fails must leave `store` as `before` lists it.
void ImportPemKeeps(X509MemoryStore& store, const std::string& pem)
{
    const std::vector<std::string> before = Contents(store);
    try {
        store.ImportPEM(pem.c_str());
        return;
    } catch (const CryptException&) {}
    FUZZ_CHECK(Contents(store) == before);
}

void Bundle(const std::string& text)
{
    X509MemoryStore store;
    try {
        store.ImportPEM(text.c_str());
    } catch (const CryptException&) {
        FUZZ_CHECK(store.GetCertificates().GetSize() == 0);
        return;
    }
    CheckCertificates(store);
    const std::vector<std::string> held = Contents(store);
    // A damaged block after the good ones: refused, the store unchanged.
    const std::string damaged =
        text + "\n-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n";
    bool refused = false;
    try {
        X509MemoryStore other(damaged.c_str());
    } catch (const CryptException&) {
        refused = true;
    }
    FUZZ_CHECK(refused);
    ImportPemKeeps(store, damaged);
    ImportPemKeeps(store, text.substr(0, text.size() / 2));
    ImportPemKeeps(store, "-----BEGIN CERTIFICATE-----\n!!\n-----END CERTIFICATE-----\n");
}

void Container(const std::string& bytes)
{
    X509MemoryStore store;
    const auto* der = reinterpret_cast<const unsigned char*>(bytes.data());
    try {
        store.ImportPKCS12(der, static_cast<long>(bytes.size()), "fuzz");
    } catch (const CryptException&) {
        FUZZ_CHECK(store.GetCertificates().GetSize() == 0);
        return;
    }
    CheckCertificates(store);
    const std::vector<std::string> held = Contents(store);
    try {
        store.ImportPKCS12(der, static_cast<long>(bytes.size() / 2), "fuzz");
    } catch (const CryptException&) {
        FUZZ_CHECK(Contents(store) == held);
    }
    try {
        store.ImportPKCS12(der, static_cast<long>(bytes.size()), "wrong");
    } catch (const CryptException&) {
        FUZZ_CHECK(Contents(store) == held);
    }
}

// True when IsPresent agrees with OpenSSL's lookup by serial.
void CheckSerial(const X509Crl& crl, const ASN1_INTEGER* serial)
{
    X509* x = X509_dup(g_template);
    FUZZ_CHECK(x != nullptr);
    bool ready = X509_set_serialNumber(x, const_cast<ASN1_INTEGER*>(serial)) == 1 &&
                 X509_set_issuer_name(x, X509_CRL_get_issuer(crl.GetX509Crl())) == 1;
    X509* copy = ready ? X509_dup(x) : nullptr;  // a name or serial that does not encode: skipped
    X509_free(x);
    ERR_clear_error();
    if (!copy)
        return;
    try {
        X509Certificate certificate(copy);
        X509_REVOKED* revoked = nullptr;
        const int byCert = X509_CRL_get0_by_cert(crl.GetX509Crl(), &revoked, copy);
        const int bySerial =
            X509_CRL_get0_by_serial(crl.GetX509Crl(), &revoked, X509_get0_serialNumber(copy));
        ERR_clear_error();
        const int present = crl.IsPresent(certificate);
        FUZZ_CHECK(present == (byCert == 1 ? 1 : 0));
        FUZZ_CHECK(present == (bySerial == 1 ? 1 : 0));
        VelcorLib::X509CrlItem item;
        FUZZ_CHECK(crl.GetCrlItem(certificate, item) == present);
    } catch (const CryptException&) {
        // a certificate velcor does not read: no lookup to compare
    }
    X509_free(copy);
    ERR_clear_error();
}

void Crl(const std::string& bytes)
{
    X509Crl crl;
    try {
        crl.Import(reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<long>(bytes.size()));
    } catch (const CryptException&) {
        FUZZ_CHECK(crl.GetX509Crl() == nullptr);
        return;
    }
    STACK_OF(X509_REVOKED)* entries = X509_CRL_get_REVOKED(crl.GetX509Crl());
    // An indirect CRL names other issuers in its entries; the lookup by
    // serial alone then answers another question.
    bool direct = true;
    for (int i = 0; i < sk_X509_REVOKED_num(entries); ++i) {
        int critical = 0;
        void* issuer = X509_REVOKED_get_ext_d2i(sk_X509_REVOKED_value(entries, i),
                                                NID_certificate_issuer, &critical, nullptr);
        if (issuer || critical != -1)
            direct = false;
        GENERAL_NAMES_free(static_cast<GENERAL_NAMES*>(issuer));
    }
    ERR_clear_error();
    if (!direct)
        return;
    for (int i = 0; i < sk_X509_REVOKED_num(entries) && i < 16; ++i)
        CheckSerial(crl, X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(entries, i)));
    // A serial no entry lists: one past the largest one looked at.
    BIGNUM* absent = BN_new();
    for (int i = 0; i < sk_X509_REVOKED_num(entries) && i < 16; ++i) {
        BIGNUM* b = ASN1_INTEGER_to_BN(
            X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(entries, i)), nullptr);
        if (b && BN_cmp(b, absent) > 0)
            BN_copy(absent, b);
        BN_free(b);
    }
    BN_add_word(absent, 1);
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(absent, nullptr);
    if (serial)
        CheckSerial(crl, serial);
    ASN1_INTEGER_free(serial);
    BN_free(absent);
    ERR_clear_error();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Velcor_Initialize(0);
    Velcor_InitializeLogging(fuzzkit::ReadingLogTable(), false);
    MakeTemplate();
    ERR_clear_error();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string bytes = fuzzkit::Text(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        Bundle(bytes.c_str());  // a C caller's text ends at the first zero
        break;
    case 1:
        Container(bytes);
        break;
    default:
        Crl(bytes);
        break;
    }
    ERR_clear_error();
    return 0;
}
