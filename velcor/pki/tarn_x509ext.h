#pragma once
// Our own certificate and CRL extensions (and Common PKI's certificate
// hash and X.509's expiredCertsOnCRL, which OpenSSL does not know), as
// OpenSSL extension methods that decode, encode and print them. Internal to
// libvelcor.
//
// Each registration asks for the extension's NID (registering our OIDs
// first when that has not happened), adds the method unless OpenSSL has one
// for the NID already, and returns 0 when a method is in place, -1 when
// not. None throws, aborts or leaves errors on the queue.
#include <openssl/x509.h>

extern "C" {

int TARN_X509Ext_CommonPkiCertHash_Add();        // 1.3.36.8.3.13
int TARN_X509Ext_ExpiredCertsOnCRL_Add();        // 2.5.29.60
int TARN_X509Ext_TarnCertInterconnection_Add();  // 1.3.6.1.4.1.61094.4.7
int TARN_X509Ext_TarnStatements_Add();           // 1.3.6.1.4.1.61094.5
int TARN_X509Ext_TarnMobileSignature_Add();      // 1.3.6.1.4.1.61094.4.5
int TARN_X509Ext_TarnKindelId_Add();             // 1.3.6.1.4.1.61094.4.3
// OpenSSL's own subjectAltName method is found before any added one, so
// adding ours would change nothing: this keeps OpenSSL's and returns 0.
int TARN_X509Ext_SubjectAltName_Add();

// The kindel ID carried by `ext` as a zero-terminated text from the C
// allocator (the caller frees it with free), or null: for a null
// extension, a value that does not decode as one character string (bytes
// after it included), an ID holding a zero byte (it could not be told from
// the ID cut at that byte), or no memory.
char* TARN_X509Ext_TarnKindelId_GetData(X509_EXTENSION* ext);
}
