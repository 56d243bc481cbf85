#include "x509_ext_register.h"

#include "tarn_x509ext.h"
#include "x509ext_qcstat.h"

namespace VelcorLib {

// Every registration is tried, so one refused method does not keep the
// others out; the result still reports the refusal.
int RegisterExtensionMethods()
{
    int (*const kRegistrations[])() = {
        TARN_X509Ext_QcStatements_BadPDS_Add, TARN_X509Ext_CommonPkiCertHash_Add,
        TARN_X509Ext_ExpiredCertsOnCRL_Add,   TARN_X509Ext_TarnCertInterconnection_Add,
        TARN_X509Ext_TarnStatements_Add,      TARN_X509Ext_TarnMobileSignature_Add,
        TARN_X509Ext_TarnKindelId_Add,        TARN_X509Ext_SubjectAltName_Add,
    };
    int result = 0;
    for (int (*registration)() : kRegistrations)
        if (registration() != 0)
            result = -1;
    return result;
}

}  // namespace VelcorLib
