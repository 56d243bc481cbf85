#include "support/tarn_obj.h"

#include <openssl/err.h>
#include <openssl/objects.h>

const TarnOwnOid kTarnOwnOids[16] = {
    {"2.5.4.97", "organizationIdentifier", "organizationIdentifier"},
    {"1.3.36.8.3.13", nullptr, "Common PKI CertHash"},
    {"1.3.6.1.4.1.61094.4.1", nullptr, "Tarn Smart Card Info"},
    {"1.3.6.1.4.1.61094.4.8", nullptr, "Tarn Smart Card Info QSCD"},
    {"1.3.6.1.4.1.61094.4.7", nullptr, "Tarn Certificates Interconnection"},
    {"1.3.6.1.4.1.61094.4.2", nullptr, "Tarn Crypto Service Provider"},
    {"1.3.6.1.4.1.61094.4.3", nullptr, "Tarn Kindel ID"},
    {"1.3.6.1.4.1.61094.4.4", nullptr, "Tarn RA ID"},
    {"1.3.6.1.4.1.61094.4.5", nullptr, "Tarn Mobile Signature"},
    {"1.3.6.1.4.1.61094.4.6", nullptr, "Tarn User ID"},
    {"1.3.6.1.4.1.61094.5", nullptr, "Tarn Statements"},
    {"2.5.29.60", "expiredCertsOnCRL", "X509v3 Expired Certificates On CRL"},
    {"1.3.6.1.4.1.11801.2.3", nullptr, "MPSV IDS"},
    {"1.3.6.1.4.1.11801.2.1", nullptr, "MPSV IK"},
    {"1.3.6.1.4.1.311.10.3.12", "msDocumentSigning", "Microsoft Document Signing"},
    {"1.2.840.113549.1.9.16.2.47", "id-smime-aa-signingCertificateV2", nullptr},
};

namespace {

// A plain int, as the start-up runs while no other thread uses OpenSSL.
int g_ownOidsFlag = 0;

// OBJ_txt2nid with a numeric text only (no_name): a short or long name that
// happens to equal the text must not count.
int NidOfOid(const char* oid)
{
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    if (!object)
        return NID_undef;
    int nid = OBJ_obj2nid(object);
    ASN1_OBJECT_free(object);
    return nid;
}

const char* FreeName(const char* name, int (*lookup)(const char*))
{
    return name && lookup(name) == NID_undef ? name : nullptr;
}

bool Register(const TarnOwnOid& row)
{
    if (NidOfOid(row.oid) != NID_undef)
        return true;  // OpenSSL knows it (2.5.4.97 and ...2.47 in 3.0), or we did earlier
    if (OBJ_create(row.oid, row.shortName, row.longName) != NID_undef)
        return true;
    // "oid exists" cannot be the reason here; a name is taken by another
    // object. Keep the OID, drop the names that clash.
    return OBJ_create(row.oid, FreeName(row.shortName, OBJ_sn2nid),
                      FreeName(row.longName, OBJ_ln2nid)) != NID_undef;
}

}  // namespace

int TARN_Obj_AddAll()
{
    if (g_ownOidsFlag)
        return 0;
    ERR_set_mark();
    bool all = true;
    for (const TarnOwnOid& row : kTarnOwnOids)
        all = Register(row) && all;  // never stop at the first failure
    for (const TarnOwnOid& row : kTarnOwnOids)
        all = all && NidOfOid(row.oid) != NID_undef;
    ERR_pop_to_mark();
    if (!all)
        return -1;
    g_ownOidsFlag = 1;
    return 0;
}

int TARN_Obj_Flag()
{
    return g_ownOidsFlag;
}

void TARN_Obj_ClearFlag()
{
    g_ownOidsFlag = 0;
}
