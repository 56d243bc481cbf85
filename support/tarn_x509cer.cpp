#include "support/tarn_x509cer.h"

#include <cstdlib>
#include <cstring>

#include "support/ossl_ptr.h"
#include "support/tarn_param.h"

namespace {

int NoPassword(char*, int, int, void*)
{
    return 0;
}

void* Allocate(size_t size)
{
    void* p = calloc(size ? size : 1, 1);
    if (!p)
        abort();  // the layer's allocation policy
    return p;
}

int WriteCertificate(BIO* bio, const void* object)
{
    return PEM_write_bio_X509(bio, static_cast<const X509*>(object));
}

void* ReadCertificate(BIO* bio, void** out, pem_password_cb* callback, void* data)
{
    // Also a "TRUSTED CERTIFICATE" block (`openssl x509 -trustout`).
    return PEM_read_bio_X509_AUX(bio, reinterpret_cast<X509**>(out), callback, data);
}

void FreeCertificate(void* object)
{
    X509_free(static_cast<X509*>(object));
}

unsigned char* EncodeCertificate(void* object, size_t* length)
{
    return X509DerEncodeAlloc(static_cast<X509*>(object), length);
}

}  // namespace

int Tarnint_Int2Pem(TarnPemWriter writer, const void* object, char** pem)
{
    if (!writer || !object || !pem)
        return -1;
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !writer(bio.get(), object) || BIO_write(bio.get(), "", 1) != 1)
        return -1;
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0 || !data)
        return -1;
    // OpenSSL's buffer goes back to OpenSSL; the caller gets malloc memory.
    char* text = static_cast<char*>(Allocate(static_cast<size_t>(size)));
    memcpy(text, data, static_cast<size_t>(size));
    *pem = text;
    return 0;
}

int Tarnint_Pem2Der(TarnPemReader reader, TarnObjectFree freer, TarnDerEncoder encoder,
                    const char* pem, void** der, size_t* derLength, void** object)
{
    if (!reader || !freer || !pem || (der && (!derLength || !encoder)))
        return -1;
    void* decoded = nullptr;
    {
        BioPtr bio(NewReadOnlyMemBio(pem, strlen(pem)));
        if (!bio)
            return -1;
        decoded = reader(bio.get(), nullptr, NoPassword, nullptr);
    }
    if (!decoded)
        return -1;
    if (der) {
        size_t length = 0;
        unsigned char* bytes = encoder(decoded, &length);
        if (!bytes) {
            freer(decoded);
            return -1;
        }
        *der = bytes;
        *derLength = length;
    }
    if (object)
        *object = decoded;
    else
        freer(decoded);
    return 0;
}

unsigned char* X509DerEncodeAlloc(X509* certificate, size_t* length)
{
    if (!certificate)
        return nullptr;
    int size = i2d_X509(certificate, nullptr);
    if (size <= 0)
        return nullptr;
    auto* bytes = static_cast<unsigned char*>(Allocate(static_cast<size_t>(size) + 1));
    unsigned char* p = bytes;
    if (i2d_X509(certificate, &p) != size) {
        free(bytes);
        return nullptr;
    }
    if (length)
        *length = static_cast<size_t>(size);
    return bytes;
}

int TARN_X509Cer_Int2PEM(X509* certificate, char** pem)
{
    return Tarnint_Int2Pem(WriteCertificate, certificate, pem);
}

int TARN_X509Cer_PEM2DER(const char* pem, void** der, size_t* derLength, X509** certificate)
{
    return Tarnint_Pem2Der(ReadCertificate, FreeCertificate, EncodeCertificate, pem, der, derLength,
                           reinterpret_cast<void**>(certificate));
}
