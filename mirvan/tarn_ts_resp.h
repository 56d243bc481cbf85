#pragma once
// The C layer under TimeStampResponse and TimeStampToken: the RFC 3161
// TimeStampResp read by hand, and the TSTInfo of a token. Internal; never
// installed.
//
// OpenSSL's own d2i_TS_RESP cannot serve: it reads the token as PKCS#7,
// which refuses a SignerInfo that names its signer by subjectKeyIdentifier,
// and it rejects a granted response without a token. libcrypto.so.3 does
// not export TS_STATUS_INFO_it either, so no ASN.1 template of ours can
// refer to it; the SEQUENCE is taken apart with ASN1_get_object instead.
#include <cstddef>

#include <openssl/cms.h>
#include <openssl/ts.h>

// RFC 3161 §2.4.2
//   TimeStampResp ::= SEQUENCE {
//      status          PKIStatusInfo,
//      timeStampToken  TimeStampToken OPTIONAL }
struct TARN_TS_RESP
{
    TS_STATUS_INFO* status_info;  // owned
    CMS_ContentInfo* token;       // owned; null when absent
    // Where the token's bytes lay in the decoded input, exactly as sent.
    size_t token_offset;
    size_t token_length;
};

// Decodes exactly `length` bytes at `*in` (no trailing bytes); on success
// advances `*in` past them. Null for anything else: a malformed status, a
// token that is not a CMS ContentInfo, bytes after the token. `out` must be
// null (no reuse of an old object).
TARN_TS_RESP* d2i_TARN_TS_RESP(TARN_TS_RESP** out, const unsigned char** in, long length);
void TARN_TS_RESP_free(TARN_TS_RESP* response);

// The status integer (ASN1_INTEGER_get: -1 also for a value beyond long).
// `failureInfo` (may be null) receives a copy of the failInfo bits or null;
// `statusInformation` (may be null) a new text (OPENSSL_free) of what
// TS_STATUS_INFO_print_bio writes, or null.
long TARN_TS_RESP_GetStatus(const TARN_TS_RESP* response, ASN1_BIT_STRING** failureInfo,
                            char** statusInformation);

// The TSTInfo that a time-stamp token (a SignedData ContentInfo) carries,
// as a new object, or null: null input; another content type (CMS library
// reason CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA queued); an eContentType other
// than id-smime-ct-TSTInfo (CMS_R_CONTENT_TYPE_MISMATCH); absent content
// (CMS_R_NO_CONTENT); content that is not a TSTInfo.
TS_TST_INFO* TARN_TS_GetTstInfo(CMS_ContentInfo* token);
