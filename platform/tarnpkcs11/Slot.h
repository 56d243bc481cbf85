#pragma once
// A slot of a PKCS#11 module and the objects of its token.

#include <cstdint>
#include <string>

#include <tarnpkcs11/PKCS11Vector.h>
#include <tarnpkcs11/tarnpkcs11_export.h>

namespace TarnPKCS11Lib {

// The values of an object's class attribute (CKA_CLASS).
struct ObjectClass
{
    enum Class : unsigned long {
        Data = 0,
        Certificate = 1,
        PublicKey = 2,
        PrivateKey = 3,
        SecretKey = 4,
    };
};

// The values of a certificate object's type attribute (CKA_CERTIFICATE_TYPE).
struct CertificateType
{
    enum Type : unsigned long {
        X509 = 0,
        X509AttributeCertificate = 1,
        Wtls = 2,
    };
};

// Which objects Slot::FindObjects lists.
enum ObjectType : int {
    // The certificate objects a session without login sees.
    CertificateObjects = 2,
};

// A token object as read once: its class, certificate type, CKA_ID and
// CKA_VALUE. Objects are made by Slot::FindObjects and deleted by
// Slot::FreeObjectList.
class TARNPKCS11_API Object
{
public:
    Object(unsigned long handle, const Attribute<ObjectClass::Class>& objectClass,
           const Attribute<CertificateType::Type>& certificateType, const ByteArrayAttribute& id,
           const ByteArrayAttribute& value);
    Object(const Object&) = default;
    Object& operator=(const Object&) = default;
    virtual ~Object();

    // The object's handle in the session that listed it (closed since).
    unsigned long GetHandle() const { return m_handle; }
    const Attribute<ObjectClass::Class>& GetClass() const { return m_class; }
    const Attribute<CertificateType::Type>& GetCertificateType() const { return m_certificateType; }
    const ByteArrayAttribute& GetId() const { return m_id; }
    const ByteArrayAttribute& GetValue() const { return m_value; }

private:
    unsigned long m_handle;
    Attribute<ObjectClass::Class> m_class;
    Attribute<CertificateType::Type> m_certificateType;
    ByteArrayAttribute m_id;
    ByteArrayAttribute m_value;
};

// A slot of a module, made by PKCS11Module::GetSlots and owned by the
// module: a Slot* stays valid until the module is deleted.
class TARNPKCS11_API Slot
{
public:
    Slot(void* functionList, unsigned long slotId);
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    virtual ~Slot();

    // The slot identifier cut to 32 bits; GetFullSlotId gives the module's
    // CK_SLOT_ID as it is.
    uint32_t GetSlotId() const { return static_cast<uint32_t>(m_slotId); }
    unsigned long GetFullSlotId() const { return m_slotId; }
    // The token's label and serial number as the last GetSlots read them,
    // without the blank padding of the token information.
    const std::string& GetTokenLabel() const { return m_label; }
    const std::string& GetTokenSerial() const { return m_serial; }

    // The objects of `type` in the token's order, read in a read-only
    // session of their own that is closed again. The caller frees them with
    // FreeObjectList. Throws PKCS11Exception (an unknown type gives
    // CKR_ARGUMENTS_BAD); nothing is left allocated then.
    PKCS11Vector<Object*> FindObjects(ObjectType type);
    // Deletes every object of the list; the list's count is left to the
    // caller.
    void FreeObjectList(const PKCS11Vector<Object*>& objects);
    // Ends the login of the token. Logins belong to the whole application,
    // so this also logs out every other user of the module in the process.
    // A token nobody is logged in to counts as logged out. Throws
    // PKCS11Exception.
    void Logout();

    // Records the token information GetSlots has read (internal).
    void SetTokenInfo(const std::string& label, const std::string& serial);

private:
    void* m_pFunctions;  // CK_FUNCTION_LIST*, the module's
    unsigned long m_slotId;
    std::string m_label;
    std::string m_serial;
};

}  // namespace TarnPKCS11Lib
