#pragma once

#include <mirvan/StlString.h>
#include <mirvan/StlStringW.h>
#include <mirvan/TspArray.h>
#include <mirvan/mirvan_export.h>

#include <openssl/types.h>

namespace MirvanLib {

// One X.500 distinguished name: a private duplicate of the OpenSSL name and
// the UTF-16 texts of eight of its attributes (the last one of each kind;
// serialNumber only when it begins with "Tarn - ", without that prefix).
// Other attributes stay in the name and appear in GetStringX500 and the
// hash. An empty name has no X509_NAME and eight empty texts.
//
// Throws TspException 102 "pName=NULL" for a null name, 114 when the
// attributes, the hash or the display text cannot be produced. A text that
// does not convert to UTF-16 is empty, not an error.
class MIRVAN_API TspName
{
public:
    TspName();
    explicit TspName(const X509_NAME* name);  // duplicates it
    TspName(const TspName& other);
    virtual ~TspName();
    // Duplicates the other's name before it releases its own.
    TspName& operator=(const TspName& other);
    void Reset();

    const StlStringW& GetCountry() const;           // 2.5.4.6
    const StlStringW& GetStateOrProvince() const;   // 2.5.4.8
    const StlStringW& GetLocality() const;          // 2.5.4.7
    const StlStringW& GetOrganization() const;      // 2.5.4.10
    const StlStringW& GetOrganizationUnit() const;  // 2.5.4.11
    const StlStringW& GetCommonName() const;        // 2.5.4.3
    const StlStringW& GetTarnSerialNumber() const;  // 2.5.4.5, "Tarn - " stripped
    const StlStringW& GetEmailAddress() const;      // 1.2.840.113549.1.9.1

    // The owned name itself (not a copy), or null.
    X509_NAME* GetX509Name() const;
    // SHA-1 of the name's DER (20 bytes); empty for an empty name.
    TspArray<unsigned char> GetSHA1Hash() const;
    // The same as 40 lower-case hex digits; empty for an empty name.
    StlString GetSHA1HashHex() const;
    // The name as display text (RFC 2253 order, "," and "+" separators);
    // empty for an empty name and for a name without attributes (such as
    // the empty subject of a certificate named by its subjectAltName).
    StlStringW GetStringX500() const;

private:
    void ParseX509Name(X509_NAME* name);

    X509_NAME* m_pName;  // owned; null for an empty name
    StlStringW m_wszCountry;
    StlStringW m_wszStateOrProvince;
    StlStringW m_wszLocality;
    StlStringW m_wszOrganization;
    StlStringW m_wszOrganizationUnit;
    StlStringW m_wszCommonName;
    StlStringW m_wszTarnSerialNumber;
    StlStringW m_wszEmailAddress;
};

}  // namespace MirvanLib
