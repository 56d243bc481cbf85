#pragma once
// The ats-hash-index types of the archive time stamp (ETSI TS 101 733
// Annex A, ETSI EN 319 122-1 Annex A and D) on OpenSSL's ASN.1 templates,
// under names of our own so they never meet one of OpenSSL's. Internal to
// libvelcor; never installed.
//
//   ATSHashIndex ::= SEQUENCE {                       -- 0.4.0.1733.2.5
//      hashIndAlgorithm             AlgorithmIdentifier DEFAULT {algorithm id-sha256},
//      certificatesHashIndex        SEQUENCE OF OCTET STRING,
//      crlsHashIndex                SEQUENCE OF OCTET STRING,
//      unsignedAttrsHashIndex       SEQUENCE OF OCTET STRING }
//   ATSHashIndexV2, ATSHashIndexV3 ::= SEQUENCE {     -- 0.4.0.19122.1.4, .5
//      hashIndAlgorithm             AlgorithmIdentifier,   (no DEFAULT)
//      certificatesHashIndex        SEQUENCE OF OCTET STRING,
//      crlsHashIndex                SEQUENCE OF OCTET STRING,
//      unsignedAttrValuesHashIndex  SEQUENCE OF OCTET STRING }
//
// hashIndAlgorithm and certificatesHashIndex are both SEQUENCEs, so an
// OPTIONAL algorithm cannot be told from the list by its tag: OpenSSL would
// try the list as an AlgorithmIdentifier and fail. The three templates
// therefore require the algorithm, and TARN_ATS_HASH_INDEX_LISTS reads an
// index that left it out: version 1 then defaults it (one real index omits
// it, another names SHA-256), and for versions 2 and 3 the attribute
// classes report the absence with a message of their own.
#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>

DEFINE_STACK_OF(ASN1_OCTET_STRING)

struct TARN_AtsHashIndex_st
{
    X509_ALGOR* hashIndAlgorithm;  // null when read through _LISTS
    STACK_OF(ASN1_OCTET_STRING) * certificatesHashIndex;
    STACK_OF(ASN1_OCTET_STRING) * crlsHashIndex;
    STACK_OF(ASN1_OCTET_STRING) * unsignedAttrValuesHashIndex;
};
typedef struct TARN_AtsHashIndex_st TARN_ATS_HASH_INDEX;
typedef struct TARN_AtsHashIndex_st TARN_ATS_HASH_INDEX_V2;
typedef struct TARN_AtsHashIndex_st TARN_ATS_HASH_INDEX_V3;

DECLARE_ASN1_FUNCTIONS(TARN_ATS_HASH_INDEX)
DECLARE_ASN1_ITEM(TARN_ATS_HASH_INDEX_V2)
DECLARE_ASN1_ITEM(TARN_ATS_HASH_INDEX_V3)

typedef struct TARN_AtsHashIndex_st TARN_ATS_HASH_INDEX_LISTS;
DECLARE_ASN1_ITEM(TARN_ATS_HASH_INDEX_LISTS)
