#pragma once
// Readers shared by the classes of the signature-policy module. Internal.
#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <brasko/TarnVector.h>
#include <velcor/CryptException.h>
#include <velcor/SignaturePolicyExtension.h>

#include <cstdint>
#include <memory>

#include <openssl/x509.h>

#include "esi_asn1.h"

namespace VelcorLib {
namespace esi {

enum : int
{
    kErrInvalidState = 152,
};

[[noreturn]] void Fail(int code, const char16_t* message = nullptr);

// Dotted text of an OID; empty for a null or unprintable one.
tarnstd::TarnString OidText(const ASN1_OBJECT* oid);
// Appends the dotted OIDs in document order; null entries and entries
// whose text is empty are skipped. A null list appends nothing.
void ReadOidList(tarnstd::TarnVector<tarnstd::TarnString>& out, const STACK_OF(ASN1_OBJECT) * oids);
// Appends one SignaturePolicyExtension per present entry, in order.
void ReadExtensions(tarnstd::TarnVector<SignaturePolicyExtension>& out,
                    const STACK_OF(ESI_SIGN_POL_EXTN) * extensions);
// A DirectoryString (or any text type) as UTF-16; 109 with `failure` when
// OpenSSL cannot convert it (a BMPString of odd length, for one).
tarnstd::TarnStringW DirectoryText(const ASN1_STRING* text, const char16_t* failure);
// A count or length of the policy (pathLen, skip counts, key lengths, delta
// times): 109 for a negative value or one above INT32_MAX, so a wrapped or
// huge constraint never reaches a 32-bit field as something else.
uint32_t ReadCount(const ASN1_INTEGER* value);
int32_t ReadSignedCount(const ASN1_INTEGER* value);
// An enumeration kept as stored (the verifier judges it); 109 when it does
// not fit 32 bits.
int32_t ReadEnumerated(const ASN1_ENUMERATED* value);
// Seconds since 1970 of a GeneralizedTime; -1 when its text names no time.
int64_t ReadTime(const ASN1_GENERALIZEDTIME* time);

// One DER Attribute that takes all of `der`, for the attribute classes'
// Decode: 102 with `emptyText` for no bytes, 109 for bytes that are not
// exactly one Attribute (trailing bytes included).
std::unique_ptr<X509_ATTRIBUTE, void (*)(X509_ATTRIBUTE*)>
ReadWholeAttribute(const tarnstd::TarnArray<unsigned char>& der, const char16_t* emptyText);

template <class T>
T* CloneOf(const T* p)
{
    return p ? new T(*p) : nullptr;
}

}  // namespace esi
}  // namespace VelcorLib
