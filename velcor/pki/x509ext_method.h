#pragma once
// Adding velcor's extension methods to OpenSSL's process-wide table.
// Internal to libvelcor.
//
// A method is added only when OpenSSL has none for its NID yet: a second
// start-up, or a host that registered its own, adds nothing, and nothing is
// ever removed (OpenSSL's X509V3_EXT_get_nid returns one record however
// many exist, so a duplicate could not even be seen). The error queue is
// left as it was found.
#include <openssl/x509v3.h>

extern "C" {

// Copies `record` into a record of OpenSSL's allocator (flagged dynamic)
// and adds it, unless a method for record.ext_nid exists. 0 when a method
// is in place afterwards, -1 for NID_undef, a failed allocation or a
// refused add (the copy is freed then).
int TARN_X509Ext_AddOnce(const X509V3_EXT_METHOD& record);

// The NID of one of our own OIDs (dotted text), registering our OIDs first
// when this library has not done so yet; NID_undef when it is unknown.
int TARN_X509Ext_OwnNid(const char* oid);

// How many times X509V3_EXT_add was called through TARN_X509Ext_AddOnce in
// this process (for tests: a second start-up must add nothing).
long TARN_X509Ext_AddCalls();
}
