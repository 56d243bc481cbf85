#pragma once
// The qcStatements extension (1.3.6.1.5.5.7.1.3, RFC 3739 and ETSI EN
// 319 412-5) as OpenSSL templates, and its extension method. Internal to
// libvelcor.
//
// Every statement's information is decoded as ANY and read by the
// statement's OID afterwards, never by a table of NIDs: the ETSI OIDs have
// no NID in OpenSSL, and reading information of one shape as another would
// be a type confusion. A malformed information (a QcEuPDS that is no list
// of locations, a QcType that is no list of OIDs) therefore never costs
// the certificate its other statements.
#include <openssl/asn1t.h>
#include <openssl/safestack.h>
#include <openssl/x509v3.h>

//   QCStatement ::= SEQUENCE {
//       statementId   OBJECT IDENTIFIER,
//       statementInfo ANY DEFINED BY statementId OPTIONAL }
struct QC_STATEMENT_st
{
    ASN1_OBJECT* statementId;
    ASN1_TYPE* statementInfo;  // null when absent
};
typedef struct QC_STATEMENT_st QC_STATEMENT;
DEFINE_STACK_OF(QC_STATEMENT)

// The QcType information as velcor hands it to QcType:
//   QcType ::= SEQUENCE OF OBJECT IDENTIFIER
struct ESI_QcType_st
{
    STACK_OF(ASN1_OBJECT) * qcTypes;  // borrowed from the decoder's result
};

//   SemanticsInformation ::= SEQUENCE {
//       semanticsIdentifier        OBJECT IDENTIFIER OPTIONAL,
//       nameRegistrationAuthorities
//                                  SEQUENCE SIZE (1..MAX) OF GeneralName OPTIONAL }
struct SEMANTICS_INFO_st
{
    ASN1_OBJECT* semanticsIdentifier;
    GENERAL_NAMES* nameRegistrationAuthorities;
};
typedef struct SEMANTICS_INFO_st SEMANTICS_INFO;

//   PdsLocation ::= SEQUENCE {
//       url      IA5String,
//       language PrintableString (SIZE(2)) }   -- ISO 639-1
struct ESI_PDS_LOCATION_st
{
    ASN1_IA5STRING* url;
    ASN1_PRINTABLESTRING* language;
};
typedef struct ESI_PDS_LOCATION_st ESI_PDS_LOCATION;
DEFINE_STACK_OF(ESI_PDS_LOCATION)

DECLARE_ASN1_ITEM(QC_STATEMENT)
DECLARE_ASN1_ITEM(QC_STATEMENTS_BADPDS)
DECLARE_ASN1_ITEM(SEMANTICS_INFO)
DECLARE_ASN1_ITEM(ESI_PDS_LOCATION)
DECLARE_ASN1_ITEM(ESI_PDS_LOCATIONS)
DECLARE_ASN1_ITEM(ESI_QC_TYPE)

extern "C" {
// Registers the qcStatements method (NID 286, item QC_STATEMENTS_BADPDS,
// i2r and r2i) unless OpenSSL has a method for NID 286 already. 0 when the
// method is in place, -1 when it cannot be.
int TARN_X509Ext_QcStatements_BadPDS_Add();
}

namespace VelcorLib {

// The statement list of a DER qcStatements value, or null when it does
// not decode; the caller frees it with FreeQcStatements.
STACK_OF(QC_STATEMENT) * DecodeQcStatements(const unsigned char* der, long length);
void FreeQcStatements(STACK_OF(QC_STATEMENT) * statements);

}  // namespace VelcorLib
