/*
 * Lists the installed providers and walks from a provider handle to its containers, its keys and
 * the certificates stored beside them. The calls look up handles in the shared state under its one
 * mutex, then answer through a common size-and-copy helper. A key handle comes from an acquired
 * context with a container, and it shares ownership of that container. Two control functions edit
 * the same state: one stores a certificate in a slot that already has a key, the other takes a
 * provider out.
 */
#include "platform/crypt/cryptprov.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/crypt/CryptCardControl.h"
#include "platform/crypt/crypt_internal.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/utf8.h"

namespace tarnwin {

namespace {

using cryptstate::Fold;
using cryptstate::S;
using cryptstate::State;

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

// The two-call size rule for `size` bytes at `from`.
BOOL CopyOut(const void* from, size_t size, BYTE* data, DWORD* length)
{
    // A DWORD cannot hold a larger size, so this check keeps the casts below from cutting it
    // short.
    if (size > 0xFFFFFFFF)
        return Fail(ERROR_MORE_DATA);
    if (!data) {
        *length = static_cast<DWORD>(size);
        return 1;
    }
    // The buffer stays untouched here; only the size needed is reported, so the caller can retry.
    if (*length < size) {
        *length = static_cast<DWORD>(size);
        return Fail(ERROR_MORE_DATA);
    }
    std::memcpy(data, from, size);
    *length = static_cast<DWORD>(size);
    return 1;
}

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf8(const std::u16string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // A pair joins into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The extra step of i then skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Gives the name at the handle's position and moves on only after a successful copy, so a size
// query or a short buffer leaves the same name next. The caller must hold the state's mutex.
BOOL EnumContainers(cryptstate::ProvHandle& handle, BYTE* data, DWORD* length, DWORD flags)
{
    if (flags & CRYPT_FIRST)
        handle.nextContainer = 0;
    const auto& order = handle.provider->containerOrder;
    // Comes before the size query, so past the last container a null buffer also gets
    // ERROR_NO_MORE_ITEMS.
    if (handle.nextContainer >= order.size())
        return Fail(ERROR_NO_MORE_ITEMS);
    const std::string name = Utf8(order[handle.nextContainer]->name);
    if (!data || *length < name.size() + 1) {
        // Windows answers with the longest name's size, so one buffer
        // serves the whole walk.
        size_t longest = 0;
        // With containers "a" and "card" the answer is 5, four bytes and the terminator, even when
        // "a" is next.
        for (const auto& c : order)
            longest = std::max(longest, Utf8(c->name).size() + 1);
        *length = static_cast<DWORD>(longest);
        return data ? Fail(ERROR_MORE_DATA) : 1;
    }
    CopyOut(name.c_str(), name.size() + 1, data, length);
    ++handle.nextContainer;
    return 1;
}

}  // namespace

BOOL CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* provType, LPWSTR name,
                         DWORD* bytes)
{
    if (reserved || flags != 0 || !provType || !bytes)
        return Fail(ERROR_INVALID_PARAMETER);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (index >= s.order.size())
        return Fail(ERROR_NO_MORE_ITEMS);
    const auto& provider = s.order[index];
    *provType = provider->type;
    // The size is in bytes, not characters: a two-unit name needs (2 + 1) * 2 = 6. The type has
    // already been written, even if the name does not fit.
    return CopyOut(provider->name.c_str(), (provider->name.size() + 1) * sizeof(char16_t),
                   reinterpret_cast<BYTE*>(name), bytes);
}

BOOL CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* length, DWORD flags)
{
    if (!length)
        return Fail(ERROR_INVALID_PARAMETER);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.handles.find(prov);
    if (it == s.handles.end())
        return Fail(ERROR_INVALID_HANDLE);
    switch (param) {
    case PP_NAME: {
        const std::string name = Utf8(it->second.provider->name);
        return CopyOut(name.c_str(), name.size() + 1, data, length);
    }
    case PP_PROVTYPE: {
        const DWORD type = it->second.provider->type;
        return CopyOut(&type, sizeof type, data, length);
    }
    case PP_ENUMCONTAINERS:
        return EnumContainers(it->second, data, length, flags);
    default:
        return Fail(NTE_BAD_TYPE);
    }
}

BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key)
{
    if (!key)
        return Fail(ERROR_INVALID_PARAMETER);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.handles.find(prov);
    if (it == s.handles.end())
        return Fail(ERROR_INVALID_HANDLE);
    const auto& container = it->second.container;
    if (!container)
        return Fail(NTE_BAD_KEYSET);
    if (!container->keys.count(keySpec))
        return Fail(NTE_NO_KEY);
    // Handles are numbered upwards and not reused on destruction, so two opens of one key give two
    // handles that are destroyed separately.
    const HCRYPTKEY h = s.nextKey;
    s.nextKey += 0x10;
    s.keys.emplace(h, cryptstate::KeyHandle{container, keySpec});
    *key = h;
    return 1;
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length, DWORD flags)
{
    if (!length || flags != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.keys.find(key);
    if (it == s.keys.end())
        return Fail(ERROR_INVALID_HANDLE);
    // Checked after the handle, so a dead handle with an unknown parameter reports the handle.
    if (param != KP_CERTIFICATE)
        return Fail(NTE_BAD_TYPE);
    const auto& certs = it->second.container->certificates;
    auto cert = certs.find(it->second.keySpec);
    if (cert == certs.end())
        return Fail(SCARD_E_NO_SUCH_CERTIFICATE);
    return CopyOut(cert->second.data(), cert->second.size(), data, length);
}

BOOL CryptDestroyKey(HCRYPTKEY key)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.keys.erase(key) == 0)
        return Fail(ERROR_INVALID_HANDLE);
    return 1;
}

namespace control {

// Stores the certificate followed by `padding` zero bytes, replacing an earlier one in that slot.
// Key handles already open see the new bytes because they share the container.
bool SetContainerCertificate(const char16_t* provider, const char16_t* container, uint32_t keySpec,
                             const unsigned char* der, size_t length, size_t padding)
{
    // The certificate and the padding may each be up to 0x100000 bytes, which also keeps their sum
    // from overflowing.
    if (!provider || !container || !der || length == 0 || length > 0x100000 || padding > 0x100000)
        return false;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto p = s.providers.find(Fold(provider));
    if (p == s.providers.end())
        return false;
    auto c = p->second->containers.find(Fold(container));
    if (c == p->second->containers.end() || !c->second->keys.count(keySpec))
        return false;
    std::vector<BYTE> bytes(der, der + length);
    bytes.resize(length + padding, 0);
    c->second->certificates[keySpec] = std::move(bytes);
    return true;
}

// Unlists a provider. Open handles still hold it through their shared pointers, while later
// providers move down one enumeration index.
bool RemoveCryptProvider(const char16_t* name)
{
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.providers.find(Fold(name));
    if (it == s.providers.end())
        return false;
    // Must run before the map erase, because `it->second` is the value searched for.
    s.order.erase(std::remove(s.order.begin(), s.order.end(), it->second), s.order.end());
    s.providers.erase(it);
    return true;
}

}  // namespace control

}  // namespace tarnwin
