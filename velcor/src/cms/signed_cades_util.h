#pragma once
// What the CAdES sources share: the attribute OIDs, the codes and the one
// throw routine. Internal; never installed.
#include <brasko/TarnVector.h>
#include <velcor/CryptException.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "support/logger.h"
#include "support/ossl_ptr.h"
#include "vector_swap.h"

namespace VelcorLib {
namespace cades {

// The ESS signing certificate (RFC 2634, RFC 5035), the signature-policy
// identifier and signature time stamp (RFC 5126), the mime type and the
// archive time stamps v1, v2 (RFC 5126, ETSI TS 101 733) and v3 (ETSI EN
// 319 122-1).
constexpr const char* kOidSigningCertificate = "1.2.840.113549.1.9.16.2.12";
constexpr const char* kOidSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";
constexpr const char* kOidSignaturePolicy = "1.2.840.113549.1.9.16.2.15";
constexpr const char* kOidMimeType = "0.4.0.1733.2.1";
constexpr const char* kOidSignatureTimeStamp = "1.2.840.113549.1.9.16.2.14";
constexpr const char* kOidArchiveTimeStamp = "1.2.840.113549.1.9.16.2.27";
constexpr const char* kOidArchiveTimeStampV2 = "1.2.840.113549.1.9.16.2.48";
constexpr const char* kOidArchiveTimeStampV3 = "0.4.0.1733.2.4";
constexpr const char* kOidTstInfo = "1.2.840.113549.1.9.16.1.4";

enum : int
{
    kErrNoCertificate = 105,
    kErrNoPrivateKey = 106,
    kErrAttribute = 108,
    kErrAttributeDecode = 109,
    kErrCmsDecoding = 114,
    kErrNotPresent = 115,
    kErrCertHash = 116,
    kErrNoContent = 121,
    kErrNoSigningCert = 134,
    kErrSeveralSigningCerts = 135,
    kErrHashSize = 136,
    kErrNoSigner = 138,
    kErrNoSignerCertificate = 139,
    kErrSigningCertMismatch = 144,
    kErrNoPolicy = 153,
    kErrNoPolicyId = 154,
    kErrSeveralPolicyIds = 155,
    kErrNoMimeType = 165,
    kErrSeveralMimeTypes = 166,
    kErrTypeInvalid = 169,
    kErrPolicyMismatch = 176,
};

enum : uint32_t
{
    kVerifiedSignature = 0x1,
    kVerifiedCertificate = 0x2,
    kVerifiedContentType = 0x4,
    kVerifiedTimeStamp = 0x8,
    kVerifiedSigningCert = 0x10,
};

// Writes the Error line (with what OpenSSL queued), empties the queue and
// throws.
[[noreturn]] inline void Fail(Logger* log, int code, const char16_t* line,
                              const char16_t* message = nullptr)
{
    if (log && line) {
        log->Error(line);
        log->LogOpenSslErrors("openssl errors:");
    }
    ERR_clear_error();
    CryptException::Throw(code, tarnstd::TarnStringW(message));
}

// The log lines of one signed-attribute getter.
struct GetterLines
{
    GetterLines(const char16_t* getter, const char16_t* noun)
    {
        const std::u16string g(getter);
        const std::u16string n(noun);
        noSigner = g + u": m_pSigner is null";
        noObject = g + u": pAsn1Obj is null";
        none = g + u": Signed attribute " + n + u" not found.";
        several = g + u": Signed attribute " + n + u" occurs more than once.";
    }
    std::u16string noSigner, noObject, none, several;
};

// The signer list of a decoded structure, one entry per OpenSSL signer in
// order. An entry's certificate is the one the signer carries, else the
// first of `certs` (may be null) that `matches` (0 on a match) pairs with
// it; `make(slot, signer, cert, index)` constructs the entry in the raw
// slot with placement new: an entry is a signer's whole parse (its
// certificate, attributes and stamps), which a copy into the list would
// only repeat. 101 for a null signer or certificate in the stacks.
template <class Info, class Make>
tarnstd::TarnVector<Info>* BuildSignerList(STACK_OF(CMS_SignerInfo) * signers,
                                           STACK_OF(X509) * certs,
                                           int (*matches)(CMS_SignerInfo*, X509*), Make make)
{
    std::unique_ptr<tarnstd::TarnVector<Info>> list(new tarnstd::TarnVector<Info>());
    const int count = sk_CMS_SignerInfo_num(signers);
    if (count > 0)
        list->Reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(signers, i);
        if (!si)
            Fail(nullptr, CryptException::kErrInternal, nullptr);
        X509* cert = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, &cert, nullptr, nullptr);
        for (int c = 0; !cert && certs && c < sk_X509_num(certs); ++c) {
            X509* candidate = sk_X509_value(certs, c);
            if (!candidate)
                Fail(nullptr, CryptException::kErrInternal, nullptr);
            if (matches(si, candidate) == 0)
                cert = candidate;
        }
        cms::ConstructAtEnd(*list,
                            [&](Info* slot) { make(slot, si, cert, static_cast<size_t>(i)); });
    }
    ERR_clear_error();
    return list.release();
}

// A decode's commit for one signer list: `current` holds the new entries,
// `previous` the ones hosts may hold pointers to. With as many entries in
// both, the new values are written over the previous entries, which become
// the current list again, so that their addresses stay valid, and
// `previous` takes the other storage for its owner to free. Otherwise, and
// when memory runs out part-way, the new entries stay where they are.
template <class Info>
void KeepEntryAddresses(tarnstd::TarnVector<Info>*& current,
                        tarnstd::TarnVector<Info>*& previous) noexcept
{
    if (!current || !previous || current->GetSize() != previous->GetSize())
        return;
    try {
        for (size_t i = 0; i < current->GetSize(); ++i)
            previous->GetAt(i) = current->GetAt(i);
    } catch (...) {
        // The decode has committed: its entries stay valid at their new
        // addresses, as when the number of signers changes.
        return;
    }
    std::swap(current, previous);
}

}  // namespace cades
}  // namespace VelcorLib
