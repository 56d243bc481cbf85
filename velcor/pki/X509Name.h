#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <velcor/velcor_export.h>

#include <openssl/types.h>

namespace VelcorLib {

// One X.500 distinguished name: a duplicate of the OpenSSL name and
// the UTF-16 texts of nine of its attributes (the last one of each kind;
// serialNumber only when it begins with "Tarn - ", without that prefix).
// Other attributes stay in the name and appear in GetStringX500, Export and
// the hash. An empty name has no X509_NAME and nine empty texts.
//
// Throws CryptException 102 "pName=NULL" for a null name, 109 when the
// attributes, the hash or the display text cannot be produced, 108 when the
// DER cannot be made. A failed copy or assignment leaves the target as it
// was. Values with NUL or control bytes keep them escaped ("\XX") in the
// display text and never cut it short.
class VELCOR_API X509Name
{
public:
    X509Name();
    explicit X509Name(const X509_name_st* name);  // duplicates it; the caller keeps its own
    X509Name(const X509Name& other);
    virtual ~X509Name();
    // Shares the other's name (duplicates it once the other has a private
    // one, see GetX509Name) before it releases its own.
    X509Name& operator=(const X509Name& other);
    void Reset();

    // This object's own name (borrowed, not a copy), or null. Copies of a
    // name share one unchangeable X509_NAME; the first call here gives this
    // object a private duplicate of it, kept from then on, so a change made
    // through the pointer is seen by this object and by copies made of it
    // later, never by the names it shared with. 109 when that duplicate
    // cannot be made.
    X509_name_st* GetX509Name() const;

    const tarnstd::TarnStringW& GetCountry() const;           // 2.5.4.6
    const tarnstd::TarnStringW& GetStateOrProvince() const;   // 2.5.4.8
    const tarnstd::TarnStringW& GetLocality() const;          // 2.5.4.7
    const tarnstd::TarnStringW& GetOrganization() const;      // 2.5.4.10
    const tarnstd::TarnStringW& GetOrganizationUnit() const;  // 2.5.4.11
    const tarnstd::TarnStringW& GetCommonName() const;        // 2.5.4.3
    const tarnstd::TarnStringW& GetTarnSerialNumber() const;  // 2.5.4.5, "Tarn - " stripped
    const tarnstd::TarnStringW& GetEmailAddress() const;      // 1.2.840.113549.1.9.1
    const tarnstd::TarnStringW& GetPseudonym() const;         // 2.5.4.65

    // The DER of the name; empty for an empty name. 108 "i2d_X509_NAME()
    // failed" when OpenSSL cannot encode it.
    tarnstd::TarnArray<unsigned char> Export() const;
    // 1 when both hold a name and OpenSSL compares them equal
    // (X509_NAME_cmp on the canonical encodings); 0 otherwise, also when
    // either is empty. Two names without entries compare equal.
    int Equals(const X509Name& other) const;
    // SHA-1 of the name's DER (20 bytes); empty for an empty name. 109
    // "TARN_X509Name_SHA1() failed".
    tarnstd::TarnArray<unsigned char> GetSHA1Hash() const;
    // The same as 40 lower-case hex digits; empty for an empty name.
    tarnstd::TarnString GetSHA1HashHex() const;
    // The name as one line in the stored order, "," and "+" separators,
    // values with special characters quoted (C=CZ,O="Firma, a.s.",CN=...);
    // empty for an empty name and for a name without entries (the empty
    // subject of a certificate named by its subjectAltName). 109
    // "TARN_X509Name_Print() failed".
    tarnstd::TarnStringW GetStringX500() const;

private:
    void ParseX509Name(X509_NAME* name);

    struct Held;    // the shared name and the private duplicate (X509Name.cpp)
    Held* m_pHeld;  // owned; null for an empty name
    tarnstd::TarnStringW m_wszCountry;
    tarnstd::TarnStringW m_wszStateOrProvince;
    tarnstd::TarnStringW m_wszLocality;
    tarnstd::TarnStringW m_wszOrganization;
    tarnstd::TarnStringW m_wszOrganizationUnit;
    tarnstd::TarnStringW m_wszCommonName;
    tarnstd::TarnStringW m_wszTarnSerialNumber;
    tarnstd::TarnStringW m_wszEmailAddress;
    tarnstd::TarnStringW m_wszPseudonym;
};

}  // namespace VelcorLib
