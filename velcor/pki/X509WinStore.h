#pragma once

#include <brasko/TarnVector.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Name.h>
#include <velcor/X509Store.h>
#include <velcor/velcor_export.h>

typedef struct evp_pkey_st EVP_PKEY;

namespace tarnwin {
struct CERT_CONTEXT;
struct CRYPT_KEY_PROV_INFO;
}  // namespace tarnwin

namespace VelcorLib {

// The certificates of a Windows system certificate store (on Linux the
// platform library's stand-in, filled by the host), with the private key of
// a certificate whose key-provider information names a CSP container,
// loaded through our "capi" engine.
//
// Subjects and certificates are compared as CryptoAPI compares them: the
// encoded bytes. A name stored as UTF8String is therefore not found by a
// query encoded as PrintableString, although X509_NAME_cmp calls them
// equal. FindIssuer asks CryptoAPI, which gives no issuer for a
// self-signed certificate (the memory store gives the certificate itself).
//
// Closed or open; a closed store finds nothing and lists nothing. Copies
// hold a duplicate of the source's handle and live on after it closes.
class VELCOR_API X509WinStore : public X509Store
{
public:
    X509WinStore();
    // Adopts an open store handle (HCERTSTORE); Close and destruction close
    // it.
    explicit X509WinStore(void* store);
    X509WinStore(const X509WinStore& other);
    // Takes a duplicate of the source's handle and closes its own; its
    // cached OpenSSL store stays until the next GetX509Store.
    X509WinStore& operator=(const X509WinStore& other);
    ~X509WinStore() override;

    int FindCertificate(const X509Name& subject, X509Certificate& out) const override;
    // With `withKey` 0: 1 when the store holds `cert`, which is left as it
    // is. Otherwise the first equal certificate's key, when it has
    // key-provider information, is attached to `cert`; throws 101 "Cannot
    // set up engine.", 101 "Cannot get engine.", 104 (no memory for the
    // information), 107 (no such key, or a key type velcor cannot use),
    // and `cert` then keeps what it had.
    int FindCertificate(X509Certificate& cert, int withKey) override;
    int FindIssuer(const X509Certificate& cert, X509Certificate& issuer) const override;
    // Every certificate in the store's order; a certificate that cannot be
    // imported ends the call with its exception.
    tarnstd::TarnVector<X509Certificate> GetCertificates() const override;

    // Closes an open handle, then opens the system store `storeName` at the
    // location the flags give (0x10000 current user, 0x20000 local
    // machine). 1 when open; 0 otherwise, with CryptoAPI's reason as the
    // thread's last error.
    virtual int Open(const char16_t* storeName, unsigned long flags);
    virtual void Close();

protected:
    void FreeStore() override;  // the cache, then Close

private:
    // The certificate's key-provider information in a zeroed LocalAlloc
    // block the caller frees with LocalFree; null when it has none. Throws
    // 104 when the block cannot be had, 107 when the second read fails.
    static tarnwin::CRYPT_KEY_PROV_INFO* CreateKeyInfo(const tarnwin::CERT_CONTEXT* context);
    // 1 with `*key` holding one reference for the caller to the key the
    // certificate's key-provider information names; 0 (and `*key`
    // untouched) when it has no such information. Throws 102 "pCert=NULL"
    // for a null context, 102 "ppKey=NULL" for a null `key`, 101 "Cannot
    // set up engine.", 101 "Cannot get engine.", 107 (no such key).
    static int FindPrivateKey(const tarnwin::CERT_CONTEXT* context, EVP_PKEY** key);

    void* m_hStore;  // owned HCERTSTORE, or null when closed
};

}  // namespace VelcorLib
