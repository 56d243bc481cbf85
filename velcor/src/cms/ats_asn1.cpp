// The templates of the three ats-hash-index versions; see ats_asn1.h.
#include "ats_asn1.h"

// Describes the ats-hash-index SEQUENCE to OpenSSL's ASN.1 code, once for each version and once
// without the algorithm. All four templates fill the same struct, so a reader uses the same fields
// whichever one decoded it. Only the first gets new, free, d2i and i2d functions; the others are
// used through their items. The order of the fields is the order in the encoding. A list may be
// empty but not absent. The lists-only template does not free hashIndAlgorithm, so an algorithm
// put into such a struct later needs freeing by other means.
ASN1_SEQUENCE(TARN_ATS_HASH_INDEX) =
    {
        ASN1_SIMPLE(TARN_ATS_HASH_INDEX, hashIndAlgorithm, X509_ALGOR),
        ASN1_SEQUENCE_OF(TARN_ATS_HASH_INDEX, certificatesHashIndex, ASN1_OCTET_STRING),
        ASN1_SEQUENCE_OF(TARN_ATS_HASH_INDEX, crlsHashIndex, ASN1_OCTET_STRING),
        ASN1_SEQUENCE_OF(TARN_ATS_HASH_INDEX, unsignedAttrValuesHashIndex, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(TARN_ATS_HASH_INDEX) IMPLEMENT_ASN1_FUNCTIONS(TARN_ATS_HASH_INDEX)

        ASN1_SEQUENCE(TARN_ATS_HASH_INDEX_V2) =
            {
                ASN1_SIMPLE(TARN_ATS_HASH_INDEX_V2, hashIndAlgorithm, X509_ALGOR),
                ASN1_SEQUENCE_OF(TARN_ATS_HASH_INDEX_V2, certificatesHashIndex, ASN1_OCTET_STRING),
                ASN1_SEQUENCE_OF(TARN_ATS_HASH_INDEX_V2, crlsHashIndex, ASN1_OCTET_STRING),
                ASN1_SEQUENCE_OF(TARN_ATS_HASH_INDEX_V2, unsignedAttrValuesHashIndex,
                                 ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(TARN_ATS_HASH_INDEX_V2)

                ASN1_SEQUENCE(TARN_ATS_HASH_INDEX_V3) =
                    {
                        ASN1_SIMPLE(TARN_ATS_HASH_INDEX_V3, hashIndAlgorithm, X509_ALGOR),
                        ASN1_SEQUENCE_OF(TARN_ATS_HASH_INDEX_V3, certificatesHashIndex,
                                         ASN1_OCTET_STRING),
                        ASN1_SEQUENCE_OF(TARN_ATS_HASH_INDEX_V3, crlsHashIndex, ASN1_OCTET_STRING),
                        ASN1_SEQUENCE_OF(TARN_ATS_HASH_INDEX_V3, unsignedAttrValuesHashIndex,
                                         ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(TARN_ATS_HASH_INDEX_V3)

    // The same struct with hashIndAlgorithm left null.
    ASN1_SEQUENCE(TARN_ATS_HASH_INDEX_LISTS) = {
        ASN1_SEQUENCE_OF(TARN_ATS_HASH_INDEX_LISTS, certificatesHashIndex, ASN1_OCTET_STRING),
        ASN1_SEQUENCE_OF(TARN_ATS_HASH_INDEX_LISTS, crlsHashIndex, ASN1_OCTET_STRING),
        ASN1_SEQUENCE_OF(TARN_ATS_HASH_INDEX_LISTS, unsignedAttrValuesHashIndex, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(TARN_ATS_HASH_INDEX_LISTS)
