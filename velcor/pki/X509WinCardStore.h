#pragma once

#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <brasko/TarnVector.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Store.h>
#include <velcor/velcor_export.h>

#include <cstdint>

typedef struct evp_pkey_st EVP_PKEY;

namespace VelcorLib {

// The certificates of the first smart card, in any reader, whose CSP is one
// of the supported ones ("CardvellCSP", "Brellin CSP", "Tarn Nimbrel CSP
// v1.0"), read from the card's key containers, with a container's private
// key through our "capi" engine. The readers come from PC/SC (pcscd), the
// card's CSP from the registry's Calais database, the containers from the
// CSP, all through the platform library.
//
// Closed or open (a CSP context held). A closed store lists and finds
// nothing. The card is read anew on every call.
//
// Copies scan the readers again: copying an open store runs Open on the
// copy, which can throw 126 or 127 or bind to another card than the
// source's. An assignment opens into a temporary and takes its provider
// only when that Open succeeds, so a failed one keeps what this store held.
class VELCOR_API X509WinCardStore : public X509Store
{
public:
    X509WinCardStore();
    X509WinCardStore(const X509WinCardStore& other);
    X509WinCardStore& operator=(const X509WinCardStore& other);
    ~X509WinCardStore() override;

    using X509Store::FindCertificate;
    // With `withKey` 0: 1 when a container holds `cert`, which is left as
    // it is. Otherwise the first container holding it gives its key; throws
    // 101 "Cannot set up engine.", 101 "Cannot get engine.", 107, and 101
    // for a failed provider query; `cert` then keeps what it had.
    int FindCertificate(X509Certificate& cert, int withKey) override;
    // Each container's key-exchange certificate, and its signature
    // certificate where the CSP keeps two keys per container.
    tarnstd::TarnVector<X509Certificate> GetCertificates() const override;

    // Scans the readers: 1 when the first supported card's CSP is installed
    // (type 1 or 24) and opened, 0 otherwise. Throws 126 (no PC/SC service
    // or no reader) and 127 (no card in any reader).
    virtual int Open();
    virtual void Close();

    unsigned long GetProviderType() const;         // 0 when closed; 101 on failure
    tarnstd::TarnStringW GetProviderName() const;  // empty when closed; 101 on failure
    // In the CSP's order; empty when closed. 101 for an unnamed container
    // or a failed enumeration.
    tarnstd::TarnVector<tarnstd::TarnStringW> GetKeyContainers() const;
    // The certificate of `container`'s key `keySpec` (1 key exchange, 2
    // signature) into `cert`, with that key when `withKey`. 0 when the
    // container, key or certificate is missing; `cert` is changed only on
    // success.
    int FindCertificate(const tarnstd::TarnStringW& container, unsigned long keySpec,
                        X509Certificate& cert, int withKey) const;

protected:
    void FreeStore() override;  // the cache, then Close

private:
    // 1 when `csp` is one of the supported CSPs, exactly.
    int CheckCardProvider(const tarnstd::TarnStringW& csp);
    static int CheckProviderType(const tarnstd::TarnStringW& csp, unsigned long type);
    static int FindProviderType(const tarnstd::TarnStringW& csp, unsigned long& type);
    int OpenProvider(const tarnstd::TarnStringW& csp, unsigned long type);
    // 1 with `*key` holding one reference for the caller to the key
    // `keySpec` of `container`, through the capi engine set up for this
    // store's CSP. Throws 102 "ppKey=NULL" for a null `key`, 101 "Cannot
    // set up engine.", 101 "Cannot get engine.", 107 (no such key), and
    // 101 for a failed provider query.
    int FindPrivateKey(const tarnstd::TarnStringW& container, unsigned long keySpec,
                       EVP_PKEY** key) const;
    // 0 when closed and for the CSPs with one key per container ("Tarn
    // Nimbrel" and "Brellin CSP"); 101 for an empty provider name.
    int SupportsTwoKeysInKeyContainer() const;

    uintptr_t m_hProvider;  // owned HCRYPTPROV (CRYPT_VERIFYCONTEXT), or 0 when closed
};

}  // namespace VelcorLib
