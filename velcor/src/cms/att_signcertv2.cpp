/*
 * Defines the ASN.1 templates of the ESS signing-certificate structures and builds both versions
 * of the attribute value from X.509 certificates. The version 2 builder makes one identifier per
 * certificate and collects them in a stack; the version 1 builder makes a single SHA-1 identifier
 * with the same hash and issuer helpers. Each part under construction is held by a unique_ptr and
 * released only once its parent owns it, so an early return frees everything made so far. Failure
 * gives null, and a successful result belongs to the caller.
 */
#include "att_signcertv2.h"

#include <memory>

#include <openssl/err.h>

#include "support/tarn_bt.h"

// The order of the template lines is the order of the encoded fields. In a new object the simple
// and SEQUENCE OF members are already allocated, while optional ones are null and are left out of
// the encoding as long as they stay null. The code below relies on both.
ASN1_SEQUENCE(TARN_ESS_ISSUER_SERIAL) =
    {
        ASN1_SEQUENCE_OF(TARN_ESS_ISSUER_SERIAL, issuer, GENERAL_NAME),
        ASN1_SIMPLE(TARN_ESS_ISSUER_SERIAL, serial, ASN1_INTEGER),
} ASN1_SEQUENCE_END(TARN_ESS_ISSUER_SERIAL) IMPLEMENT_ASN1_FUNCTIONS(TARN_ESS_ISSUER_SERIAL)

        ASN1_SEQUENCE(TARN_ESS_CERT_ID) =
            {
                ASN1_SIMPLE(TARN_ESS_CERT_ID, hash, ASN1_OCTET_STRING),
                ASN1_OPT(TARN_ESS_CERT_ID, issuer_serial, TARN_ESS_ISSUER_SERIAL),
} ASN1_SEQUENCE_END(TARN_ESS_CERT_ID) IMPLEMENT_ASN1_FUNCTIONS(TARN_ESS_CERT_ID)

                ASN1_SEQUENCE(TARN_ESS_SIGNING_CERT) =
                    {
                        ASN1_SEQUENCE_OF(TARN_ESS_SIGNING_CERT, cert_ids, TARN_ESS_CERT_ID),
                        ASN1_SEQUENCE_OF_OPT(TARN_ESS_SIGNING_CERT, policy_info, POLICYINFO),
} ASN1_SEQUENCE_END(TARN_ESS_SIGNING_CERT) IMPLEMENT_ASN1_FUNCTIONS(TARN_ESS_SIGNING_CERT)

                        ASN1_SEQUENCE(TARN_ESS_CERT_ID_V2) =
                            {
                                ASN1_OPT(TARN_ESS_CERT_ID_V2, hash_alg, X509_ALGOR),
                                ASN1_SIMPLE(TARN_ESS_CERT_ID_V2, hash, ASN1_OCTET_STRING),
                                ASN1_OPT(TARN_ESS_CERT_ID_V2, issuer_serial,
                                         TARN_ESS_ISSUER_SERIAL),
} ASN1_SEQUENCE_END(TARN_ESS_CERT_ID_V2) IMPLEMENT_ASN1_FUNCTIONS(TARN_ESS_CERT_ID_V2)

                                ASN1_SEQUENCE(TARN_ESS_SIGNING_CERT_V2) =
                                    {
                                        ASN1_SEQUENCE_OF(TARN_ESS_SIGNING_CERT_V2, cert_ids,
                                                         TARN_ESS_CERT_ID_V2),
                                        ASN1_SEQUENCE_OF_OPT(TARN_ESS_SIGNING_CERT_V2, policy_info,
                                                             POLICYINFO),
} ASN1_SEQUENCE_END(TARN_ESS_SIGNING_CERT_V2) IMPLEMENT_ASN1_FUNCTIONS(TARN_ESS_SIGNING_CERT_V2)

                                        namespace
{

    // These deleters let unique_ptr hold the C objects. The template free functions also free
    // nested members, so a half-filled structure can be dropped at any step.
    struct IssuerSerialFree
    {
        void operator()(TARN_ESS_ISSUER_SERIAL* p) const { TARN_ESS_ISSUER_SERIAL_free(p); }
    };
    struct CertIdV2Free
    {
        void operator()(TARN_ESS_CERT_ID_V2* p) const { TARN_ESS_CERT_ID_V2_free(p); }
    };
    struct CertIdFree
    {
        void operator()(TARN_ESS_CERT_ID* p) const { TARN_ESS_CERT_ID_free(p); }
    };
    struct SigningCertV2Free
    {
        void operator()(TARN_ESS_SIGNING_CERT_V2* p) const { TARN_ESS_SIGNING_CERT_V2_free(p); }
    };
    struct SigningCertFree
    {
        void operator()(TARN_ESS_SIGNING_CERT* p) const { TARN_ESS_SIGNING_CERT_free(p); }
    };
    struct GeneralNameFree
    {
        void operator()(GENERAL_NAME* p) const { GENERAL_NAME_free(p); }
    };

    // { issuer: one directoryName with the certificate's issuer, serialNumber }
    TARN_ESS_ISSUER_SERIAL* NewIssuerSerial(X509 * cert)
    {
        std::unique_ptr<TARN_ESS_ISSUER_SERIAL, IssuerSerialFree> is(TARN_ESS_ISSUER_SERIAL_new());
        std::unique_ptr<GENERAL_NAME, GeneralNameFree> name(GENERAL_NAME_new());
        if (!is || !name)
            return nullptr;
        // A copy is needed because the certificate keeps its own name, and GENERAL_NAME_set0_value
        // takes ownership of what it is given.
        X509_NAME* issuer = X509_NAME_dup(X509_get_issuer_name(cert));
        if (!issuer)
            return nullptr;
        GENERAL_NAME_set0_value(name.get(), GEN_DIRNAME, issuer);
        if (!sk_GENERAL_NAME_push(is->issuer, name.get()))
            return nullptr;
        // The stack owns the name from here on. Releasing before the push succeeded would leak it;
        // not releasing at all would free it twice.
        name.release();
        ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(cert));
        if (!serial)
            return nullptr;
        // The template already allocated a serial, which must be freed before the copy replaces it
        // or it would leak.
        ASN1_INTEGER_free(is->serial);
        is->serial = serial;
        return is.release();
    }

    // Hashes the certificate's whole DER encoding, not just the signed part. The octet string
    // copies the digest, so the local buffer may go out of scope; its length is what the algorithm
    // gives, such as 20 bytes for SHA-1 or 32 for SHA-256.
    bool SetHash(ASN1_OCTET_STRING * hash, X509 * cert, const EVP_MD* md)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        return X509_digest(cert, md, digest, &n) == 1 &&
               ASN1_OCTET_STRING_set(hash, digest, static_cast<int>(n)) == 1;
    }

}  // namespace

TARN_ESS_CERT_ID_V2* TARN_ESS_CERT_ID_V2_new_init(X509* cert, int issuerNeeded, const EVP_MD* md)
{
    TARN_BT_CALL("att_signcertv2");
    TARN_ESS_CERT_ID_V2* result = nullptr;
    if (cert) {
        // This default differs from the structure's own default of SHA-256, so with a null `md`
        // the SHA-1 algorithm is written out explicitly below.
        if (!md)
            md = EVP_sha1();
        std::unique_ptr<TARN_ESS_CERT_ID_V2, CertIdV2Free> id(TARN_ESS_CERT_ID_V2_new());
        bool ok = id && SetHash(id->hash, cert, md);
        // RFC 5035: SHA-256 is the default and, being DER, left out.
        if (ok && EVP_MD_get_type(md) != NID_sha256) {
            id->hash_alg = X509_ALGOR_new();
            ok = id->hash_alg != nullptr;
            if (ok)
                X509_ALGOR_set_md(id->hash_alg, md);  // no parameters for SHA-2
        }
        // Without `issuerNeeded` the member stays null and the encoding has no issuerSerial.
        if (ok && issuerNeeded) {
            id->issuer_serial = NewIssuerSerial(cert);
            ok = id->issuer_serial != nullptr;
        }
        // Released only when every step succeeded; otherwise `id` frees the partial identifier and
        // `result` stays null.
        if (ok)
            result = id.release();
    }
    if (!result) {
        tarn_bt_error("TARN_ESS_CERT_ID_V2_new_init: %s",
                      cert ? "ESS_CERT_ID_V2 not made" : "cert is NULL");
        tarn_bt_error_extension(kTarnBtCryptoErrors);
    }
    return result;
}

TARN_ESS_SIGNING_CERT_V2* TARN_Attr_SigningCertificateV2_Create(X509* cert, STACK_OF(X509) * certs,
                                                                const EVP_MD* md, int issuerNeeded)
{
    TARN_BT_CALL("att_signcertv2");
    std::unique_ptr<TARN_ESS_SIGNING_CERT_V2, SigningCertV2Free> sc(TARN_ESS_SIGNING_CERT_V2_new());
    bool ok = sc != nullptr && cert != nullptr;
    // Index -1 stands for `cert` itself, so its identifier comes first. With two entries in
    // `certs` the loop runs for -1, 0 and 1 and makes three identifiers; with a null `certs` it
    // runs once. The first failure ends it.
    for (int i = -1; ok && i < (certs ? sk_X509_num(certs) : 0); ++i) {
        X509* c = i < 0 ? cert : sk_X509_value(certs, i);
        // A null element in `certs` makes this return null, which fails the whole structure rather
        // than skipping that certificate.
        std::unique_ptr<TARN_ESS_CERT_ID_V2, CertIdV2Free> id(
            TARN_ESS_CERT_ID_V2_new_init(c, issuerNeeded, md));
        // The push returns the new number of elements, or a value not above zero on failure, in
        // which case `id` still owns the identifier and frees it.
        ok = id && sk_TARN_ESS_CERT_ID_V2_push(sc->cert_ids, id.get()) > 0;
        if (ok)
            id.release();
    }
    // Identifiers already pushed are freed together with `sc`. When an identifier could not be
    // made, its own error has been traced before this one.
    if (!ok) {
        tarn_bt_error("TARN_Attr_SigningCertificateV2_Create: %s",
                      cert ? "ESS_SIGNING_CERT_V2 not made" : "cert is NULL");
        tarn_bt_error_extension(kTarnBtCryptoErrors);
        return nullptr;
    }
    return sc.release();
}

TARN_ESS_SIGNING_CERT* TARN_Attr_SigningCertificate_Create(X509* cert)
{
    std::unique_ptr<TARN_ESS_SIGNING_CERT, SigningCertFree> sc(TARN_ESS_SIGNING_CERT_new());
    std::unique_ptr<TARN_ESS_CERT_ID, CertIdFree> id(TARN_ESS_CERT_ID_new());
    // The tests run left to right, so the hash is attempted only once both objects and the
    // certificate are known to be there. Unlike the version 2 builder, this one returns null
    // without tracing an error.
    if (!sc || !id || !cert || !SetHash(id->hash, cert, EVP_sha1()))
        return nullptr;
    id->issuer_serial = NewIssuerSerial(cert);
    // The issuer and serial are required here: failing to make them fails the whole call.
    if (!id->issuer_serial || sk_TARN_ESS_CERT_ID_push(sc->cert_ids, id.get()) <= 0)
        return nullptr;
    id.release();
    return sc.release();
}
