#include "mirvan/tarn_param_pkcs7.h"

#include <openssl/pem.h>

#include "support/tarn_bt.h"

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
    TARN_BT_CALL("tarn_param");
    if (!param) {
        tarn_bt_error("TARN_Param_Pkcs7Open: param is NULL");
        return nullptr;
    }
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
        if (!p7) {
            tarn_bt_error("TARN_Param_Pkcs7Open: no PKCS#7 could be read");
            tarn_bt_error_extension(kTarnBtCryptoErrors);
        }
        return p7;
    }
    if (mode == TARN_PARAM_WRITE) {
        PKCS7* p7 = PKCS7_new();
        if (!p7)
            tarn_bt_error("TARN_Param_Pkcs7Open: PKCS7_new failed");
        return p7;
    }
    if (mode != TARN_PARAM_EXTERNAL)
        tarn_bt_error("TARN_Param_Pkcs7Open: unsupported mode %i", mode);
    return nullptr;
}

int TARN_Param_Pkcs7Close(TARN_Param* param, int mode, PKCS7* p7)
{
    TARN_BT_CALL("tarn_param");
    if (!param || !p7) {
        tarn_bt_error("TARN_Param_Pkcs7Close: %s is NULL", param ? "p7" : "param");
        return -1;
    }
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
    if (written == 1 && closed == 0)
        return 0;
    tarn_bt_error("TARN_Param_Pkcs7Close: the PKCS#7 was not written");
    tarn_bt_error_extension(kTarnBtCryptoErrors);
    return -1;
}
