#pragma once
// The ESS signing-certificate structures on our own ASN.1 templates.
// Internal to libvelcor; never installed. OpenSSL 3.0 makes its ESS types
// opaque and exports no item tables for them, and its names
// (ESS_CERT_ID_V2, ESS_SIGNING_CERT_V2) are taken, so ours carry TARN_.
//
// RFC 2634 §5.4 and RFC 5035 §3
//   SigningCertificate ::= SEQUENCE {
//      certs        SEQUENCE OF ESSCertID,
//      policies     SEQUENCE OF PolicyInformation OPTIONAL }
//   ESSCertID ::= SEQUENCE {
//      certHash     Hash,                     -- SHA-1
//      issuerSerial IssuerSerial OPTIONAL }
//   SigningCertificateV2 ::= SEQUENCE {
//      certs        SEQUENCE OF ESSCertIDv2,
//      policies     SEQUENCE OF PolicyInformation OPTIONAL }
//   ESSCertIDv2 ::= SEQUENCE {
//      hashAlgorithm AlgorithmIdentifier DEFAULT {algorithm id-sha256},
//      certHash      Hash,
//      issuerSerial  IssuerSerial OPTIONAL }
//   IssuerSerial ::= SEQUENCE {
//      issuer       GeneralNames,
//      serialNumber CertificateSerialNumber }
#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

struct TARN_ESS_ISSUER_SERIAL_st
{
    GENERAL_NAMES* issuer;
    ASN1_INTEGER* serial;
};
typedef struct TARN_ESS_ISSUER_SERIAL_st TARN_ESS_ISSUER_SERIAL;

struct TARN_ESS_CERT_ID_st
{
    ASN1_OCTET_STRING* hash;
    TARN_ESS_ISSUER_SERIAL* issuer_serial;
};
typedef struct TARN_ESS_CERT_ID_st TARN_ESS_CERT_ID;
DEFINE_STACK_OF(TARN_ESS_CERT_ID)

struct TARN_ESS_SIGNING_CERT_st
{
    STACK_OF(TARN_ESS_CERT_ID) * cert_ids;
    STACK_OF(POLICYINFO) * policy_info;
};
typedef struct TARN_ESS_SIGNING_CERT_st TARN_ESS_SIGNING_CERT;

struct TARN_ESS_CERT_ID_V2_st
{
    X509_ALGOR* hash_alg;  // null: SHA-256
    ASN1_OCTET_STRING* hash;
    TARN_ESS_ISSUER_SERIAL* issuer_serial;
};
typedef struct TARN_ESS_CERT_ID_V2_st TARN_ESS_CERT_ID_V2;
DEFINE_STACK_OF(TARN_ESS_CERT_ID_V2)

struct TARN_ESS_SIGNING_CERT_V2_st
{
    STACK_OF(TARN_ESS_CERT_ID_V2) * cert_ids;
    STACK_OF(POLICYINFO) * policy_info;
};
typedef struct TARN_ESS_SIGNING_CERT_V2_st TARN_ESS_SIGNING_CERT_V2;

DECLARE_ASN1_FUNCTIONS(TARN_ESS_ISSUER_SERIAL)
DECLARE_ASN1_FUNCTIONS(TARN_ESS_CERT_ID)
DECLARE_ASN1_FUNCTIONS(TARN_ESS_SIGNING_CERT)
DECLARE_ASN1_FUNCTIONS(TARN_ESS_CERT_ID_V2)
DECLARE_ASN1_FUNCTIONS(TARN_ESS_SIGNING_CERT_V2)

// One identifier of `cert`: its hash with `md` (null: SHA-1), the
// algorithm left out for SHA-256, and with `issuerNeeded` the issuer name
// and serial. Null on any failure.
TARN_ESS_CERT_ID_V2* TARN_ESS_CERT_ID_V2_new_init(X509* cert, int issuerNeeded, const EVP_MD* md);
// A SigningCertificateV2 with an identifier for `cert`, then one for each
// of `certs` (may be null). Null on any failure.
TARN_ESS_SIGNING_CERT_V2* TARN_Attr_SigningCertificateV2_Create(X509* cert, STACK_OF(X509) * certs,
                                                                const EVP_MD* md, int issuerNeeded);
// The version 1 structure for `cert` alone: SHA-1 and issuerSerial.
TARN_ESS_SIGNING_CERT* TARN_Attr_SigningCertificate_Create(X509* cert);
