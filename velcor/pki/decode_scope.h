// One verification or validation reads the same certificates and OCSP
// responses many times over (the stores, each chain, each archive time
// stamp's proof-of-existence update), and under OpenSSL 3.0 each decode of a
// certificate sets up the provider decoders for its public key again: most
// of a validation's time. A decode scope, opened at the outermost entry of
// such a call on this thread, keeps what the call decodes keyed by the bytes
// it came from and lends it to every later decode of the same bytes; nested
// entries reuse the open scope, and everything is released when the
// outermost one closes. Nothing decoded outlives the call: the host's
// policy, stores and verifier never hold the scope, and objects the call
// hands back keep only their own references (as copies of a certificate
// already share its X509). OpenSSL's decoded objects are not safe to share
// between threads, which is why the scope is per thread. Internal to
// libvelcor; never installed.
#pragma once
#include <cstddef>
#include <memory>

#include <openssl/ocsp.h>
#include <openssl/x509.h>

namespace VelcorLib {

class DecodeScope
{
public:
    // Opens a scope on this thread unless one is open already.
    DecodeScope();
    ~DecodeScope();
    DecodeScope(const DecodeScope&) = delete;
    DecodeScope& operator=(const DecodeScope&) = delete;

    // Certificates decoded already by an object that outlives the open
    // scope (a decoded signature's certificate set): a later decode of
    // exactly their DER shares them. Nothing happens without an open scope.
    // Only for X509s that nothing changes (see X509Certificate's held mark).
    static void Offer(const X509* cert);

    // A new reference to the X509 that d2i_X509 makes of these `size`
    // bytes: the one an earlier decode of the same bytes in the open scope
    // made (or an offered one with this DER), else a fresh decode that the
    // scope keeps for later ones. Null when the bytes do not decode, with
    // d2i_X509's errors in the queue.
    static X509* DecodeX509(const unsigned char* der, long size);

    struct BasicFree
    {
        void operator()(OCSP_BASICRESP* p) const noexcept { OCSP_BASICRESP_free(p); }
    };
    using BasicPtr = std::unique_ptr<OCSP_BASICRESP, BasicFree>;

    // The BasicOCSPResponse of the whole OCSPResponse in `der` (trailing
    // bytes make it none). With a scope open it is borrowed from the scope
    // until it closes and `owned` stays empty; without one it is decoded
    // into `owned`. Null for bytes that are no whole response or carry no
    // basic response. Nothing may change the structure it returns.
    static OCSP_BASICRESP* DecodeBasic(const unsigned char* der, size_t size, BasicPtr& owned);

    struct State;  // what the open scope holds (decode_scope.cpp)

private:
    std::unique_ptr<State> m_pOpened;  // owned when this object opened the scope, else null
};

}  // namespace VelcorLib
