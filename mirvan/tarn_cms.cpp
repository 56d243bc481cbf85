#include "mirvan/tarn_cms.h"

#include <vector>

#include <openssl/objects.h>

#include "support/cms_certificate_set.h"
#include "support/narrow.h"
#include "support/ossl_ptr.h"
#include "support/tarn_bt.h"

namespace {

using CmsPtr = OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;

// i2d always writes DER, so the walker meets definite lengths only.
bool Reencoded(CMS_ContentInfo* cms, std::vector<unsigned char>& der)
{
    unsigned char* bytes = nullptr;
    int size = i2d_CMS_ContentInfo(cms, &bytes);
    OpenSslMemPtr<unsigned char> owned(bytes);
    if (size <= 0)
        return false;
    der.assign(bytes, bytes + size);
    return true;
}

bool Decodes(const std::vector<unsigned char>& der)
{
    const unsigned char* p = der.data();
    CmsPtr check(d2i_CMS_ContentInfo(nullptr, &p, ToLong(der.size())));
    return check && p == der.data() + der.size();
}

}  // namespace

bool TARN_CMS_RemoveAttributeCertificatesDer(CMS_ContentInfo* cms, const unsigned char* der,
                                             size_t length, std::vector<unsigned char>& out,
                                             size_t* removed)
{
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed)
        return false;
    std::vector<unsigned char> stripped;
    size_t count = 0;
    bool cut = der && RemoveCmsCertificateChoices(der, length, kCmsAttributeCertificates, stripped,
                                                  &count);
    if (!cut) {
        std::vector<unsigned char> reencoded;
        if (!Reencoded(cms, reencoded) ||
            !RemoveCmsCertificateChoices(reencoded.data(), reencoded.size(),
                                         kCmsAttributeCertificates, stripped, &count))
            return false;
    }
    if (!Decodes(stripped))
        return false;
    out = std::move(stripped);
    if (removed)
        *removed = count;
    return true;
}

CMS_ContentInfo* TARN_CMS_SignedData_RemoveAttributeCertificates(CMS_ContentInfo* cms,
                                                                 size_t* removed)
{
    TARN_BT_CALL("tarn_cms");
    if (!cms) {
        tarn_bt_error("TARN_CMS_SignedData_RemoveAttributeCertificates: cms is NULL");
        return nullptr;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
        tarn_bt_error("TARN_CMS_SignedData_RemoveAttributeCertificates: not of type %s",
                      "pkcs7-signedData");
        return nullptr;
    }
    std::vector<unsigned char> der;
    std::vector<unsigned char> stripped;
    size_t count = 0;
    CMS_ContentInfo* copy = nullptr;
    if (Reencoded(cms, der) &&
        TARN_CMS_RemoveAttributeCertificatesDer(cms, der.data(), der.size(), stripped, &count)) {
        const unsigned char* p = stripped.data();
        copy = d2i_CMS_ContentInfo(nullptr, &p, ToLong(stripped.size()));
    }
    if (!copy) {
        tarn_bt_error("TARN_CMS_SignedData_RemoveAttributeCertificates: the copy was not made");
        tarn_bt_error_extension(kTarnBtCryptoErrors);
        return nullptr;
    }
    tarn_bt_printf("removed %zu attribute certificates", count);
    if (removed)
        *removed = count;
    return copy;
}
