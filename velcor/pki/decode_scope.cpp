#include "decode_scope.h"

#include <climits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace VelcorLib {

namespace {

struct X509Unref
{
    void operator()(X509* p) const noexcept { X509_free(p); }
};
using X509Ref = std::unique_ptr<X509, X509Unref>;

struct ResponseFree
{
    void operator()(OCSP_RESPONSE* p) const noexcept { OCSP_RESPONSE_free(p); }
};

// The key is the input itself: two decodes of the same bytes make the same
// structure, and bytes that merely start alike never meet.
std::string KeyOf(const unsigned char* der, size_t size)
{
    return std::string(reinterpret_cast<const char*>(der), size);
}

DecodeScope::BasicPtr DecodeBasicOf(const unsigned char* der, size_t size)
{
    if (!der || size == 0 || size > static_cast<size_t>(LONG_MAX))
        return DecodeScope::BasicPtr();
    const unsigned char* p = der;
    std::unique_ptr<OCSP_RESPONSE, ResponseFree> whole(
        d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(size)));
    DecodeScope::BasicPtr basic;
    if (whole && p == der + size)
        basic.reset(OCSP_response_get1_basic(whole.get()));
    return basic;
}

}  // namespace

// The scope lives as long as one call: its size is bounded by what that
// call reads, and it never grows across calls.
struct DecodeScope::State
{
    std::unordered_map<std::string, X509Ref> certificates;
    std::vector<X509Ref> offered;  // not yet keyed by their DER
    std::unordered_map<std::string, BasicPtr> basics;

    // The offered certificates join the map at the first decode that
    // misses: their DER is written only when someone asks.
    void KeyOffered()
    {
        for (X509Ref& cert : offered) {
            unsigned char* der = nullptr;
            const int length = i2d_X509(cert.get(), &der);
            if (length > 0) {
                std::string key(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
                certificates.emplace(std::move(key), std::move(cert));
            }
            OPENSSL_free(der);
        }
        offered.clear();
    }
};

namespace {

thread_local DecodeScope::State* t_open = nullptr;

}  // namespace

DecodeScope::DecodeScope()
{
    if (t_open)
        return;
    m_pOpened.reset(new State());
    t_open = m_pOpened.get();
}

DecodeScope::~DecodeScope()
{
    if (m_pOpened)
        t_open = nullptr;
}

void DecodeScope::Offer(const X509* cert)
{
    State* state = t_open;
    if (!state || !cert)
        return;
    X509* shared = const_cast<X509*>(cert);
    if (X509_up_ref(shared) != 1)
        return;  // not offered: a later decode makes its own
    X509Ref ref(shared);
    state->offered.push_back(std::move(ref));
}

X509* DecodeScope::DecodeX509(const unsigned char* der, long size)
{
    State* state = t_open;
    if (!state || !der || size <= 0) {
        const unsigned char* p = der;
        return d2i_X509(nullptr, &p, size);
    }
    std::string key = KeyOf(der, static_cast<size_t>(size));
    auto found = state->certificates.find(key);
    if (found == state->certificates.end() && !state->offered.empty()) {
        state->KeyOffered();
        found = state->certificates.find(key);
    }
    if (found != state->certificates.end())
        return X509_up_ref(found->second.get()) == 1 ? found->second.get() : nullptr;
    const unsigned char* p = der;
    X509Ref decoded(d2i_X509(nullptr, &p, size));
    if (!decoded || X509_up_ref(decoded.get()) != 1)
        return decoded.release();  // null, or the caller's alone
    X509* out = decoded.get();
    state->certificates.emplace(std::move(key), std::move(decoded));
    return out;
}

OCSP_BASICRESP* DecodeScope::DecodeBasic(const unsigned char* der, size_t size, BasicPtr& owned)
{
    owned.reset();
    State* state = t_open;
    if (!state) {
        owned = DecodeBasicOf(der, size);
        return owned.get();
    }
    if (!der || size == 0)
        return nullptr;
    std::string key = KeyOf(der, size);
    auto found = state->basics.find(key);
    if (found != state->basics.end())
        return found->second.get();
    BasicPtr basic = DecodeBasicOf(der, size);
    if (!basic)
        return nullptr;  // not kept: a failure is rare and decoding it again costs little
    OCSP_BASICRESP* out = basic.get();
    state->basics.emplace(std::move(key), std::move(basic));
    return out;
}

}  // namespace VelcorLib
