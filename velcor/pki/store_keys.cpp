#define OPENSSL_SUPPRESS_DEPRECATED  // the ENGINE API
#include "store_keys.h"

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <string>

#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>

#include "capi_startup.h"
#include "crypt_codes.h"
#include "support/text.h"

namespace VelcorLib {

namespace {

struct EngineFree
{
    void operator()(ENGINE* e) const noexcept { ENGINE_free(e); }
};

}  // namespace

void AttachEngineKey(X509Certificate& cert, EVP_PKEY* key)
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> held(key, EVP_PKEY_free);
    // CreateKey gives null for a key type without a class (DSA, Ed25519);
    // SetPrivateKey(nullptr) would then drop the key `cert` carries.
    std::unique_ptr<CryptKey> wrapped(CryptKey::CreateKey(key));
    if (!wrapped)
        CryptException::Throw(kErrKeyUnreadable, tarnstd::TarnStringW());
    cert.SetPrivateKey(wrapped.get());
}

EVP_PKEY* LoadCapiKey(const char16_t* cspName, uint32_t cspType, uint32_t keySpec,
                      const char16_t* container)
{
    const std::string name = WideToNarrow(container ? container : u"", "char");
    std::lock_guard<std::mutex> lock(CapiKeyLoadMutex());
    if (!CapiSetUpForKey(cspName, cspType, keySpec))
        CryptException::Throw(101, tarnstd::TarnStringW(u"Cannot set up engine."));
    std::unique_ptr<ENGINE, EngineFree> engine(CapiEngine());
    if (!engine)
        CryptException::Throw(101, tarnstd::TarnStringW(u"Cannot get engine."));
    ERR_clear_error();
    EVP_PKEY* key = ENGINE_load_private_key(engine.get(), name.c_str(), nullptr, nullptr);
    ERR_clear_error();
    if (!key)
        CryptException::Throw(kErrKeyUnreadable, tarnstd::TarnStringW());
    return key;
}

}  // namespace VelcorLib
