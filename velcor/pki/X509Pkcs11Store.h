#pragma once

#include <brasko/TarnVector.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Store.h>
#include <velcor/velcor_export.h>

#include <openssl/types.h>

#include <cstddef>
#include <string>

#include <tarnpkcs11/PKCS11Vector.h>
#include <tarnpkcs11/Slot.h>

namespace VelcorLib {

// The X.509 certificates on the tokens of the PKCS#11 module that
// Pkcs11Manager holds, with their private keys through OpenSSL's PKCS#11
// engine. Slots and objects come from the TarnPKCS11 wrapper; the slot
// lists point to the module's Slot objects.
//
// A store remembers the manager's generation when it opens: once the
// module has been finalised (Velcor_UninitializePkcs11), the store acts
// closed (no certificates, nothing found, LogoutAll only forgets) and never
// touches the old module's slots.
//
// Wrapper failures other than "this slot's token cannot be used" (which
// passes over the slot) reach the caller as TarnPKCS11Lib::PKCS11Exception,
// which is no TarnException.
class VELCOR_API X509Pkcs11Store : public X509Store
{
public:
    X509Pkcs11Store();
    X509Pkcs11Store(const X509Pkcs11Store& other);  // the same slots, no cache
    X509Pkcs11Store& operator=(const X509Pkcs11Store& other);
    ~X509Pkcs11Store() override;  // no logout

    using X509Store::FindCertificate;
    // The first certificate object equal to `cert`, in slot order and then
    // object order. With `withKey` the private key whose CKA_ID is the
    // certificate's is loaded from that slot (a PIN is asked through the
    // platform's PIN handler) and attached; codes as FindPrivateKey, and
    // 107 for a key velcor cannot use or a certificate without CKA_ID.
    // `cert` changes only on success.
    int FindCertificate(X509Certificate& cert, int withKey) override;
    // The X.509 certificate objects of every slot, read anew, in slot order
    // and then object order.
    tarnstd::TarnVector<X509Certificate> GetCertificates() const override;

    // 0 without a module in the manager; otherwise takes the slots holding
    // an initialised token, or throws CryptException 127 when there is none.
    virtual int Open();
    // Forgets the slots; no logout.
    virtual void Close();
    // Logs out every slot a key was loaded from, in loading order, and
    // forgets them.
    void LogoutAll();

protected:
    // Loads `keyId` through the manager's engine with velcor's PIN method:
    // 1 and one key reference for the caller. Throws CryptException:
    // 101 "Cannot get engine." without an engine, 128 for a PIN entry that
    // was cancelled (or that no handler answered) and for a cancel or
    // failure the token reports, 130 for a wrong PIN, 129 for a locked
    // PIN, 127 for a token that is gone, 107 for anything else.
    int FindPrivateKey(const char* keyId, evp_pkey_st** key) const;
    // What the engine gets for the key with CKA_ID `id` in slot `slotId`:
    // "slot_<decimal slot id>-id_<lower-case hex id>"; for a slot id the
    // engine cannot read as an int, a PKCS#11 URI by token serial and id.
    static std::string KeyIdentifier(unsigned long slotId, const std::string& tokenSerial,
                                     const unsigned char* id, std::size_t idLength);

private:
    // Whether the slot lists belong to the module the manager holds now.
    bool Live() const;

    TarnPKCS11Lib::PKCS11Vector<TarnPKCS11Lib::Slot*> m_slots;     // found by Open
    TarnPKCS11Lib::PKCS11Vector<TarnPKCS11Lib::Slot*> m_keySlots;  // keys loaded from
    unsigned long m_generation;  // the manager's, at Open
};

}  // namespace VelcorLib
