#include "test_objects.h"

#include <openssl/ec.h>
#include <openssl/pem.h>

EvpPkeyPtr MakeEcKey()
{
    return EvpPkeyPtr(EVP_EC_gen("P-256"));
}

X509Ptr MakeCertificate(EVP_PKEY* key, const char* commonName)
{
    X509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 4096);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key);
    if (!X509_sign(certificate.get(), key, EVP_sha256()))
        return nullptr;
    return certificate;
}

std::string BioBytes(BIO* bio)
{
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

std::string PemOf(X509* certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate);
    return BioBytes(bio.get());
}

std::string DerOf(X509* certificate)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    i2d_X509_bio(bio.get(), certificate);
    return BioBytes(bio.get());
}
