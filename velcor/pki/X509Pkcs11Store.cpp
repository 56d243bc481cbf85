#define OPENSSL_SUPPRESS_DEPRECATED  // the ENGINE API
#include <velcor/X509Pkcs11Store.h>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include <tarnpkcs11/PKCS11Module.h>
#include <velcor/CryptException.h>
#include <velcor/Pkcs11Manager.h>

#include "pkcs11_pin_ui.h"
#include "store_keys.h"

namespace VelcorLib {

using TarnPKCS11Lib::Object;
using TarnPKCS11Lib::PKCS11Exception;
using TarnPKCS11Lib::PKCS11Vector;
using TarnPKCS11Lib::Slot;

namespace {

// A slot's objects, freed however the caller leaves.
class SlotObjects
{
public:
    explicit SlotObjects(Slot* slot)
        : m_slot(slot), m_objects(slot->FindObjects(TarnPKCS11Lib::CertificateObjects))
    {
    }
    ~SlotObjects() { m_slot->FreeObjectList(m_objects); }
    SlotObjects(const SlotObjects&) = delete;
    SlotObjects& operator=(const SlotObjects&) = delete;
    const PKCS11Vector<Object*>& Get() const { return m_objects; }

private:
    Slot* m_slot;
    PKCS11Vector<Object*> m_objects;
};

bool IsX509Certificate(const Object& o)
{
    return o.GetClass().IsPresent() &&
           o.GetClass().GetValue() == TarnPKCS11Lib::ObjectClass::Certificate &&
           o.GetCertificateType().IsPresent() &&
           o.GetCertificateType().GetValue() == TarnPKCS11Lib::CertificateType::X509;
}

X509Certificate Imported(const Object& o)
{
    const auto& value = o.GetValue().GetValue();
    X509Certificate cert;
    cert.Import(value.GetData(), static_cast<long>(value.GetLength()));
    return cert;
}

bool TokenUnusable(const PKCS11Exception& e)
{
    return e.GetCode() == PKCS11Exception::kTokenUnusable;
}

void AppendHex(std::string& out, const unsigned char* bytes, std::size_t length, const char* sep)
{
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        out += sep;
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
}

// The engine's failure as our code. libp11 raises the token's CK_RV under
// a library it names "PKCS#11 module", whose number OpenSSL assigns at run
// time; the earliest such error tells what the token said.
int LoadFailureCode()
{
    int code = 107;
    bool found = false;
    unsigned long e;
    while ((e = ERR_get_error()) != 0) {
        if (found)
            continue;  // drain the rest
        const char* lib = ERR_lib_error_string(e);
        if (!lib || std::strcmp(lib, "PKCS#11 module") != 0)
            continue;
        found = true;
        switch (ERR_GET_REASON(e)) {
        case 0xA0:  // CKR_PIN_INCORRECT
            code = 130;
            break;
        case 0xA4:  // CKR_PIN_LOCKED
            code = 129;
            break;
        case 0xE0:  // CKR_TOKEN_NOT_PRESENT
            code = 127;
            break;
        case 0x50:  // CKR_FUNCTION_CANCELED, e.g. at a PIN pad
        case 0x06:  // CKR_FUNCTION_FAILED
        case 0xA2:  // CKR_PIN_LEN_RANGE: a PIN of a length the token refuses
            code = 128;
            break;
        default:
            code = 107;
            break;
        }
    }
    return found ? code : 107;
}

}  // namespace

X509Pkcs11Store::X509Pkcs11Store() : m_generation(0) {}

X509Pkcs11Store::X509Pkcs11Store(const X509Pkcs11Store& other)
    : X509Store(other), m_slots(other.m_slots), m_keySlots(other.m_keySlots),
      m_generation(other.m_generation)
{
}

X509Pkcs11Store& X509Pkcs11Store::operator=(const X509Pkcs11Store& other)
{
    if (this != &other) {
        X509Store::operator=(other);
        m_slots = other.m_slots;
        m_keySlots = other.m_keySlots;
        m_generation = other.m_generation;
    }
    return *this;
}

X509Pkcs11Store::~X509Pkcs11Store()
{
    m_slots.SetCount(0);
    m_keySlots.SetCount(0);
    FreeCachedStore();
}

bool X509Pkcs11Store::Live() const
{
    const Pkcs11Manager& manager = Pkcs11Manager::GetInstance();
    return manager.GetModule() && manager.GetGeneration() == m_generation;
}

int X509Pkcs11Store::Open()
{
    Pkcs11Manager& manager = Pkcs11Manager::GetInstance();
    TarnPKCS11Lib::PKCS11Module* module = manager.GetModule();
    if (!module)
        return 0;
    Close();
    m_slots = module->GetSlots(1, 1);
    m_generation = manager.GetGeneration();
    if (m_slots.GetCount() == 0)
        throw CryptException(127);
    return 1;
}

void X509Pkcs11Store::Close()
{
    m_slots.SetCount(0);
    m_keySlots.SetCount(0);
}

void X509Pkcs11Store::LogoutAll()
{
    if (Live()) {
        for (int i = 0; i < m_keySlots.GetCount(); ++i)
            m_keySlots.GetAt(i)->Logout();
    }
    m_keySlots.SetCount(0);
}

tarnstd::TarnVector<X509Certificate> X509Pkcs11Store::GetCertificates() const
{
    tarnstd::TarnVector<X509Certificate> out;
    if (!Live())
        return out;
    for (int i = 0; i < m_slots.GetCount(); ++i) {
        try {
            SlotObjects objects(m_slots.GetAt(i));
            for (int j = 0; j < objects.Get().GetCount(); ++j) {
                const Object& o = *objects.Get().GetAt(j);
                if (IsX509Certificate(o))
                    out.push_back(Imported(o));
            }
        } catch (const PKCS11Exception& e) {
            if (!TokenUnusable(e))
                throw;
        }
    }
    return out;
}

int X509Pkcs11Store::FindCertificate(X509Certificate& cert, int withKey)
{
    if (!Live())
        return 0;
    for (int i = 0; i < m_slots.GetCount(); ++i) {
        Slot* slot = m_slots.GetAt(i);
        try {
            SlotObjects objects(slot);
            for (int j = 0; j < objects.Get().GetCount(); ++j) {
                const Object& o = *objects.Get().GetAt(j);
                if (!IsX509Certificate(o))
                    continue;
                X509Certificate found = Imported(o);
                if (!found.Equals(cert))
                    continue;
                // The first token holding the certificate decides: a copy
                // on a later token neither replaces it nor asks a PIN.
                if (withKey) {
                    const auto& id = o.GetId().GetValue();
                    if (!o.GetId().IsPresent() || id.GetLength() == 0)
                        throw CryptException(107);  // no key can be told apart
                    const std::string keyId = KeyIdentifier(
                        slot->GetFullSlotId(), slot->GetTokenSerial(), id.GetData(), id.GetLength());
                    EVP_PKEY* key = nullptr;
                    FindPrivateKey(keyId.c_str(), &key);
                    AttachEngineKey(found, key);  // 107 for a key type velcor cannot sign with
                    m_keySlots.Add(slot);
                }
                cert = found;
                return 1;
            }
        } catch (const PKCS11Exception& e) {
            if (!TokenUnusable(e))
                throw;
        }
    }
    return 0;
}

int X509Pkcs11Store::FindPrivateKey(const char* keyId, evp_pkey_st** key) const
{
    Pkcs11Manager& manager = Pkcs11Manager::GetInstance();
    ENGINE* engine = manager.GetEngine();
    if (!engine)
        throw CryptException(101, u"Cannot get engine.");
    ERR_clear_error();
    ResetPinCancelled();
    EVP_PKEY* loaded = ENGINE_load_private_key(engine, keyId, manager.GetEnginePinMethod(),
                                               manager.GetEnginePinCb());
    ENGINE_free(engine);
    if (loaded) {
        ERR_clear_error();
        *key = loaded;
        return 1;
    }
    // A cancelled entry and a PIN the engine refused for its length are
    // failed PIN entries (128), whatever the engine then queued.
    const bool entryFailed = PinCancelled() || PinLengthRefused();
    const int code = LoadFailureCode();  // also empties the queue
    throw CryptException(entryFailed ? 128 : code);
}

std::string X509Pkcs11Store::KeyIdentifier(unsigned long slotId, const std::string& tokenSerial,
                                           const unsigned char* id, std::size_t idLength)
{
    std::string out;
    if (slotId <= static_cast<unsigned long>(INT_MAX)) {
        out = "slot_" + std::to_string(slotId) + "-id_";
        AppendHex(out, id, idLength, "");
        return out;
    }
    // The engine reads the slot with %d; past INT_MAX it would wrap to
    // another slot. The token's serial names the token instead.
    out = "pkcs11:serial=";
    for (unsigned char c : tokenSerial) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            AppendHex(out, &c, 1, "%");
    }
    out += ";id=";
    AppendHex(out, id, idLength, "%");
    out += ";type=private";
    return out;
}

}  // namespace VelcorLib
