#pragma once
// What libdostel's shared bodies (clientkit/*.ipp) need to know of the
// library: its string, array and exception types, the numbers it throws for
// each role, its detail prefixes and its table of descriptions. Internal;
// never installed.
#include <dostel/OcspException.h>
#include <dostel/StlString.h>
#include <dostel/StlStringW.h>

#include <cstddef>

#include <openssl/types.h>

#include "clientkit/revocation_texts.h"

namespace DostelLib {

template <class T>
class OcspArray;
template <class T>
class OcspVector;
class OcspCertificate;
class OcspKey;

struct OcspTraits
{
    using String = StlString;
    using StringW = StlStringW;
    using Bytes = OcspArray<unsigned char>;
    using Exception = OcspException;
    // The certificate body's containers and key family.
    using StringVector = OcspVector<StlString>;
    using Key = OcspKey;

    enum : int
    {
        kInternal = OcspException::kErrInternal,
        kBadParameter = OcspException::kErrBadParameter,
        kOutOfBounds = OcspException::kErrOutOfBounds,
        kOutOfMemory = OcspException::kErrOutOfMemory,
        kAlgorithm = OcspException::kErrAlgorithmNotSupported,
        kEncode = OcspException::kErrAsn1Encoding,
        kDecode = OcspException::kErrAsn1Decoding,
        kKeyUnreadable = OcspException::kErrPrivateKeyUnreadable,
        kBase64Encode = OcspException::kErrBase64Encoding,
        kBase64Decode = OcspException::kErrBase64Decoding,
        kPkcs12Decode = OcspException::kErrPkcs12Decoding,
        kPasswordCharacters = OcspException::kErrPasswordCharacters,
        kWrongPassword = OcspException::kErrIncorrectPassword,
        kPkcs12Parse = OcspException::kErrPkcs12Parsing,
        kHash = OcspException::kErrHashGeneration,
        kNotTimeValid = OcspException::kErrCertificateNotTimeValid,
        kBadSignature = OcspException::kErrCertificateSignature,
    };

    static constexpr const char16_t* kHashPrefix = u"OcspHash - ";
    static constexpr const char16_t* kKeyPrefix = u"OcspKey - ";

    // OcspException stores an absent detail as the empty text.
    static constexpr bool kNullDetailStaysNull = false;

    // A PKCS#12 file's key is wrapped before its certificate is parsed, so
    // a key of an unsupported type (112) is reported before any fault of
    // the certificate. pellam parses first.
    static constexpr bool kWrapKeyBeforeParse = true;

    [[noreturn]] static void Throw(int code, const char16_t* detail = nullptr)
    {
        OcspException::Throw(code, detail);
    }

    // The description of `code`; "Unspecified error" outside 101-139. The
    // texts of 101-138 are the CRL library's too.
    static const char16_t* ErrorText(int code)
    {
        if (code == OcspException::kErrNotImplemented)
            return u"Not yet implemented.";
        const char16_t* text = clientkit::RevocationErrorText(code);
        return text ? text : u"Unspecified error";
    }
};

// What the HTTP family's bodies (clientkit/HttpClient.ipp,
// HttpTransport.ipp, CurlHttpClient.ipp) need of libdostel.
struct OcspHttpTraits
{
    using StringW = StlStringW;
    using Bytes = OcspArray<unsigned char>;
    using Certificate = OcspCertificate;
    using CertificateVector = OcspVector<OcspCertificate>;

    enum : int
    {
        kInternal = OcspException::kErrInternal,
        kBadParameter = OcspException::kErrBadParameter,
        kOutOfMemory = OcspException::kErrOutOfMemory,
        kCommunication = OcspException::kErrCommunication,
        kClientCertificateNotFound = OcspException::kErrClientCertificateNotSet,
        kProxyNotSupported = OcspException::kErrNotImplemented,
        kPrivateKeyMissing = OcspException::kErrPrivateKeyUnreadable,
        kContentType = OcspException::kErrUnexpectedResponse,
        kServiceUnavailable = OcspException::kErrHttpServiceUnavailable,
        kUnauthorized = OcspException::kErrHttpUnauthorized,
        kUnexpectedStatus = OcspException::kErrHttpUnexpectedStatus,
        kTimeout = OcspException::kErrTimeout,
        kUserAborted = OcspException::kErrUserAborted,
    };

    // An OCSP reply is "200 OK" with the DER (RFC 6960 appendix A.1); a 204,
    // a 206 or any 3xx carries no response and fails (122).
    static bool IsAcceptedStatus(long status) { return status == 200; }
    static constexpr bool kFollowRedirects = false;
    static constexpr long kMaxRedirects = 0;
    // A response for one certificate is a few KiB even with a chain; a
    // megabyte leaves room and stops a server that streams without end.
    static constexpr size_t kMaxReplyBytes = 1024 * 1024;

    [[noreturn]] static void Throw(int code, const char16_t* detail = nullptr)
    {
        OcspException::Throw(code, detail);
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

}  // namespace DostelLib
