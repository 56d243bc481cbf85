#include "x509ext_method.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "support/tarn_obj.h"

namespace {

// A plain counter, as the start-up runs while no other thread uses OpenSSL.
long g_addCalls = 0;

}  // namespace

int TARN_X509Ext_AddOnce(const X509V3_EXT_METHOD& record)
{
    if (record.ext_nid == NID_undef)
        return -1;
    ERR_set_mark();
    int result = 0;
    if (!X509V3_EXT_get_nid(record.ext_nid)) {
        auto* method = static_cast<X509V3_EXT_METHOD*>(OPENSSL_malloc(sizeof(X509V3_EXT_METHOD)));
        if (!method) {
            result = -1;
        } else {
            *method = record;
            method->ext_flags |= X509V3_EXT_DYNAMIC;
            ++g_addCalls;
            if (!X509V3_EXT_add(method)) {
                OPENSSL_free(method);
                result = -1;
            }
        }
    }
    ERR_pop_to_mark();
    return result;
}

int TARN_X509Ext_OwnNid(const char* oid)
{
    if (!TARN_Obj_Flag() && TARN_Obj_AddAll() != 0)
        return NID_undef;
    ERR_set_mark();
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    const int nid = object ? OBJ_obj2nid(object) : NID_undef;
    ASN1_OBJECT_free(object);
    ERR_pop_to_mark();
    return nid;
}

long TARN_X509Ext_AddCalls()
{
    return g_addCalls;
}
