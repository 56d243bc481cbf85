/*
 * Turns a parsed OpenSSL certificate into plain values: the common fields, single extensions,
 * algorithm names and display text. ReadCommonFields runs a fixed sequence through ValiditySeconds
 * and NameDer and returns the step at which it stopped. The extension readers accept the pointer
 * SoleExtension returns, its null included, which they report as Absent. Results are copied out,
 * so they outlive the decoded OpenSSL objects, whereas the pointer from SoleExtension still
 * belongs to the certificate. Nothing is kept between calls; the state touched outside the
 * arguments is the thread's OpenSSL error queue, which ErrorMark restores.
 */
#include "clientkit/x509_fields.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include "support/sig_names.h"
#include "support/tarn_util.h"
#include "support/tarn_x509name.h"
#include "support/text.h"

namespace clientkit {

namespace {

// Leaves the thread's error queue as the caller had it, whatever OpenSSL
// pushes while a certificate is read.
class ErrorMark
{
public:
    // On an empty queue ERR_set_mark has nothing to mark, and ERR_pop_to_mark then removes
    // everything, which again leaves it empty. Declare the guard ahead of the OpenSSL objects in a
    // function: it is then destroyed last, after their release.
    ErrorMark() { ERR_set_mark(); }
    ~ErrorMark() { ERR_pop_to_mark(); }
    ErrorMark(const ErrorMark&) = delete;
    ErrorMark& operator=(const ErrorMark&) = delete;
};

bool NameDer(const X509_NAME* name, std::vector<unsigned char>& der)
{
    // With a null output i2d_X509_NAME just measures. A result of 0 or less returns before `der`
    // is touched.
    const int length = i2d_X509_NAME(name, nullptr);
    if (length <= 0)
        return false;
    der.resize(static_cast<size_t>(length));
    // i2d_X509_NAME advances the pointer it is given past the bytes written, so it gets a copy of
    // the buffer's start.
    unsigned char* p = der.data();
    return i2d_X509_NAME(name, &p) == length;
}

// Numeric dotted text of an OID; empty when OpenSSL gives none.
std::string OidText(const ASN1_OBJECT* oid)
{
    // The null buffer asks for the length, which excludes the terminating zero. The last argument
    // 1 forces digits even where OpenSSL knows a name for the OID.
    const int length = OBJ_obj2txt(nullptr, 0, oid, 1);
    if (length <= 0)
        return std::string();
    std::string text(static_cast<size_t>(length) + 1, '\0');
    OBJ_obj2txt(&text[0], length + 1, oid, 1);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Deleter that carries the OpenSSL free function as a value, so one template serves all the
// decoded types. unique_ptr does not call it for null, which makes a failed decode harmless to
// release.
template <class T>
struct D2iFree
{
    void (*free)(T*);
    void operator()(T* p) const noexcept { free(p); }
};

// X509V3_EXT_d2i of the extension, owned; null when it does not decode.
template <class T>
std::unique_ptr<T, D2iFree<T>> Decode(const X509_EXTENSION* extension, void (*free)(T*))
{
    // X509V3_EXT_d2i picks the decoder from the extension's own OID and returns void*, so the cast
    // to T is unchecked. T and `free` must fit the extension type the caller looked up; an
    // extension of another type would be read through the wrong structure.
    return std::unique_ptr<T, D2iFree<T>>(
        static_cast<T*>(X509V3_EXT_d2i(const_cast<X509_EXTENSION*>(extension))), D2iFree<T>{free});
}

}  // namespace

bool ValiditySeconds(const ASN1_TIME* time, int64_t& seconds)
{
    ErrorMark mark;
    if (!time)
        return false;
    // Gives both ASN.1 time types one form with a four-digit year: the UTCTime 500101000000Z
    // becomes 19500101000000Z, while 491231235959Z becomes 20491231235959Z.
    Asn1TimePtr generalized(ASN1_TIME_to_generalizedtime(time, nullptr));
    if (!generalized)
        return false;
    // The copy is taken by length and supplies the terminating zero that the c_str() below relies
    // on. `seconds` is written after the last failure exit, so a false result leaves it as it was.
    const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(generalized.get())),
                           static_cast<size_t>(ASN1_STRING_length(generalized.get())));
    seconds = TARN_ASN1Time2Time(text.c_str());
    return true;
}

// RFC 5280 §4.1
//   TBSCertificate ::= SEQUENCE {
//      version         [0]  EXPLICIT Version DEFAULT v1,
//      serialNumber         CertificateSerialNumber,
//      signature            AlgorithmIdentifier,
//      issuer               Name,
//      validity             Validity,
//      subject              Name, ... }
// The outer signatureAlgorithm is the one named (X509_get_signature_nid).
FieldStep ReadCommonFields(const X509* certificate, CommonFields& fields)
{
    ErrorMark mark;
    const long version = X509_get_version(certificate);  // version
    // A negative version is mapped to 0 before the cast; otherwise -1 would become 4294967295.
    fields.version = version > 0 ? static_cast<uint32_t>(version) : 0;
    if (!ValiditySeconds(X509_get0_notBefore(certificate), fields.notBefore))  // validity
        return FieldStep::NotBefore;
    if (!ValiditySeconds(X509_get0_notAfter(certificate), fields.notAfter))
        return FieldStep::NotAfter;
    // The null second argument makes OpenSSL allocate a new BIGNUM, which `fields` then owns
    // independently of the certificate.
    fields.serialNumber.reset(  // serialNumber
        ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
    if (!fields.serialNumber)
        return FieldStep::SerialNumber;
    fields.signatureNid = X509_get_signature_nid(certificate);  // signatureAlgorithm
    if (fields.signatureNid == NID_undef)
        return FieldStep::SignatureAlgorithm;
    // The name pointers for subject and issuer are borrowed from the certificate, so they are
    // encoded into `fields` and not freed here.
    const X509_NAME* subject = X509_get_subject_name(certificate);  // subject
    if (!subject)
        return FieldStep::SubjectName;
    if (!NameDer(subject, fields.subjectDer))
        return FieldStep::SubjectDer;
    const X509_NAME* issuer = X509_get_issuer_name(certificate);  // issuer
    if (!issuer)
        return FieldStep::IssuerName;
    if (!NameDer(issuer, fields.issuerDer))
        return FieldStep::IssuerDer;
    return FieldStep::Ok;
}

Validity CheckValidity(int64_t notBefore, int64_t notAfter, int64_t now)
{
    // Both ends belong to the period: with 100 and 200, `now` 100 and 200 are Valid, 99 is
    // NotYetValid and 201 is Expired. The start is tested first, so a reversed period of 200 to
    // 100 at 150 gives NotYetValid.
    if (notBefore > now)
        return Validity::NotYetValid;
    if (notAfter < now)
        return Validity::Expired;
    return Validity::Valid;
}

bool WithinValidityNow(const X509* certificate)
{
    ErrorMark mark;
    // -1: earlier than now (equal counts as earlier), 1: later, 0: unusable.
    return X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
           X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
}

X509* ShareX509(const X509* certificate)
{
    // The cast is needed because taking a reference changes the counter inside the X509. The
    // caller owes one X509_free for a non-null result.
    X509* shared = const_cast<X509*>(certificate);
    return shared && X509_up_ref(shared) == 1 ? shared : nullptr;
}

bool IsCa(X509* certificate)
{
    ErrorMark mark;
    // OpenSSL has several positive answers, such as 1 for a basicConstraints CA and 3 for a
    // self-signed v1 certificate, hence the test against 0 rather than 1.
    return X509_check_ca(certificate) > 0;
}

bool Issued(X509* issuer, X509* subject)
{
    ErrorMark mark;
    // This compares what the two certificates state about each other; it does not verify the
    // subject's signature with the issuer's key.
    return X509_check_issued(issuer, subject) == X509_V_OK;
}

const X509_EXTENSION* SoleExtension(const X509* certificate, int nid)
{
    // The search begins after the given index, so -1 starts at the first extension and `first`
    // continues behind the match. With matches at 2 and 5 the second search returns 5 and the
    // result is null; with one at 2 it returns a negative value and extension 2 is used.
    const int first = X509_get_ext_by_NID(certificate, nid, -1);
    if (first < 0 || X509_get_ext_by_NID(certificate, nid, first) >= 0)
        return nullptr;
    // Borrowed from the certificate: the pointer must not be freed and is valid no longer than the
    // certificate.
    return X509_get_ext(certificate, first);
}

// RFC 5280 §4.2.1.2
//   SubjectKeyIdentifier ::= KeyIdentifier ::= OCTET STRING
ExtRead SubjectKeyIdOf(const X509_EXTENSION* extension, std::vector<unsigned char>& id)
{
    if (!extension)
        return ExtRead::Absent;
    if (!X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(extension)))
        return ExtRead::NoValue;
    ErrorMark mark;
    auto value = Decode<ASN1_OCTET_STRING>(extension, ASN1_OCTET_STRING_free);
    if (!value)
        return ExtRead::Undecodable;
    const unsigned char* data = ASN1_STRING_get0_data(value.get());
    // Replaces earlier content. An empty OCTET STRING still counts as Value and leaves `id` empty.
    id.assign(data, data + ASN1_STRING_length(value.get()));
    return ExtRead::Value;
}

// RFC 5280 §4.2.1.1
//   AuthorityKeyIdentifier ::= SEQUENCE {
//      keyIdentifier             [0] KeyIdentifier           OPTIONAL,
//      authorityCertIssuer       [1] GeneralNames            OPTIONAL,
//      authorityCertSerialNumber [2] CertificateSerialNumber OPTIONAL }
ExtRead AuthorityKeyIdOf(const X509_EXTENSION* extension, std::vector<unsigned char>& id)
{
    if (!extension)
        return ExtRead::Absent;
    ErrorMark mark;
    auto value = Decode<AUTHORITY_KEYID>(extension, AUTHORITY_KEYID_free);
    if (!value)
        return ExtRead::Undecodable;
    // keyIdentifier is optional, so an extension that decodes well may still lack it; without this
    // test the next line would read through null.
    if (!value->keyid)
        return ExtRead::NoValue;
    const unsigned char* data = ASN1_STRING_get0_data(value->keyid);
    id.assign(data, data + ASN1_STRING_length(value->keyid));
    return ExtRead::Value;
}

// RFC 5280 §4.2.1.3
//   KeyUsage ::= BIT STRING { digitalSignature (0), nonRepudiation (1),
//        keyEncipherment (2), dataEncipherment (3), keyAgreement (4),
//        keyCertSign (5), cRLSign (6), encipherOnly (7), decipherOnly (8) }
// Bit 0 is the high bit of the first byte, so byte 0 | byte 1 << 8 gives
// OpenSSL's KU_ values.
ExtRead KeyUsageOf(const X509_EXTENSION* extension, uint32_t& bits)
{
    if (!extension)
        return ExtRead::Absent;
    ErrorMark mark;
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(extension));
    if (!data)
        return ExtRead::NoValue;
    // The decoder advances `p`, a local copy, so the extension's own data pointer stays in place.
    const unsigned char* p = ASN1_STRING_get0_data(data);
    std::unique_ptr<ASN1_BIT_STRING, decltype(&ASN1_BIT_STRING_free)> value(
        d2i_ASN1_BIT_STRING(nullptr, &p, ASN1_STRING_length(data)), ASN1_BIT_STRING_free);
    if (!value)
        return ExtRead::Undecodable;
    const int length = ASN1_STRING_length(value.get());
    const unsigned char* b = ASN1_STRING_get0_data(value.get());
    // DER drops trailing zero bits of a named bit list, so the string may hold one byte or none,
    // and the lengths are tested before reading. Bytes 08 80 (keyAgreement, decipherOnly) add
    // 0x8008. The bits are ORed in, so those already set in `bits` remain.
    if (length > 0)
        bits |= b[0];
    if (length > 1)
        bits |= static_cast<uint32_t>(b[1]) << 8;
    return ExtRead::Value;
}

// RFC 5280 §4.2.1.12
//   ExtKeyUsageSyntax ::= SEQUENCE SIZE (1..MAX) OF KeyPurposeId
ExtRead ExtendedKeyUsagesOf(const X509_EXTENSION* extension, std::vector<std::string>& oids)
{
    if (!extension)
        return ExtRead::Absent;
    ErrorMark mark;
    auto value = Decode<EXTENDED_KEY_USAGE>(extension, EXTENDED_KEY_USAGE_free);
    if (!value)
        return ExtRead::Undecodable;
    // Collected apart and appended after the loop, so a BadText at the third OID leaves `oids`
    // without the first two. Existing entries in `oids` are kept.
    std::vector<std::string> read;
    for (int i = 0; i < sk_ASN1_OBJECT_num(value.get()); ++i) {
        std::string text = OidText(sk_ASN1_OBJECT_value(value.get(), i));
        if (text.empty())
            return ExtRead::BadText;
        read.push_back(std::move(text));
    }
    oids.insert(oids.end(), read.begin(), read.end());
    return ExtRead::Value;
}

// RFC 5280 §4.2.1.4
//   certificatePolicies ::= SEQUENCE SIZE (1..MAX) OF PolicyInformation
//   PolicyInformation ::= SEQUENCE {
//        policyIdentifier   CertPolicyId,
//        policyQualifiers   SEQUENCE SIZE (1..MAX) OF ... OPTIONAL }
ExtRead PolicyOidsOf(const X509_EXTENSION* extension, std::vector<std::string>& oids)
{
    if (!extension)
        return ExtRead::Absent;
    ErrorMark mark;
    auto value = Decode<CERTIFICATEPOLICIES>(extension, CERTIFICATEPOLICIES_free);
    if (!value)
        return ExtRead::Undecodable;
    // As with the key purposes, the caller's list grows by the whole extension or not at all.
    std::vector<std::string> read;
    for (int i = 0; i < sk_POLICYINFO_num(value.get()); ++i) {
        std::string text = OidText(sk_POLICYINFO_value(value.get(), i)->policyid);
        if (text.empty())
            return ExtRead::BadText;
        read.push_back(std::move(text));
    }
    oids.insert(oids.end(), read.begin(), read.end());
    return ExtRead::Value;
}

// RFC 5280 §4.2.2.1
//   AuthorityInfoAccessSyntax ::= SEQUENCE SIZE (1..MAX) OF AccessDescription
//   AccessDescription ::= SEQUENCE {
//        accessMethod     OBJECT IDENTIFIER,   -- id-ad-ocsp 1.3.6.1.5.5.7.48.1
//        accessLocation   GeneralName }        -- uniformResourceIdentifier [6]
ExtRead OcspResponderUrlOf(const X509_EXTENSION* extension, std::string& url)
{
    if (!extension)
        return ExtRead::Absent;
    ErrorMark mark;
    auto value = Decode<AUTHORITY_INFO_ACCESS>(extension, AUTHORITY_INFO_ACCESS_free);
    if (!value)
        return ExtRead::Undecodable;
    ExtRead result = ExtRead::NoValue;
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(value.get()); ++i) {
        const ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(value.get(), i);
        // The type must be checked before the union member `d.uniformResourceIdentifier` is read,
        // since other location types store something else there. Entries that do not match are
        // skipped, and `url` keeps its old value if none does.
        if (OBJ_obj2nid(description->method) != NID_ad_OCSP || !description->location ||
            description->location->type != GEN_URI)
            continue;
        const ASN1_IA5STRING* uri = description->location->d.uniformResourceIdentifier;
        const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri));
        // strnlen stops at the ASN.1 length even when the data holds no zero byte. There is no
        // break after a match, so a later responder overwrites an earlier one.
        url.assign(text, strnlen(text, static_cast<size_t>(ASN1_STRING_length(uri))));
        result = ExtRead::Value;
    }
    return result;
}

std::string SignatureName(int nid)
{
    return SignatureAlgorithmName(nid);
}

std::string KeyAlgorithmName(int nid)
{
    std::string name = SignatureAlgorithmName(nid);
    // For example, "sha256WithRSAEncryption" becomes "RSAEncryption".
    EraseThrough(name, "With");
    return name;
}

std::string HashName(const X509* certificate, int nid)
{
    if (certificate) {
        // The certificate's algorithm is preferred because it includes the parameters, where
        // RSASSA-PSS names its hash; a NID alone cannot tell. `nid` is used when there is no
        // certificate or no algorithm. The pointer is borrowed from the certificate.
        const X509_ALGOR* algorithm = nullptr;
        X509_get0_signature(nullptr, &algorithm, certificate);
        if (algorithm)
            return HashAlgorithmName(algorithm);
    }
    return HashAlgorithmName(nid);
}

bool SerialText(const BIGNUM* serial, bool hex, std::string& text)
{
    ErrorMark mark;
    // Both conversions return a newly allocated string, released through OpenSslMemFree. The value
    // 255 gives "FF" or "255". On failure `text` is unchanged.
    std::unique_ptr<char, OpenSslMemFree> converted(hex ? BN_bn2hex(serial) : BN_bn2dec(serial));
    if (!converted)
        return false;
    text = converted.get();
    return true;
}

bool NameText(const X509_NAME* name, unsigned long flags, std::u16string& text)
{
    // OpenSSL counts 0 entries for a null name too, so null also yields the empty text and true.
    if (X509_NAME_entry_count(name) == 0) {
        text.clear();
        return true;
    }
    ErrorMark mark;
    // The printed buffer is released with std::free, unlike the serial text above, so the two
    // deleters are not interchangeable.
    std::unique_ptr<char, decltype(&std::free)> printed(TARN_X509Name_Print(name, "UTF-8", flags),
                                                        &std::free);
    if (!printed)
        return false;
    text = NarrowToWide(printed.get(), "UTF-8");
    return true;
}

}  // namespace clientkit
