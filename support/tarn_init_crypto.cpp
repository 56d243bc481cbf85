#include "support/tarn_init_crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include "support/tarn_obj.h"

namespace {

// This library's provider state. The handles are kept, never unloaded: an
// unload would pull algorithms from under the other libraries and the host.
struct ProviderState
{
    OSSL_PROVIDER* defaultProvider;
    OSSL_PROVIDER* legacyProvider;
};
ProviderState g_providers{};

}  // namespace

void TARN_OpenSSL_Crypto_Startup()
{
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_NO_LOAD_CONFIG,
                        nullptr);
}

int TARN_OpenSSL_Providers_Startup()
{
    ERR_set_mark();
    if (!g_providers.defaultProvider)
        g_providers.defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
    if (g_providers.defaultProvider && !g_providers.legacyProvider)
        g_providers.legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
    ERR_pop_to_mark();
    return g_providers.defaultProvider ? 0 : -1;
}

bool TARN_OpenSSL_LegacyProviderLoaded()
{
    return g_providers.legacyProvider != nullptr;
}

void TARN_OpenSSL_Crypto_Cleanup()
{
    ERR_clear_error();
    TARN_Obj_ClearFlag();
}
