#pragma once
// The CryptoAPI stand-in's one process-wide state, shared by the files of
// the provider layer (hidden; never exported).
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/crypt/CryptControl.h"
#include "platform/crypt/crypt.h"

namespace tarnwin::cryptstate {

struct EvpPkeyFree
{
    void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

struct Container
{
    std::u16string name;                              // as added
    std::map<DWORD, EvpPkeyPtr> keys;                 // by key slot (AT_KEYEXCHANGE, AT_SIGNATURE)
    std::map<DWORD, std::vector<BYTE>> certificates;  // by key slot: DER, then any padding
    DWORD nextFault = 0;                              // 0: none
};

struct Provider
{
    std::u16string name;  // as added
    DWORD type = 0;
    std::map<std::u16string, std::shared_ptr<Container>> containers;  // by folded name
    std::vector<std::shared_ptr<Container>> containerOrder;           // insertion order
};

struct ProvHandle
{
    std::shared_ptr<Provider> provider;
    std::shared_ptr<Container> container;  // null for CRYPT_VERIFYCONTEXT
    size_t nextContainer = 0;              // PP_ENUMCONTAINERS position
};

struct KeyHandle
{
    std::shared_ptr<Container> container;
    DWORD keySpec = 0;
};

struct State
{
    std::mutex mutex;
    std::map<std::u16string, std::shared_ptr<Provider>> providers;  // by folded name
    std::vector<std::shared_ptr<Provider>> order;                   // insertion order
    std::unordered_map<HCRYPTPROV, ProvHandle> handles;
    HCRYPTPROV nextHandle = 0x5100;
    std::unordered_map<HCRYPTKEY, KeyHandle> keys;
    HCRYPTKEY nextKey = 0x7100;
    control::CapiEngineSettings engine;
};

// Process-wide and never destroyed: the engine may release a key's context
// from an OpenSSL clean-up that runs after static destructors.
State& S();

// Upper case for ASCII letters; the stand-in's names compare so.
std::u16string Fold(const char16_t* name);

}  // namespace tarnwin::cryptstate
