// Our "capi" OpenSSL engine: RSA keys held in the CryptoAPI stand-in's key
// containers, loaded by container name and used for signing and
// decryption through the container, never leaving it.
//
// The engine keeps the command numbers and names of OpenSSL's own capi
// engine, so hosts and scripts drive it the same way. It binds through the
// "dynamic" engine (bind_engine and v_check are its only exports) and links
// the same libtarnwin as velcor, so that the containers a test or a host
// fills are the ones it reads.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>

#include "platform/crypt/crypt.h"
#include "platform/kernel/kernel.h"

namespace {

using tarnwin::DWORD;
using tarnwin::HCRYPTPROV;

const char kEngineId[] = "capi";
const char kEngineName[] = "Tarn CryptoAPI engine";

constexpr int kCmdKeyType = 204;
constexpr int kCmdCspName = 207;
constexpr int kCmdCspType = 208;
constexpr int kCmdLookupMethod = 211;
constexpr int kCmdStoreFlags = 213;
// The only lookup the engine serves: the key of a container named by the
// key identifier.
constexpr DWORD kLookupByContainer = 3;

const ENGINE_CMD_DEFN kCommands[] = {
    {kCmdKeyType, "key_type", "Key type: 1 AT_KEYEXCHANGE (default), 2 AT_SIGNATURE",
     ENGINE_CMD_FLAG_NUMERIC},
    {kCmdCspName, "csp_name", "Provider name (empty: the type's default provider)",
     ENGINE_CMD_FLAG_STRING},
    {kCmdCspType, "csp_type", "Provider type: 1 PROV_RSA_FULL (default), 24 PROV_RSA_AES",
     ENGINE_CMD_FLAG_NUMERIC},
    {kCmdLookupMethod, "lookup_method", "Key lookup method: 3 by container name",
     ENGINE_CMD_FLAG_NUMERIC},
    {kCmdStoreFlags, "store_flags", "Certificate store flags: 0 current user (default)",
     ENGINE_CMD_FLAG_NUMERIC},
    {0, nullptr, nullptr, 0},
};

// What a loaded key remembers of its container.
struct KeyData
{
    HCRYPTPROV prov;
    DWORD keySpec;
};

// One method record and one ex_data index per loaded copy of this file,
// shared by the ENGINE objects bound from it; the last destroyed frees the
// record.
RSA_METHOD* g_method = nullptr;
int g_bindCount = 0;
int g_keyDataIndex = -1;

const KeyData* DataOf(const RSA* rsa)
{
    return static_cast<const KeyData*>(RSA_get_ex_data(rsa, g_keyDataIndex));
}

int Sign(int type, const unsigned char* m, unsigned int length, unsigned char* sigret,
         unsigned int* siglen, const RSA* rsa)
{
    const KeyData* data = DataOf(rsa);
    if (!data)
        return 0;
    DWORD size = static_cast<DWORD>(RSA_size(rsa));
    if (!tarnwin::capi::SignDigest(data->prov, data->keySpec, type, m, length, sigret, &size))
        return 0;  // the stand-in has set the thread's last error
    *siglen = size;
    return 1;
}

int PrivateDecrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa, int padding)
{
    const KeyData* data = DataOf(rsa);
    if (!data || padding != RSA_PKCS1_PADDING || flen < 0)
        return -1;
    DWORD size = static_cast<DWORD>(RSA_size(rsa));
    if (!tarnwin::capi::DecryptPkcs1(data->prov, data->keySpec, from, static_cast<DWORD>(flen), to,
                                     &size))
        return -1;
    return static_cast<int>(size);
}

// A raw private encryption would bypass the container's digest rules, as
// the real engine refuses it too.
int PrivateEncrypt(int, const unsigned char*, unsigned char*, RSA*, int)
{
    tarnwin::SetLastError(tarnwin::NTE_BAD_ALGID);
    return -1;
}

int Finish(RSA* rsa)
{
    auto* data = static_cast<KeyData*>(RSA_get_ex_data(rsa, g_keyDataIndex));
    if (data) {
        tarnwin::CryptReleaseContext(data->prov, 0);
        delete data;
        RSA_set_ex_data(rsa, g_keyDataIndex, nullptr);
    }
    return 1;
}

int Ctrl(ENGINE*, int command, long number, void* pointer, void (*)(void))
{
    return tarnwin::capi::EngineCtrl(command, number, static_cast<const char*>(pointer)) ? 1 : 0;
}

// Strict UTF-8 to UTF-16: overlong forms, surrogates and stray bytes give
// false.
bool Utf8ToUtf16(const char* in, std::u16string& out)
{
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    while (*p) {
        uint32_t cp;
        int extra;
        if (*p < 0x80) {
            cp = *p;
            extra = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1Fu;
            extra = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0Fu;
            extra = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07u;
            extra = 3;
        } else {
            return false;
        }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (*p & 0x3Fu);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return true;
}

EVP_PKEY* LoadPrivateKey(ENGINE* e, const char* keyId, UI_METHOD*, void*)
{
    char provider[256];
    DWORD provType = 0, keyType = 0, lookup = 0;
    tarnwin::capi::BeginKeyLoad(provider, sizeof provider, &provType, &keyType, &lookup);
    std::u16string container, providerW;
    if (lookup != kLookupByContainer || !keyId || !*keyId || !Utf8ToUtf16(keyId, container) ||
        !Utf8ToUtf16(provider, providerW)) {
        tarnwin::SetLastError(tarnwin::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HCRYPTPROV prov = 0;
    if (!tarnwin::CryptAcquireContextW(
            &prov, container.c_str(), providerW.empty() ? nullptr : providerW.c_str(), provType, 0))
        return nullptr;
    EVP_PKEY* pub = tarnwin::capi::ContainerPublicKey(prov, keyType);
    BIGNUM* n = nullptr;
    BIGNUM* exponent = nullptr;
    RSA* rsa = nullptr;
    EVP_PKEY* key = nullptr;
    if (pub && EVP_PKEY_get_bn_param(pub, "n", &n) && EVP_PKEY_get_bn_param(pub, "e", &exponent) &&
        (rsa = RSA_new_method(e)) != nullptr && RSA_set0_key(rsa, n, exponent, nullptr)) {
        n = exponent = nullptr;  // owned by rsa now
        auto* data = new (std::nothrow) KeyData{prov, keyType};
        if (data && RSA_set_ex_data(rsa, g_keyDataIndex, data)) {
            prov = 0;  // released by Finish from here on
            key = EVP_PKEY_new();
            if (key && !EVP_PKEY_assign_RSA(key, rsa)) {
                EVP_PKEY_free(key);
                key = nullptr;
            }
            if (key)
                rsa = nullptr;  // owned by key now
        } else {
            delete data;
        }
    }
    BN_free(n);
    BN_free(exponent);
    RSA_free(rsa);
    EVP_PKEY_free(pub);
    if (prov)
        tarnwin::CryptReleaseContext(prov, 0);
    return key;
}

int Destroy(ENGINE*)
{
    if (--g_bindCount == 0) {
        RSA_meth_free(g_method);
        g_method = nullptr;
    }
    return 1;
}

bool MakeMethod()
{
    if (g_method)
        return true;
    const RSA_METHOD* base = RSA_PKCS1_OpenSSL();
    RSA_METHOD* m = RSA_meth_new("Tarn CryptoAPI RSA method", 0);
    if (!m || !RSA_meth_set_pub_enc(m, RSA_meth_get_pub_enc(base)) ||
        !RSA_meth_set_pub_dec(m, RSA_meth_get_pub_dec(base)) ||
        !RSA_meth_set_mod_exp(m, RSA_meth_get_mod_exp(base)) ||
        !RSA_meth_set_bn_mod_exp(m, RSA_meth_get_bn_mod_exp(base)) ||
        !RSA_meth_set_priv_enc(m, PrivateEncrypt) || !RSA_meth_set_priv_dec(m, PrivateDecrypt) ||
        !RSA_meth_set_sign(m, Sign) || !RSA_meth_set_finish(m, Finish)) {
        RSA_meth_free(m);
        return false;
    }
    g_method = m;
    return true;
}

int Bind(ENGINE* e, const char* id)
{
    if (id && std::strcmp(id, kEngineId) != 0)
        return 0;
    if (g_keyDataIndex < 0)
        g_keyDataIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    if (g_keyDataIndex < 0 || !MakeMethod())
        return 0;
    // NO_REGISTER_ALL: a host's ENGINE_register_all_complete must not make
    // this engine the default RSA implementation of every new key.
    if (!ENGINE_set_id(e, kEngineId) || !ENGINE_set_name(e, kEngineName) ||
        !ENGINE_set_flags(e, ENGINE_FLAGS_NO_REGISTER_ALL) || !ENGINE_set_RSA(e, g_method) ||
        !ENGINE_set_cmd_defns(e, kCommands) || !ENGINE_set_ctrl_function(e, Ctrl) ||
        !ENGINE_set_load_privkey_function(e, LoadPrivateKey) ||
        !ENGINE_set_destroy_function(e, Destroy)) {
        if (g_bindCount == 0) {
            RSA_meth_free(g_method);
            g_method = nullptr;
        }
        return 0;
    }
    ++g_bindCount;
    return 1;
}

}  // namespace

// The two entry points the "dynamic" engine looks up by name.
#pragma GCC visibility push(default)
extern "C" {
IMPLEMENT_DYNAMIC_CHECK_FN()
IMPLEMENT_DYNAMIC_BIND_FN(Bind)
}
#pragma GCC visibility pop
