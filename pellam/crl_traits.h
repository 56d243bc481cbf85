#pragma once
// What libpellam's shared bodies (clientkit/*.ipp) need to know of the
// library: its string, array and exception types (the foundation's), the
// numbers it throws for each role and its detail prefixes. Internal; never
// installed.
#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <brasko/TarnVector.h>
#include <pellam/CrlException.h>

#include <cstddef>

#include <openssl/types.h>

namespace PellamLib {

class CrlKey;
class X509CrlName;
class X509CrlCertificate;

struct CrlTraits
{
    using String = tarnstd::TarnString;
    using StringW = tarnstd::TarnStringW;
    using Bytes = tarnstd::TarnArray<unsigned char>;
    using Exception = CrlException;
    // The certificate body's containers and key family.
    using StringVector = tarnstd::TarnVector<tarnstd::TarnString>;
    using Key = CrlKey;
    // The CRL body's issuer name.
    using Name = X509CrlName;

    // Numbers by role: the OCSP library's, which pellam shares.
    enum : int
    {
        kInternal = CrlException::kErrInternal,
        kBadParameter = CrlException::kErrBadParameter,
        kOutOfBounds = CrlException::kErrOutOfBounds,
        kOutOfMemory = CrlException::kErrOutOfMemory,
        kAlgorithm = CrlException::kErrAlgorithmNotSupported,
        kEncode = CrlException::kErrAsn1Encoding,
        kDecode = CrlException::kErrAsn1Decoding,
        kKeyUnreadable = CrlException::kErrPrivateKeyUnreadable,
        kBase64Encode = CrlException::kErrBase64Encoding,
        kBase64Decode = CrlException::kErrBase64Decoding,
        kPkcs12Decode = CrlException::kErrPkcs12Decoding,
        kPasswordCharacters = CrlException::kErrPasswordCharacters,
        kWrongPassword = CrlException::kErrIncorrectPassword,
        kPkcs12Parse = CrlException::kErrPkcs12Parsing,
        kHash = CrlException::kErrHashGeneration,
        kNotTimeValid = CrlException::kErrCertificateNotTimeValid,
        kBadSignature = CrlException::kErrCertificateSignature,
    };

    // The key family names itself in its details; pellam has no hash class.
    static constexpr const char16_t* kKeyPrefix = u"CrlKey - ";

    // CrlException stores an absent detail as the empty text.
    static constexpr bool kNullDetailStaysNull = false;

    // A PKCS#12 file's certificate is parsed before its key is wrapped, so
    // a fault of the certificate is reported before a key of an
    // unsupported type (112). dostel wraps first.
    static constexpr bool kWrapKeyBeforeParse = false;

    // The flags the CRL's issuer is printed with (TARN_X509Name_Print): 0,
    // the stored order with "," and "+" separators.
    static constexpr unsigned long kNamePrintFlags = 0;

    [[noreturn]] static void Throw(int code, const char16_t* detail = nullptr)
    {
        CrlException::Throw(code, detail);
    }
};

// What the HTTP family's bodies (clientkit/HttpClient.ipp,
// HttpTransport.ipp, CurlHttpClient.ipp, TarnHttpClient.ipp) need of
// libpellam: the OCSP library's numbers but 150 for a proxy on the libcurl
// transport, 200 only, and redirects followed within bounds.
struct CrlHttpTraits
{
    using StringW = tarnstd::TarnStringW;
    using Bytes = tarnstd::TarnArray<unsigned char>;
    using Certificate = X509CrlCertificate;
    using CertificateVector = tarnstd::TarnVector<X509CrlCertificate>;

    enum : int
    {
        kInternal = CrlException::kErrInternal,
        kBadParameter = CrlException::kErrBadParameter,
        kOutOfMemory = CrlException::kErrOutOfMemory,
        kCommunication = CrlException::kErrCommunication,
        kClientCertificateNotFound = CrlException::kErrClientCertificateNotSet,
        kProxyNotSupported = CrlException::kErrNotImplemented,
        kPrivateKeyMissing = CrlException::kErrPrivateKeyUnreadable,
        kContentType = CrlException::kErrUnexpectedResponse,
        kServiceUnavailable = CrlException::kErrHttpServiceUnavailable,
        kUnauthorized = CrlException::kErrHttpUnauthorized,
        kUnexpectedStatus = CrlException::kErrHttpUnexpectedStatus,
        kTimeout = CrlException::kErrTimeout,
        kUserAborted = CrlException::kErrUserAborted,
    };

    // The XML answer and the CRL come with "200 OK"; a 204 or 206 carries
    // neither and fails (122).
    static bool IsAcceptedStatus(long status) { return status == 200; }
    // Download services move CRLs: the libcurl transport follows
    // redirects, on http and https only, never from https to http, and at
    // most five (libcurl 7.88 has no limit of its own; 8.3 made it 30).
    static constexpr bool kFollowRedirects = true;
    static constexpr long kMaxRedirects = 5;
    // The largest CRLs in use (national CAs, years of revocations) reach
    // tens of MiB; 64 MiB lets them through and stops a server that
    // streams without end.
    static constexpr size_t kMaxReplyBytes = 64 * 1024 * 1024;

    [[noreturn]] static void Throw(int code, const char16_t* detail = nullptr)
    {
        CrlException::Throw(code, detail);
    }

    // The certificate and its private key, or null.
    template <class C>
    static X509* CertificateX509(const C& certificate)
    {
        return certificate.GetX509();
    }
    template <class C>
    static EVP_PKEY* CertificateKey(const C& certificate)
    {
        auto* key = certificate.GetPrivateKey();
        return key ? key->GetKeyEVP() : nullptr;
    }
};

}  // namespace PellamLib
