#include "mirvan/tarn_param_pkcs7.h"

#include <openssl/pem.h>

namespace {

int KindOf(const TARN_Param* param)
{
    return param->flags & TARN_PARAM_KIND_MASK;
}

int EncodingOf(const TARN_Param* param)
{
    return param->flags & TARN_PARAM_ENCODING_MASK;
}

// A non-zero length marks the hand-back of an object, as for the other
// object kinds; PKCS7 is still a public structure in OpenSSL 3.0.
constexpr size_t kHandBackLength = sizeof(PKCS7);

}  // namespace

PKCS7* TARN_Param_Pkcs7Open(TARN_Param* param, int mode)
{
    if (!param)
        return nullptr;
    if (mode == TARN_PARAM_READ) {
        if (KindOf(param) == TARN_PARAM_PKCS7)
            return static_cast<PKCS7*>(param->data);
        BIO* bio = TARN_Param_BioOpen(param, TARN_PARAM_READ);
        if (!bio)
            return nullptr;
        PKCS7* p7 = nullptr;
        if (EncodingOf(param) == TARN_PARAM_PEM)
            p7 = PEM_read_bio_PKCS7(bio, nullptr, nullptr, nullptr);
        else if (EncodingOf(param) == TARN_PARAM_DER)
            p7 = d2i_PKCS7_bio(bio, nullptr);
        TARN_Param_BioClose(param, TARN_PARAM_READ, bio);
        return p7;
    }
    if (mode == TARN_PARAM_WRITE)
        return PKCS7_new();
    return nullptr;
}

int TARN_Param_Pkcs7Close(TARN_Param* param, int mode, PKCS7* p7)
{
    if (!param || !p7)
        return -1;
    bool own = KindOf(param) == TARN_PARAM_PKCS7;
    if (mode == TARN_PARAM_READ) {
        if (!own)
            PKCS7_free(p7);
        return 0;
    }
    if (own) {
        param->data = p7;
        param->length = kHandBackLength;
        return 0;
    }
    BIO* bio = TARN_Param_BioOpen(param, TARN_PARAM_WRITE);
    if (!bio) {
        PKCS7_free(p7);
        return -1;
    }
    int written = 0;
    if (EncodingOf(param) == TARN_PARAM_PEM)
        written = PEM_write_bio_PKCS7(bio, p7);
    else if (EncodingOf(param) == TARN_PARAM_DER)
        written = i2d_PKCS7_bio(bio, p7);
    PKCS7_free(p7);
    int closed = TARN_Param_BioClose(param, TARN_PARAM_WRITE, bio);
    return written == 1 && closed == 0 ? 0 : -1;
}
