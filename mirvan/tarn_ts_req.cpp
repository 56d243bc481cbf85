#include "mirvan/tarn_ts_req.h"

#include <climits>

#include <openssl/evp.h>
#include <openssl/objects.h>

#include "support/ossl_ptr.h"
#include "support/tarn_bt.h"

namespace {

using TsReqPtr = OsslPtr<TS_REQ, TS_REQ_free>;
using TsMsgImprintPtr = OsslPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using Asn1IntegerPtr = OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;

// The NID of a digest named by its short or long name. OpenSSL also files
// signature names ("RSA-SHA256", "sha256WithRSAEncryption") as aliases of
// their digest, so EVP_get_digestbynid alone would let a signature OID into
// the imprint: the digest found must carry the very NID that was named.
int DigestNid(const char* name)
{
    int nid = OBJ_sn2nid(name);
    if (nid == NID_undef)
        nid = OBJ_ln2nid(name);
    if (nid == NID_undef)
        return NID_undef;
    const EVP_MD* md = EVP_get_digestbynid(nid);
    if (!md || EVP_MD_get_type(md) != nid)
        return NID_undef;
    return nid;
}

// RFC 3161 §2.4.1
//   MessageImprint ::= SEQUENCE {
//      hashAlgorithm  AlgorithmIdentifier,
//      hashedMessage  OCTET STRING }
// The parameters of the hash algorithm are left absent (RFC 5754 §2: the
// SHA-2 parameters SHOULD be absent; SHA-1 likewise, RFC 3370 §2.1).
TsMsgImprintPtr NewImprint(int nid, const unsigned char* hash, unsigned int hashLength)
{
    X509AlgorPtr algorithm(X509_ALGOR_new());
    TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
    if (!algorithm || !imprint)
        return nullptr;
    // OBJ_nid2obj gives OpenSSL's static object; freeing it does nothing.
    if (!X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(nid), V_ASN1_UNDEF, nullptr))
        return nullptr;
    if (!TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) ||
        !TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<unsigned char*>(hash),
                                static_cast<int>(hashLength)))
        return nullptr;
    return imprint;
}

// A request OpenSSL could not build: traced with OpenSSL's reasons.
TS_REQ* Failed(const char* step)
{
    tarn_bt_error("TARN_TS_CreateRequestFromHash: %s failed", step);
    tarn_bt_error_extension(kTarnBtCryptoErrors);
    return nullptr;
}

}  // namespace

// RFC 3161 §2.4.1
//   TimeStampReq ::= SEQUENCE {
//      version         INTEGER { v1(1) },
//      messageImprint  MessageImprint,
//      reqPolicy       TSAPolicyId OPTIONAL,
//      nonce           INTEGER OPTIONAL,
//      certReq         BOOLEAN DEFAULT FALSE,
//      extensions      [0] IMPLICIT Extensions OPTIONAL }
TS_REQ* TARN_TS_CreateRequestFromHash(const unsigned char* hash, unsigned int hashLength,
                                      const char* hashName, const char* policy, const BIGNUM* nonce,
                                      int certReq)
{
    TARN_BT_CALL("tarn_ts_req");
    if (!hash || hashLength == 0 || hashLength > INT_MAX || !hashName) {
        tarn_bt_error("TARN_TS_CreateRequestFromHash: bad parameter");
        return nullptr;
    }
    int nid = DigestNid(hashName);
    if (nid == NID_undef) {
        tarn_bt_error("TARN_TS_CreateRequestFromHash: unsupported hash algorithm %s", hashName);
        return nullptr;
    }
    tarn_bt_printf("HashAlg=%s", hashName);
    if (policy)
        tarn_bt_printf("ReqPolicy=%s", policy);
    if (nonce) {
        // One small text a request: nothing beside a network exchange.
        OpenSslMemPtr<char> text(BN_bn2dec(nonce));
        tarn_bt_printf("Nonce=%s", text ? text.get() : "(unreadable)");
    }
    tarn_bt_printf("CertReq=%i", certReq);

    TsReqPtr request(TS_REQ_new());
    if (!request || !TS_REQ_set_version(request.get(), 1))
        return Failed("TS_REQ_new");
    TsMsgImprintPtr imprint = NewImprint(nid, hash, hashLength);
    if (!imprint || !TS_REQ_set_msg_imprint(request.get(), imprint.get()))
        return Failed("the message imprint");
    if (policy) {
        // Numeric form only: a name such as "tsa_policy1" is refused.
        Asn1ObjectPtr oid(OBJ_txt2obj(policy, 1));
        if (!oid || !TS_REQ_set_policy_id(request.get(), oid.get()))
            return Failed("the policy");
    }
    if (nonce) {
        Asn1IntegerPtr value(BN_to_ASN1_INTEGER(nonce, nullptr));
        if (!value || !TS_REQ_set_nonce(request.get(), value.get()))
            return Failed("the nonce");
    }
    if (!TS_REQ_set_cert_req(request.get(), certReq ? 1 : 0))
        return Failed("the certificate request flag");
    return request.release();
}
