#include "mirvan/tarn_ts_resp.h"

#include <cstring>
#include <new>

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "support/narrow.h"
#include "support/ossl_ptr.h"

namespace {

using TsStatusInfoPtr = OsslPtr<TS_STATUS_INFO, TS_STATUS_INFO_free>;
using CmsPtr = OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;

}  // namespace

TARN_TS_RESP* d2i_TARN_TS_RESP(TARN_TS_RESP** out, const unsigned char** in, long length)
{
    if (out || !in || !*in || length <= 0)
        return nullptr;
    const unsigned char* start = *in;
    const unsigned char* p = start;
    long content = 0;
    int tag = 0;
    int xclass = 0;
    int ret = ASN1_get_object(&p, &content, &tag, &xclass, length);
    // 0x80: malformed or longer than the input; bit 0: indefinite length,
    // which DER never has.
    if ((ret & 0x80) || (ret & 0x01) || !(ret & V_ASN1_CONSTRUCTED) || xclass != V_ASN1_UNIVERSAL ||
        tag != V_ASN1_SEQUENCE)
        return nullptr;
    const unsigned char* end = p + content;
    if (end != start + length)
        return nullptr;  // bytes after the TimeStampResp

    // status PKIStatusInfo
    TsStatusInfoPtr status(d2i_TS_STATUS_INFO(nullptr, &p, end - p));
    if (!status || p > end)
        return nullptr;
    // timeStampToken TimeStampToken OPTIONAL: a ContentInfo that must fill
    // the rest of the SEQUENCE.
    CmsPtr token;
    size_t tokenOffset = 0;
    size_t tokenLength = 0;
    if (p < end) {
        const unsigned char* tokenStart = p;
        token.reset(d2i_CMS_ContentInfo(nullptr, &p, end - p));
        if (!token || p != end)
            return nullptr;
        tokenOffset = static_cast<size_t>(tokenStart - start);
        tokenLength = static_cast<size_t>(end - tokenStart);
    }
    auto* response =
        new (std::nothrow) TARN_TS_RESP{status.get(), token.get(), tokenOffset, tokenLength};
    if (!response)
        return nullptr;
    status.release();
    token.release();
    *in = end;
    return response;
}

void TARN_TS_RESP_free(TARN_TS_RESP* response)
{
    if (!response)
        return;
    TS_STATUS_INFO_free(response->status_info);
    CMS_ContentInfo_free(response->token);
    delete response;
}

long TARN_TS_RESP_GetStatus(const TARN_TS_RESP* response, ASN1_BIT_STRING** failureInfo,
                            char** statusInformation)
{
    if (failureInfo)
        *failureInfo = nullptr;
    if (statusInformation)
        *statusInformation = nullptr;
    if (!response || !response->status_info)
        return -1;
    const TS_STATUS_INFO* info = response->status_info;
    long status = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(info));
    if (failureInfo) {
        const ASN1_BIT_STRING* bits = TS_STATUS_INFO_get0_failure_info(info);
        if (bits)
            *failureInfo = ASN1_STRING_dup(bits);
    }
    if (statusInformation) {
        BioPtr bio(BIO_new(BIO_s_mem()));
        // TS_STATUS_INFO_print_bio takes a non-const pointer but only reads.
        if (bio && TS_STATUS_INFO_print_bio(bio.get(), const_cast<TS_STATUS_INFO*>(info)) > 0) {
            BUF_MEM* buffer = nullptr;
            if (BIO_get_mem_ptr(bio.get(), &buffer) > 0 && buffer) {
                auto* text = static_cast<char*>(OPENSSL_malloc(buffer->length + 1));
                if (text) {
                    std::memcpy(text, buffer->data, buffer->length);
                    text[buffer->length] = '\0';
                    *statusInformation = text;
                }
            }
        }
    }
    return status;
}

// RFC 3161 §2.4.2
//   TimeStampToken ::= ContentInfo
//     -- contentType is id-signedData
//     -- content is SignedData
//     -- eContentType within SignedData is id-ct-TSTInfo
//     -- eContent within SignedData is TSTInfo
TS_TST_INFO* TARN_TS_GetTstInfo(CMS_ContentInfo* token)
{
    if (!token)
        return nullptr;
    if (OBJ_obj2nid(CMS_get0_type(token)) != NID_pkcs7_signed) {
        ERR_raise(ERR_LIB_CMS, CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA);
        return nullptr;
    }
    // A SignedData over other content (id-data included) is not a token,
    // even when its bytes would parse as a TSTInfo.
    if (OBJ_obj2nid(CMS_get0_eContentType(token)) != NID_id_smime_ct_TSTInfo) {
        ERR_raise(ERR_LIB_CMS, CMS_R_CONTENT_TYPE_MISMATCH);
        return nullptr;
    }
    ASN1_OCTET_STRING** content = CMS_get0_content(token);
    if (!content || !*content) {
        ERR_raise(ERR_LIB_CMS, CMS_R_NO_CONTENT);
        return nullptr;
    }
    const unsigned char* p = ASN1_STRING_get0_data(*content);
    return d2i_TS_TST_INFO(nullptr, &p, ASN1_STRING_length(*content));
}
