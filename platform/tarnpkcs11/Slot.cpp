#include "tarnpkcs11/Slot.h"

#include <memory>
#include <vector>

#include "pkcs11_api.h"

namespace TarnPKCS11Lib {

namespace {

CK_FUNCTION_LIST* Functions(void* p)
{
    return static_cast<CK_FUNCTION_LIST*>(p);
}

// A session opened for one call and closed however the call ends.
class Session
{
public:
    Session(CK_FUNCTION_LIST* f, CK_SLOT_ID slot) : m_f(f)
    {
        const CK_RV rv = m_f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &m_h);
        if (rv != CKR_OK)
            throw PKCS11Exception(rv);
    }
    ~Session() { m_f->C_CloseSession(m_h); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    CK_SESSION_HANDLE Get() const { return m_h; }

private:
    CK_FUNCTION_LIST* m_f;
    CK_SESSION_HANDLE m_h = CK_INVALID_HANDLE;
};

// Whether the object simply does not give this attribute away.
bool Unavailable(CK_RV rv)
{
    return rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE;
}

// A byte attribute by the two-call size protocol; absent when the object
// lacks it or keeps it secret.
ByteArrayAttribute ReadBytes(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o,
                             CK_ATTRIBUTE_TYPE type)
{
    CK_ATTRIBUTE a{type, nullptr, 0};
    CK_RV rv = f->C_GetAttributeValue(s, o, &a, 1);
    if (Unavailable(rv) || (rv == CKR_OK && a.ulValueLen == CK_UNAVAILABLE_INFORMATION))
        return {};
    if (rv != CKR_OK)
        throw PKCS11Exception(rv);
    std::vector<unsigned char> bytes(a.ulValueLen);
    a.pValue = bytes.data();
    rv = f->C_GetAttributeValue(s, o, &a, 1);
    if (Unavailable(rv))
        return {};
    if (rv != CKR_OK)
        throw PKCS11Exception(rv);
    if (a.ulValueLen > bytes.size())  // a module that wrote past what it asked for
        throw PKCS11Exception(CKR_GENERAL_ERROR);
    return ByteArrayAttribute(PKCS11Array<unsigned char>(bytes.data(), a.ulValueLen));
}

// A CK_ULONG attribute; absent when the object lacks it.
template <class E>
Attribute<E> ReadUlong(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE s, CK_OBJECT_HANDLE o,
                       CK_ATTRIBUTE_TYPE type)
{
    CK_ULONG value = 0;
    CK_ATTRIBUTE a{type, &value, sizeof value};
    const CK_RV rv = f->C_GetAttributeValue(s, o, &a, 1);
    if (Unavailable(rv))
        return {};
    if (rv != CKR_OK)
        throw PKCS11Exception(rv);
    if (a.ulValueLen != sizeof value)
        return {};
    return Attribute<E>(static_cast<E>(value));
}

}  // namespace

Object::Object(unsigned long handle, const Attribute<ObjectClass::Class>& objectClass,
               const Attribute<CertificateType::Type>& certificateType,
               const ByteArrayAttribute& id, const ByteArrayAttribute& value)
    : m_handle(handle), m_class(objectClass), m_certificateType(certificateType), m_id(id),
      m_value(value)
{
}

Object::~Object() = default;

Slot::Slot(void* functionList, unsigned long slotId) : m_pFunctions(functionList), m_slotId(slotId)
{
}

Slot::~Slot() = default;

void Slot::SetTokenInfo(const std::string& label, const std::string& serial)
{
    m_label = label;
    m_serial = serial;
}

PKCS11Vector<Object*> Slot::FindObjects(ObjectType type)
{
    if (type != CertificateObjects)
        throw PKCS11Exception(CKR_ARGUMENTS_BAD);
    CK_FUNCTION_LIST* f = Functions(m_pFunctions);
    Session session(f, m_slotId);
    const CK_SESSION_HANDLE s = session.Get();

    CK_OBJECT_CLASS wanted = CKO_CERTIFICATE;
    CK_ATTRIBUTE filter{CKA_CLASS, &wanted, sizeof wanted};
    CK_RV rv = f->C_FindObjectsInit(s, &filter, 1);
    if (rv != CKR_OK)
        throw PKCS11Exception(rv);
    std::vector<CK_OBJECT_HANDLE> handles;
    for (;;) {
        CK_OBJECT_HANDLE batch[32];
        CK_ULONG got = 0;
        rv = f->C_FindObjects(s, batch, 32, &got);
        if (rv != CKR_OK) {
            f->C_FindObjectsFinal(s);
            throw PKCS11Exception(rv);
        }
        if (got == 0)
            break;
        if (got > 32) {  // a module that wrote past the array
            f->C_FindObjectsFinal(s);
            throw PKCS11Exception(CKR_GENERAL_ERROR);
        }
        handles.insert(handles.end(), batch, batch + got);
    }
    rv = f->C_FindObjectsFinal(s);
    if (rv != CKR_OK)
        throw PKCS11Exception(rv);

    std::vector<std::unique_ptr<Object>> objects;
    objects.reserve(handles.size());
    for (CK_OBJECT_HANDLE h : handles) {
        objects.push_back(std::make_unique<Object>(
            h, ReadUlong<ObjectClass::Class>(f, s, h, CKA_CLASS),
            ReadUlong<CertificateType::Type>(f, s, h, CKA_CERTIFICATE_TYPE),
            ReadBytes(f, s, h, CKA_ID), ReadBytes(f, s, h, CKA_VALUE)));
    }
    PKCS11Vector<Object*> out;
    for (auto& o : objects)
        out.Add(o.get());
    for (auto& o : objects)
        o.release();  // now the caller's, through FreeObjectList
    return out;
}

void Slot::FreeObjectList(const PKCS11Vector<Object*>& objects)
{
    for (int i = 0; i < objects.GetCount(); ++i)
        delete objects.GetAt(i);
}

void Slot::Logout()
{
    Session session(Functions(m_pFunctions), m_slotId);
    const CK_RV rv = Functions(m_pFunctions)->C_Logout(session.Get());
    if (rv != CKR_OK && rv != CKR_USER_NOT_LOGGED_IN)
        throw PKCS11Exception(rv);
}

}  // namespace TarnPKCS11Lib
