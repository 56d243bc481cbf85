// The support layer's readers of certificates and keys: PEM text to DER,
// one certificate or every certificate of PEM, DER or PKCS#12 input, and
// private keys in PEM (clear or encrypted), DER and PKCS#12. The first
// byte chooses the reader; the rest is the file.
//
// Oracle: DER handed out decodes back to the same certificate; a stack
// holds no empty entry.
#include <cstdlib>
#include <string>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "fuzz_common.h"
#include "support/ossl_ptr.h"
#include "support/tarn_param.h"
#include "support/tarn_x509cer.h"

namespace {

// The password the seed generator (make-seeds.sh) encrypts with.
char kPassword[] = "fuzz";

void PemToDer(const std::string& text)
{
    void* der = nullptr;
    size_t length = 0;
    X509* certificate = nullptr;
    if (TARN_X509Cer_PEM2DER(text.c_str(), &der, &length, &certificate) == 0) {
        FUZZ_CHECK(der && length > 0 && certificate);
        const unsigned char* p = static_cast<const unsigned char*>(der);
        X509Ptr again(d2i_X509(nullptr, &p, static_cast<long>(length)));
        FUZZ_CHECK(again && X509_cmp(again.get(), certificate) == 0);
        char* pem = nullptr;
        FUZZ_CHECK(TARN_X509Cer_Int2PEM(certificate, &pem) == 0);
        free(pem);
    }
    free(der);
    X509_free(certificate);
}

void ReadCertificates(const std::string& bytes, int encoding)
{
    BioPtr bio(NewReadOnlyMemBio(bytes.data(), bytes.size()));
    X509_free(ReadX509FromBio(bio.get(), encoding));
    bio.reset(NewReadOnlyMemBio(bytes.data(), bytes.size()));
    STACK_OF(X509)* stack = ReadX509StackFromBio(bio.get(), encoding);
    for (int i = 0; stack && i < sk_X509_num(stack); ++i)
        FUZZ_CHECK(sk_X509_value(stack, i) != nullptr);
    sk_X509_pop_free(stack, X509_free);
}

void ReadKey(const std::string& bytes, int encoding, bool password)
{
    BioPtr bio(NewReadOnlyMemBio(bytes.data(), bytes.size()));
    EVP_PKEY_free(
        ReadPrivateKeyFromBio(bio.get(), encoding, nullptr, password ? kPassword : nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string bytes = fuzzkit::Text(data + 1, size - 1);
    switch (data[0] % 8) {
    case 0:
        PemToDer(bytes);
        break;
    case 1:
        ReadCertificates(bytes, TARN_PARAM_PEM);
        break;
    case 2:
        ReadCertificates(bytes, TARN_PARAM_DER);
        break;
    case 3:
        ReadCertificates(bytes, TARN_PARAM_PKCS12);
        break;
    case 4:
        ReadKey(bytes, TARN_PARAM_PEM, false);
        break;
    case 5:
        ReadKey(bytes, TARN_PARAM_PEM, true);
        break;
    case 6:
        ReadKey(bytes, TARN_PARAM_DER, false);
        break;
    case 7:
        ReadKey(bytes, TARN_PARAM_PKCS12, true);
        break;
    }
    ERR_clear_error();
    return 0;
}
