#pragma once
// Reading an X.509 certificate into the fields the client libraries' certificate
// classes keep (mirvan's TspCertificate, dostel's OcspCertificate, pellam's
// X509CrlCertificate). The classes differ in their containers, their codes,
// their logging and in which extensions they read; these functions read
// into plain values, leave the error queue as they found it, and report
// what failed, so each class maps a failure to its own code and text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "support/ossl_ptr.h"

namespace clientkit {

// The fields every client certificate class keeps, in parse order.
struct CommonFields
{
    uint32_t version = 0;   // the raw field: 0 for v1 (also absent), 2 for v3
    int64_t notBefore = 0;  // seconds since 1970 UTC; -1 for a time before 1970
    int64_t notAfter = 0;
    BignumPtr serialNumber;
    int signatureNid = 0;  // of the outer signatureAlgorithm
    std::vector<unsigned char> subjectDer;
    std::vector<unsigned char> issuerDer;
};

enum class FieldStep
{
    Ok,
    NotBefore,  // no GeneralizedTime can be made of it
    NotAfter,
    SerialNumber,
    SignatureAlgorithm,  // an algorithm OpenSSL does not know (NID 0)
    SubjectName,
    SubjectDer,  // an encoding of 0 bytes or less
    IssuerName,
    IssuerDer,
};

// Reads the fields in the order above and stops at the first that fails;
// the fields before it are set.
FieldStep ReadCommonFields(const X509* certificate, CommonFields& fields);

// Another reference to `certificate` (null when it cannot be taken). The
// certificate classes hold their X509 this way rather than through
// X509_dup: nothing changes an X509 once it is parsed, and under OpenSSL 3.0
// X509_dup decodes the public key again, which costs more than an ECDSA
// signature.
X509* ShareX509(const X509* certificate);

// Seconds since 1970 UTC of a certificate time, through its GeneralizedTime
// form (fractions dropped, offsets applied); -1 for a time before 1970.
// False when OpenSSL cannot make a GeneralizedTime of it.
bool ValiditySeconds(const ASN1_TIME* time, int64_t& seconds);

enum class Validity
{
    Valid,
    NotYetValid,
    Expired,
};

// The validity period against `now`, on the times ValiditySeconds gave.
// OpenSSL's X509_cmp_current_time answers 0, which callers took for
// "valid", for times it cannot compare (a fraction of a second, an offset);
// the parsed seconds have no such gap.
Validity CheckValidity(int64_t notBefore, int64_t notAfter, int64_t now);

// The certificate's own validity fields against the current time, as
// OpenSSL's X509_cmp_current_time compares them. A time it cannot compare
// (a fraction of a second, an offset; RFC 5280 section 4.1.2.5 allows
// neither) answers 0 there, which is not "valid": such a certificate is
// outside its period here. The error queue is left as it was.
bool WithinValidityNow(const X509* certificate);

// OpenSSL's CA test (basicConstraints, keyUsage, a v1 self-signed root) and
// its issuer test (names, key identifiers, keyCertSign), leaving nothing on
// the error queue: a certificate that fails them is an answer, not an error.
bool IsCa(X509* certificate);
bool Issued(X509* issuer, X509* subject);

// The extension of type `nid` when the certificate carries it exactly once;
// null when it is absent or repeated (RFC 5280 section 4.2: "A certificate
// MUST NOT include more than one instance of a particular extension", and
// OpenSSL's X509_get_ext_d2i reads a repeated one as absent too).
const X509_EXTENSION* SoleExtension(const X509* certificate, int nid);

// Extension readers. Absent: a null extension. Undecodable: the value does
// not decode (the classes leave their field as it was). NoValue: the
// extension carries no value at all, or the subject key identifier's
// authority twin carries no keyIdentifier. BadText: an OID whose numeric
// text comes out empty.
enum class ExtRead
{
    Value,
    Absent,
    Undecodable,
    NoValue,
    BadText,
};

// subjectKeyIdentifier (2.5.29.14): the OCTET STRING's content.
ExtRead SubjectKeyIdOf(const X509_EXTENSION* extension, std::vector<unsigned char>& id);
// authorityKeyIdentifier (2.5.29.35): its keyIdentifier; issuer and serial
// are not kept.
ExtRead AuthorityKeyIdOf(const X509_EXTENSION* extension, std::vector<unsigned char>& id);
// keyUsage (2.5.29.15): byte 0 | byte 1 << 8 of the BIT STRING, which are
// OpenSSL's KU_ values (digitalSignature 0x80 ... decipherOnly 0x8000).
ExtRead KeyUsageOf(const X509_EXTENSION* extension, uint32_t& bits);
// extKeyUsage (2.5.29.37): numeric key purpose OIDs in extension order.
ExtRead ExtendedKeyUsagesOf(const X509_EXTENSION* extension, std::vector<std::string>& oids);
// certificatePolicies (2.5.29.32): numeric policy OIDs in extension order.
ExtRead PolicyOidsOf(const X509_EXTENSION* extension, std::vector<std::string>& oids);
// authorityInfoAccess (1.3.6.1.5.5.7.1.1): the URI of the last id-ad-ocsp
// access description whose location is a URI, up to its first zero byte.
ExtRead OcspResponderUrlOf(const X509_EXTENSION* extension, std::string& url);

// Algorithm names from the certificate's signature algorithm: OpenSSL's
// long name ("undefined" for NID 0, empty for a NID without name); the key
// part after the first "With" (the whole name when there is none); and the
// hash - the digest OpenSSL pairs with the signature algorithm, the
// RSASSA-PSS parameters' hash, or the whole name for algorithms without a
// digest of their own (Ed25519).
std::string SignatureName(int nid);
std::string KeyAlgorithmName(int nid);
std::string HashName(const X509* certificate, int nid);

// Decimal or upper-case hex text of a serial number; false when OpenSSL
// cannot convert it.
bool SerialText(const BIGNUM* serial, bool hex, std::string& text);

// A name as UTF-16 display text (TARN_X509Name_Print in UTF-8 with
// `flags`); a name without attributes is the empty text, which OpenSSL
// cannot print. False when printing fails.
bool NameText(const X509_NAME* name, unsigned long flags, std::u16string& text);

}  // namespace clientkit
