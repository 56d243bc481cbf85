#include "platform/certstore/certstore.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include "platform/certstore/CertStoreControl.h"
#include "platform/certstore/certstore_internal.h"
#include "platform/kernel/kernel.h"

namespace tarnwin {

namespace {

using certstore::EvpPkeyPtr;
using certstore::X509Ptr;

struct Entry
{
    std::vector<BYTE> der;
    X509Ptr certificate;
    EvpPkeyPtr key;  // null: no private key
    std::optional<control::KeyProviderInfo> provider;
};

struct Store
{
    std::vector<std::shared_ptr<const Entry>> entries;  // in the order they were added
};

// What an HCERTSTORE points at. Contexts keep it alive after the handle is
// closed, so their hCertStore field never dangles; a closed handle is no
// longer live, and calls with it fail.
struct StoreHandle
{
    std::shared_ptr<Store> store;
    size_t references = 1;  // CertDuplicateStore adds one, CertCloseStore drops one
};

// What a PCCERT_CONTEXT points at: the CERT_CONTEXT comes first.
struct ContextObject
{
    CERT_CONTEXT context{};
    std::vector<BYTE> der;  // the context's own copy, behind pbCertEncoded
    std::shared_ptr<const Entry> entry;
    std::shared_ptr<StoreHandle> handle;
    size_t references = 1;
};

struct StoreKey
{
    DWORD location;
    std::u16string name;  // upper case
    bool operator<(const StoreKey& other) const
    {
        return location != other.location ? location < other.location : name < other.name;
    }
};

struct State
{
    std::mutex mutex;
    std::map<StoreKey, std::shared_ptr<Store>> stores;
    std::unordered_map<const void*, std::shared_ptr<StoreHandle>> openHandles;
    std::unordered_map<const CERT_CONTEXT*, std::unique_ptr<ContextObject>> contexts;
};

// Process-wide, as Windows' stores are, and never destroyed: contexts a
// host still holds at exit must not be freed under it.
State& S()
{
    static State* state = new State;
    return *state;
}

bool IsKnownLocation(DWORD location)
{
    return location == CERT_SYSTEM_STORE_CURRENT_USER ||
           location == CERT_SYSTEM_STORE_LOCAL_MACHINE;
}

// Store names are ASCII ("MY", "Root", "CA"); other units stay as they are.
std::optional<StoreKey> KeyOf(DWORD location, const char16_t* name)
{
    if (!IsKnownLocation(location) || !name || !*name)
        return std::nullopt;
    StoreKey key{location, name};
    for (char16_t& unit : key.name)
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - u'a' + u'A');
    return key;
}

template <class T>
T Fail(DWORD error, T result)
{
    SetLastError(error);
    return result;
}

// Under the lock: a new context of `entry`, one reference.
PCCERT_CONTEXT NewContext(State& s, const std::shared_ptr<const Entry>& entry,
                          const std::shared_ptr<StoreHandle>& handle)
{
    auto object = std::make_unique<ContextObject>();
    object->der = entry->der;
    object->entry = entry;
    object->handle = handle;
    object->context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    object->context.pbCertEncoded = object->der.data();
    object->context.cbCertEncoded = static_cast<DWORD>(object->der.size());
    object->context.pCertInfo = nullptr;
    object->context.hCertStore = handle.get();
    const CERT_CONTEXT* context = &object->context;
    s.contexts.emplace(context, std::move(object));
    return context;
}

// Under the lock: drops one reference; false for a context that is not live.
bool ReleaseContext(State& s, PCCERT_CONTEXT context)
{
    auto it = s.contexts.find(context);
    if (it == s.contexts.end())
        return false;
    if (--it->second->references == 0)
        s.contexts.erase(it);
    return true;
}

struct Pkcs12Free
{
    void operator()(PKCS12* p) const noexcept { PKCS12_free(p); }
};

}  // namespace

HCERTSTORE CertOpenStore(LPCSTR provider, DWORD, HCRYPTPROV_LEGACY, DWORD flags,
                         const void* parameter)
{
    if (provider != CERT_STORE_PROV_SYSTEM_W)
        return Fail<HCERTSTORE>(ERROR_INVALID_PARAMETER, nullptr);
    const std::optional<StoreKey> key =
        KeyOf(flags & CERT_SYSTEM_STORE_LOCATION_MASK, static_cast<const char16_t*>(parameter));
    if (!key)
        return Fail<HCERTSTORE>(ERROR_INVALID_PARAMETER, nullptr);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.stores.find(*key);
    if (it == s.stores.end()) {
        if (flags & CERT_STORE_OPEN_EXISTING_FLAG)
            return Fail<HCERTSTORE>(ERROR_FILE_NOT_FOUND, nullptr);
        it = s.stores.emplace(*key, std::make_shared<Store>()).first;
    }
    auto handle = std::make_shared<StoreHandle>();
    handle->store = it->second;
    s.openHandles.emplace(handle.get(), handle);
    return handle.get();
}

BOOL CertCloseStore(HCERTSTORE store, DWORD)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.openHandles.find(store);
    if (it == s.openHandles.end())
        return Fail<BOOL>(ERROR_INVALID_HANDLE, 0);
    if (--it->second->references == 0)
        s.openHandles.erase(it);
    return 1;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto handle = s.openHandles.find(store);
    if (handle == s.openHandles.end())
        return Fail<PCCERT_CONTEXT>(ERROR_INVALID_HANDLE, nullptr);
    const std::vector<std::shared_ptr<const Entry>>& entries = handle->second->store->entries;
    size_t next = 0;
    if (previous) {
        auto it = s.contexts.find(previous);
        if (it == s.contexts.end())
            return Fail<PCCERT_CONTEXT>(ERROR_INVALID_PARAMETER, nullptr);
        const std::shared_ptr<const Entry> entry = it->second->entry;
        ReleaseContext(s, previous);
        next = entries.size();  // an entry removed meanwhile ends the walk
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i] == entry)
                next = i + 1;
    }
    if (next >= entries.size())
        return Fail<PCCERT_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
    return NewContext(s, entries[next], handle->second);
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.contexts.find(context);
    if (it == s.contexts.end())
        return Fail<PCCERT_CONTEXT>(ERROR_INVALID_PARAMETER, nullptr);
    ++it->second->references;
    return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context)
{
    if (!context)
        return 1;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!ReleaseContext(s, context))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, 0);
    return 1;
}

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD length)
{
    if ((encodingType & X509_ASN_ENCODING) == 0 || !encoded || length == 0 ||
        length > 0x7FFFFFFF)
        return Fail<PCCERT_CONTEXT>(ERROR_INVALID_PARAMETER, nullptr);
    PCCERT_CONTEXT context = certstore::NewDetachedContext(encoded, length);
    return context ? context : Fail<PCCERT_CONTEXT>(CRYPT_E_ASN1_BADTAG, nullptr);
}

namespace certstore {

bool ContextMaterial(PCCERT_CONTEXT context, X509Ptr& certificate, EvpPkeyPtr& key)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.contexts.find(context);
    if (it == s.contexts.end())
        return false;
    const Entry& entry = *it->second->entry;
    X509* x509 = entry.certificate.get();
    EVP_PKEY* pkey = entry.key.get();
    if (X509_up_ref(x509) != 1)
        return false;
    certificate.reset(x509);
    key.reset();
    if (pkey && EVP_PKEY_up_ref(pkey) == 1)
        key.reset(pkey);
    return true;
}

bool IsLiveContext(PCCERT_CONTEXT context)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.contexts.count(context) != 0;
}

HCERTSTORE DuplicateStoreHandle(HCERTSTORE store)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.openHandles.find(store);
    if (it == s.openHandles.end())
        return Fail<HCERTSTORE>(ERROR_INVALID_HANDLE, nullptr);
    ++it->second->references;
    return store;
}

PCCERT_CONTEXT NewDetachedContext(const BYTE* der, DWORD length)
{
    auto entry = std::make_shared<Entry>();
    const unsigned char* p = der;
    entry->certificate.reset(d2i_X509(nullptr, &p, static_cast<long>(length)));
    if (!entry->certificate) {
        ERR_clear_error();
        return nullptr;
    }
    // CryptoAPI decodes the certificate and ignores what follows it (a
    // card's zero padding); the context holds the certificate's own bytes.
    entry->der.assign(der, p);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return NewContext(s, entry, nullptr);
}

bool ContextProviderInfo(PCCERT_CONTEXT context, bool& live, control::KeyProviderInfo& info)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.contexts.find(context);
    live = it != s.contexts.end();
    if (!live || !it->second->entry->provider)
        return false;
    info = *it->second->entry->provider;
    return true;
}

std::vector<X509Ptr> TrustedRoots()
{
    std::vector<X509Ptr> roots;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
        auto it = s.stores.find(*KeyOf(location, u"ROOT"));
        if (it == s.stores.end())
            continue;
        for (const auto& entry : it->second->entries)
            if (X509_up_ref(entry->certificate.get()) == 1)
                roots.emplace_back(entry->certificate.get());
    }
    return roots;
}

}  // namespace certstore

namespace control {

bool CreateCertStore(uint32_t location, const char16_t* name)
{
    const std::optional<StoreKey> key = KeyOf(location, name);
    if (!key)
        return false;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.stores.count(*key) == 0)
        s.stores.emplace(*key, std::make_shared<Store>());
    return true;
}

bool DeleteCertStore(uint32_t location, const char16_t* name)
{
    const std::optional<StoreKey> key = KeyOf(location, name);
    if (!key)
        return false;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.stores.erase(*key) != 0;
}

bool ClearCertStore(uint32_t location, const char16_t* name)
{
    const std::optional<StoreKey> key = KeyOf(location, name);
    if (!key)
        return false;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.stores.find(*key);
    if (it == s.stores.end())
        return false;
    it->second->entries.clear();
    return true;
}

bool AddCertificateToStore(uint32_t location, const char16_t* name, const unsigned char* der,
                           size_t length, EVP_PKEY* key, const KeyProviderInfo* provider)
{
    const std::optional<StoreKey> storeKey = KeyOf(location, name);
    if (!storeKey || !der || length == 0 || length > 0x7FFFFFFF)
        return false;
    auto entry = std::make_shared<Entry>();
    const unsigned char* p = der;
    entry->certificate.reset(d2i_X509(nullptr, &p, static_cast<long>(length)));
    // Trailing bytes are a malformed input too.
    if (!entry->certificate || p != der + length) {
        ERR_clear_error();
        return false;
    }
    entry->der.assign(der, der + length);
    if (key) {
        if (X509_check_private_key(entry->certificate.get(), key) != 1 ||
            EVP_PKEY_up_ref(key) != 1) {
            ERR_clear_error();
            return false;
        }
        entry->key.reset(key);
    }
    if (provider)
        entry->provider = *provider;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.stores.find(*storeKey);
    if (it == s.stores.end())
        it = s.stores.emplace(*storeKey, std::make_shared<Store>()).first;
    it->second->entries.push_back(std::move(entry));
    return true;
}

bool ImportPkcs12ToStore(uint32_t location, const char16_t* name, const unsigned char* pkcs12,
                         size_t length, const char* password)
{
    if (!pkcs12 || length == 0 || length > 0x7FFFFFFF)
        return false;
    const unsigned char* p = pkcs12;
    std::unique_ptr<PKCS12, Pkcs12Free> file(d2i_PKCS12(nullptr, &p, static_cast<long>(length)));
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* cas = nullptr;
    const bool parsed =
        file && p == pkcs12 + length &&
        PKCS12_parse(file.get(), password ? password : "", &rawKey, &rawCertificate, &cas) == 1;
    EvpPkeyPtr key(rawKey);
    X509Ptr certificate(rawCertificate);
    sk_X509_pop_free(cas, X509_free);
    if (!parsed || !key || !certificate) {
        ERR_clear_error();
        return false;
    }
    unsigned char* der = nullptr;
    const int derLength = i2d_X509(certificate.get(), &der);
    if (derLength <= 0) {
        ERR_clear_error();
        return false;
    }
    const bool added = AddCertificateToStore(location, name, der, static_cast<size_t>(derLength),
                                             key.get(), nullptr);
    OPENSSL_free(der);
    return added;
}

void ResetCertStores()
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stores.clear();
}

size_t LiveCertificateContexts()
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.contexts.size();
}

size_t LiveCertStoreHandles()
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.openHandles.size();
}

}  // namespace control

}  // namespace tarnwin
