#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <pellam/pellam_export.h>

#include <openssl/types.h>

namespace PellamLib {

// One X.500 distinguished name: a private duplicate of the OpenSSL name and
// the UTF-16 texts of eight of its attributes (the last one of each kind;
// serialNumber only when it begins with "Tarn - ", without that prefix).
// Other attributes stay in the name and appear in GetStringX500 and the
// hash. An empty name has no X509_NAME and eight empty texts.
//
// Throws CrlException 102 "pName=NULL" for a null name, 111 when the
// attributes, the hash or the display text cannot be produced, 110 when the
// DER cannot be made. A text that does not convert to UTF-16 is empty, not
// an error. The CRL class keeps its issuer in one.
class PELLAM_API X509CrlName
{
public:
    X509CrlName();
    explicit X509CrlName(const X509_NAME* name);  // duplicates it
    X509CrlName(const X509CrlName& other);
    virtual ~X509CrlName();
    // Duplicates the other's name before it releases its own.
    X509CrlName& operator=(const X509CrlName& other);
    void Reset();

    const tarnstd::TarnStringW& GetCountry() const;           // 2.5.4.6
    const tarnstd::TarnStringW& GetStateOrProvince() const;   // 2.5.4.8
    const tarnstd::TarnStringW& GetLocality() const;          // 2.5.4.7
    const tarnstd::TarnStringW& GetOrganization() const;      // 2.5.4.10
    const tarnstd::TarnStringW& GetOrganizationUnit() const;  // 2.5.4.11
    const tarnstd::TarnStringW& GetCommonName() const;        // 2.5.4.3
    const tarnstd::TarnStringW& GetTarnSerialNumber() const;  // 2.5.4.5, "Tarn - " stripped
    const tarnstd::TarnStringW& GetEmailAddress() const;      // 1.2.840.113549.1.9.1

    // The owned name itself (not a copy), or null.
    X509_NAME* GetX509Name() const;
    // SHA-1 of the name's DER (20 bytes); empty for an empty name.
    tarnstd::TarnArray<unsigned char> GetSHA1Hash() const;
    // The same as 40 lower-case hex digits; empty for an empty name.
    tarnstd::TarnString GetSHA1HashHex() const;
    // The name as display text (the stored order, "," and "+" separators,
    // as TARN_X509Name_Print writes with flags 0);
    // empty for an empty name and for a name without attributes (such as
    // the empty subject of a certificate named by its subjectAltName).
    tarnstd::TarnStringW GetStringX500() const;

    // 1 when both hold a name and OpenSSL compares them equal
    // (X509_NAME_cmp: the canonical encodings, so case and spacing of the
    // text forms do not count); 0 otherwise, also when either is empty.
    int Equals(const X509CrlName& other) const;
    // The DER of the name; empty for an empty name. 110 "i2d_X509_NAME()
    // failed" when OpenSSL cannot encode it.
    tarnstd::TarnArray<unsigned char> Export() const;

private:
    void ParseX509Name(X509_NAME* name);

    X509_NAME* m_pName;  // owned; null for an empty name
    tarnstd::TarnStringW m_wszCountry;
    tarnstd::TarnStringW m_wszStateOrProvince;
    tarnstd::TarnStringW m_wszLocality;
    tarnstd::TarnStringW m_wszOrganization;
    tarnstd::TarnStringW m_wszOrganizationUnit;
    tarnstd::TarnStringW m_wszCommonName;
    tarnstd::TarnStringW m_wszTarnSerialNumber;
    tarnstd::TarnStringW m_wszEmailAddress;
};

}  // namespace PellamLib
