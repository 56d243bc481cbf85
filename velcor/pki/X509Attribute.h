#pragma once

#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <velcor/velcor_export.h>

// OpenSSL's X509_ATTRIBUTE, declared in <openssl/x509.h>.
struct x509_attributes_st;

namespace VelcorLib {

// Abstract base of the library's CMS attributes: one OpenSSL attribute (a
// type with a SET of values) and what every attribute class shares - its
// OID, the DER of its value, its own DER, and the hooks through which a
// derived class decodes, frees and copies it.
//
// Layout: the vtable pointer, then the attribute. Slots: destructor, Reset,
// Decode(der), IsSigned, FreeAttribute, CloneAttribute; each derived class
// adds its protected Decode(const x509_attributes_st*) after them.
//
// Copies never share the attribute: the copy constructor and the
// assignment hold a duplicate (CloneAttribute), so each object frees its
// own. A derived class's destructor frees the attribute through its Reset;
// the base destructor frees whatever is still held, so a derived class
// that forgets does not leak.
//
// Throws CryptException 101 (a value SEQUENCE without bytes), 104 (a
// duplicate that cannot be made), 108 (Encode), 109 (GetValue of an
// attribute without values or whose first value is not a SEQUENCE).
class VELCOR_API X509Attribute
{
public:
    X509Attribute();
    // Holds a duplicate of `attr` (null stays empty); the caller keeps its own.
    explicit X509Attribute(x509_attributes_st* attr);
    X509Attribute(const X509Attribute& other);
    virtual ~X509Attribute();
    // Duplicates the other's attribute before it releases its own; on
    // failure the object is left as it was. Self-assignment changes nothing.
    X509Attribute& operator=(const X509Attribute& other);

    virtual void Reset();  // FreeAttribute through its slot
    virtual void Decode(const tarnstd::TarnArray<unsigned char>& der) = 0;
    // 1 for an attribute that belongs among the signed attributes, 0 for an
    // unsigned one.
    virtual int IsSigned() const = 0;

    // The held attribute itself (borrowed, not a copy), or null.
    x509_attributes_st* GetX509Attr() const;

    // The attribute type in dotted form ("1.2.840.113549.1.9.3"); empty
    // without an attribute.
    tarnstd::TarnString GetOID() const;
    static tarnstd::TarnString GetOID(x509_attributes_st* attr);
    // The complete DER (tag and length included) of the first value, which
    // must be a SEQUENCE; further values are ignored. Empty without an
    // attribute.
    tarnstd::TarnArray<unsigned char> GetValue() const;
    static tarnstd::TarnArray<unsigned char> GetValue(x509_attributes_st* attr);
    // The DER of the whole attribute; empty without one.
    tarnstd::TarnArray<unsigned char> Encode() const;

protected:
    virtual void FreeAttribute();  // frees the attribute and forgets it
    // A duplicate of `attr` for the caller to own; null for null and when
    // OpenSSL cannot make one.
    virtual x509_attributes_st* CloneAttribute(x509_attributes_st* attr);

    x509_attributes_st* m_pAttribute;  // owned; null when empty
};

}  // namespace VelcorLib
