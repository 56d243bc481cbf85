#include "support/sig_names.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "support/text.h"

namespace {

std::string LongName(int nid)
{
    ERR_set_mark();
    const char* name = OBJ_nid2ln(nid);
    ERR_pop_to_mark();
    return name ? std::string(name) : std::string();
}

// RFC 4055 §3.1
//   RSASSA-PSS-params ::= SEQUENCE {
//      hashAlgorithm      [0] HashAlgorithm DEFAULT sha1, ... }
int PssHashNid(const X509_ALGOR* algorithm)
{
    const ASN1_OBJECT* object = nullptr;
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(&object, &type, &value, algorithm);
    if (type != V_ASN1_SEQUENCE || !value)
        return NID_undef;
    ERR_set_mark();
    ASN1_TYPE parameter;
    parameter.type = type;
    parameter.value.ptr = static_cast<char*>(const_cast<void*>(value));
    auto* pss = static_cast<RSA_PSS_PARAMS*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_PSS_PARAMS), &parameter));
    int nid = NID_undef;
    if (pss) {
        if (!pss->hashAlgorithm) {
            nid = NID_sha1;
        } else {
            const ASN1_OBJECT* hash = nullptr;
            X509_ALGOR_get0(&hash, nullptr, nullptr, pss->hashAlgorithm);
            nid = OBJ_obj2nid(hash);
        }
        RSA_PSS_PARAMS_free(pss);
    }
    ERR_pop_to_mark();
    return nid;
}

}  // namespace

std::string SignatureAlgorithmName(int nid)
{
    return LongName(nid);
}

std::string HashAlgorithmName(int signatureNid)
{
    int digestNid = NID_undef;
    if (OBJ_find_sigid_algs(signatureNid, &digestNid, nullptr) && digestNid != NID_undef)
        return LongName(digestNid);
    return LongName(signatureNid);
}

std::string HashAlgorithmName(const X509_ALGOR* signatureAlgorithm)
{
    if (!signatureAlgorithm)
        return {};
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, signatureAlgorithm);
    int nid = OBJ_obj2nid(object);
    if (nid == NID_rsassaPss) {
        int hashNid = PssHashNid(signatureAlgorithm);
        if (hashNid != NID_undef)
            return LongName(hashNid);
    }
    return HashAlgorithmName(nid);
}

std::string KeyIdHex(const ASN1_OCTET_STRING* keyId)
{
    if (!keyId)
        return {};
    return BytesToHex(ASN1_STRING_get0_data(keyId), static_cast<size_t>(ASN1_STRING_length(keyId)),
                      1, nullptr);
}
