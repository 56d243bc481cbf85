#pragma once
// What the CAdES sources share: the attribute OIDs, the codes and the one
// throw routine. Internal; never installed.
#include <velcor/CryptException.h>

#include <string>

#include <openssl/err.h>

#include "support/logger.h"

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

}  // namespace cades
}  // namespace VelcorLib
