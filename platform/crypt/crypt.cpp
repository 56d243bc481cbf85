#include "platform/crypt/crypt.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/crypt/CryptControl.h"
#include "platform/crypt/crypt_internal.h"
#include "platform/kernel/kernel.h"

namespace tarnwin {

namespace cryptstate {

State& S()
{
    static State* state = new State;
    return *state;
}

std::u16string Fold(const char16_t* name)
{
    std::u16string folded(name ? name : u"");
    for (char16_t& unit : folded)
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - u'a' + u'A');
    return folded;
}

}  // namespace cryptstate

namespace {

using cryptstate::Container;
using cryptstate::EvpPkeyPtr;
using cryptstate::Fold;
using cryptstate::ProvHandle;
using cryptstate::Provider;
using cryptstate::S;
using cryptstate::State;

struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

// Under the lock: the handle's container, or null with the last error set.
Container* ContainerOf(State& s, HCRYPTPROV prov)
{
    auto it = s.handles.find(prov);
    if (it == s.handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!it->second.container) {
        SetLastError(NTE_BAD_KEYSET);
        return nullptr;
    }
    return it->second.container.get();
}

// Under the lock: the key of `keySpec`, honouring a pending fault.
EVP_PKEY* PrivateKeyFor(State& s, HCRYPTPROV prov, DWORD keySpec)
{
    Container* container = ContainerOf(s, prov);
    if (!container)
        return nullptr;
    auto key = container->keys.find(keySpec);
    if (key == container->keys.end()) {
        SetLastError(NTE_NO_KEY);
        return nullptr;
    }
    if (container->nextFault != 0) {
        SetLastError(container->nextFault);
        container->nextFault = 0;
        return nullptr;
    }
    return key->second.get();
}

DWORD ProviderTypeOf(State& s, HCRYPTPROV prov)
{
    auto it = s.handles.find(prov);
    return it == s.handles.end() ? 0 : it->second.provider->type;
}

bool ProviderSigns(DWORD provType, int nid)
{
    switch (nid) {
    case NID_md5:
    case NID_sha1:
    case NID_md5_sha1:
        return true;
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
        return provType == PROV_RSA_AES;
    default:
        return false;
    }
}

// Runs `op` (EVP_PKEY_sign or EVP_PKEY_decrypt) into the caller's buffer
// with the two-call size rule.
template <class Op>
BOOL IntoBuffer(Op op, BYTE* out, DWORD* outLength)
{
    size_t needed = 0;
    if (op(nullptr, &needed) <= 0)
        return Fail(NTE_BAD_DATA);
    if (!out || *outLength < needed) {
        *outLength = static_cast<DWORD>(needed);
        return Fail(ERROR_MORE_DATA);
    }
    size_t written = *outLength;
    if (op(out, &written) <= 0)
        return Fail(NTE_BAD_DATA);
    *outLength = static_cast<DWORD>(written);
    return 1;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType,
                          DWORD flags)
{
    if (!prov)
        return Fail(ERROR_INVALID_PARAMETER);
    if (flags != 0 && flags != CRYPT_VERIFYCONTEXT)
        return Fail(NTE_BAD_FLAGS);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::shared_ptr<Provider> found;
    if (provider && *provider) {
        auto it = s.providers.find(Fold(provider));
        if (it == s.providers.end())
            return Fail(NTE_KEYSET_NOT_DEF);
        found = it->second;
        if (found->type != provType)
            return Fail(NTE_PROV_TYPE_NO_MATCH);
    } else {
        for (const auto& candidate : s.order)
            if (candidate->type == provType) {
                found = candidate;
                break;
            }
        if (!found)
            return Fail(NTE_PROV_TYPE_NOT_DEF);
    }
    ProvHandle handle{found, nullptr};
    if (flags == CRYPT_VERIFYCONTEXT) {
        if (container)
            return Fail(NTE_BAD_FLAGS);
    } else {
        auto it = container ? found->containers.find(Fold(container)) : found->containers.end();
        if (it == found->containers.end())
            return Fail(NTE_BAD_KEYSET);
        handle.container = it->second;
    }
    const HCRYPTPROV h = s.nextHandle;
    s.nextHandle += 0x10;
    s.handles.emplace(h, std::move(handle));
    *prov = h;
    return 1;
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags)
{
    if (flags != 0)
        return Fail(NTE_BAD_FLAGS);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.handles.erase(prov) == 0)
        return Fail(ERROR_INVALID_HANDLE);
    return 1;
}

namespace capi {

bool EngineCtrl(int command, long number, const char* text)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    control::CapiEngineSettings& e = s.engine;
    const auto value = static_cast<uint32_t>(number);
    switch (command) {
    case 204:
        e.keyType = value;
        break;
    case 207:
        e.cspName = text ? text : "";
        break;
    case 208:
        e.cspType = value;
        break;
    case 211:
        e.lookupMethod = value;
        break;
    case 213:
        e.storeFlags = value;
        break;
    default:
        return false;
    }
    e.pendingCommands.push_back(command);
    return true;
}

void BeginKeyLoad(char* name, size_t nameSize, DWORD* provType, DWORD* keyType, DWORD* lookupMethod)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    control::CapiEngineSettings& e = s.engine;
    if (name && nameSize > 0) {
        const size_t n = e.cspName.size() < nameSize ? e.cspName.size() : nameSize - 1;
        std::memcpy(name, e.cspName.data(), n);
        name[n] = '\0';
    }
    *provType = e.cspType;
    *keyType = e.keyType;
    *lookupMethod = e.lookupMethod;
    e.commandsOfLastLoad.swap(e.pendingCommands);
    e.pendingCommands.clear();
    ++e.keyLoads;
}

EVP_PKEY* ContainerPublicKey(HCRYPTPROV prov, DWORD keySpec)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    Container* container = ContainerOf(s, prov);
    if (!container)
        return nullptr;
    auto key = container->keys.find(keySpec);
    if (key == container->keys.end()) {
        SetLastError(NTE_NO_KEY);
        return nullptr;
    }
    // Only the public half leaves the container, as from a card.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key->second.get(), &der);
    if (length <= 0) {
        SetLastError(NTE_BAD_KEY);
        return nullptr;
    }
    const unsigned char* p = der;
    EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, length);
    OPENSSL_free(der);
    if (!pub)
        SetLastError(NTE_BAD_KEY);
    return pub;
}

BOOL SignDigest(HCRYPTPROV prov, DWORD keySpec, int nid, const BYTE* digest, DWORD digestLength,
                BYTE* signature, DWORD* signatureLength)
{
    if (!digest || !signatureLength)
        return Fail(ERROR_INVALID_PARAMETER);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.handles.count(prov))
        return Fail(ERROR_INVALID_HANDLE);
    if (!ProviderSigns(ProviderTypeOf(s, prov), nid))
        return Fail(NTE_BAD_ALGID);
    const EVP_MD* md = EVP_get_digestbynid(nid);
    if (!md || EVP_MD_get_size(md) != static_cast<int>(digestLength))
        return Fail(NTE_BAD_DATA);
    EVP_PKEY* key = PrivateKeyFor(s, prov, keySpec);
    if (!key)
        return 0;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0)
        return Fail(NTE_BAD_KEY);
    return IntoBuffer(
        [&](BYTE* out, size_t* len) {
            return EVP_PKEY_sign(ctx.get(), out, len, digest, digestLength);
        },
        signature, signatureLength);
}

BOOL DecryptPkcs1(HCRYPTPROV prov, DWORD keySpec, const BYTE* in, DWORD inLength, BYTE* out,
                  DWORD* outLength)
{
    if (!in || !outLength)
        return Fail(ERROR_INVALID_PARAMETER);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    EVP_PKEY* key = PrivateKeyFor(s, prov, keySpec);
    if (!key)
        return 0;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0)
        return Fail(NTE_BAD_KEY);
    return IntoBuffer(
        [&](BYTE* o, size_t* len) { return EVP_PKEY_decrypt(ctx.get(), o, len, in, inLength); },
        out, outLength);
}

}  // namespace capi

namespace control {

bool AddCryptProvider(const char16_t* name, uint32_t type)
{
    if (!name || !*name)
        return false;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto& slot = s.providers[Fold(name)];
    if (!slot) {
        slot = std::make_shared<Provider>();
        slot->name = name;
        s.order.push_back(slot);
    }
    slot->type = type;
    return true;
}

bool AddKeyContainer(const char16_t* provider, const char16_t* container, uint32_t keySpec,
                     EVP_PKEY* key)
{
    if (!provider || !container || !*container || !key ||
        EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA ||
        (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE))
        return false;
    BIGNUM* d = nullptr;
    if (!EVP_PKEY_get_bn_param(key, "d", &d))
        return false;  // a public key cannot sign
    BN_clear_free(d);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.providers.find(Fold(provider));
    if (it == s.providers.end())
        return false;
    auto& slot = it->second->containers[Fold(container)];
    if (!slot) {
        slot = std::make_shared<Container>();
        slot->name = container;
        it->second->containerOrder.push_back(slot);
    }
    if (!EVP_PKEY_up_ref(key))
        return false;
    slot->keys[keySpec] = EvpPkeyPtr(key);
    return true;
}

bool FailNextKeyOperation(const char16_t* provider, const char16_t* container, uint32_t error)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.providers.find(Fold(provider));
    if (it == s.providers.end())
        return false;
    auto c = it->second->containers.find(Fold(container));
    if (c == it->second->containers.end())
        return false;
    c->second->nextFault = error;
    return true;
}

CapiEngineSettings LastCapiEngineSettings()
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.engine;
}

void ResetCrypt()
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.providers.clear();
    s.order.clear();
    s.engine = CapiEngineSettings{};
}

size_t LiveCryptHandles()
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.handles.size();
}

}  // namespace control
}  // namespace tarnwin
