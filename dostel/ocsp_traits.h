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

    // The description of `code`; "Unspecified error" outside 101-139.
    static const char16_t* ErrorText(int code)
    {
        static const char16_t* const kTexts[] = {
            u"An internal error.",                                   // 101
            u"Bad parameter value.",                                 // 102
            u"Out of bounds.",                                       // 103
            u"Out of memory.",                                       // 104
            u"Error while communicating with the server.",           // 105
            u"The server authentication certificate is not set.",    // 106
            u"No response was present.",                             // 107
            u"Nonce is not correct.",                                // 108
            u"Algorithm not supported.",                             // 109
            u"ASN.1 encoding error.",                                // 110
            u"ASN.1 decoding error.",                                // 111
            u"Unable to read private key.",                          // 112
            u"Response size mismatch.",                              // 113
            u"Unexpected response from server.",                     // 114
            u"Invalid response status.",                             // 115
            u"Invalid response.",                                    // 116
            u"Invalid signature.",                                   // 117
            u"Response verification error.",                         // 118
            u"Initialization error.",                                // 119
            u"HTTP(s) Service Unavailable - http status code 503.",  // 120
            u"HTTP(s) Unauthorized - http status code 401.",         // 121
            u"HTTP(s) unexpected status code.",                      // 122
            u"Communication timeout expired.",                       // 123
            u"Base64 encoding error.",                               // 124
            u"Base64 decoding error.",                               // 125
            u"PKCS12 decoding error.",                               // 126
            u"Password contains invalid characters",                 // 127
            u"Incorrect password.",                                  // 128
            u"PKCS12 parsing error.",                                // 129
            u"Hash generation error.",                               // 130
            u"Certificate or one of the certificates in the certificate chain is not time "
            u"valid.",  // 131
            u"Certificate or one of the certificates in the certificate chain does not "
            u"have a valid signature.",            // 132
            u"User action aborted.",               // 133
            u"Failed to create request.",          // 134
            u"Error while adding request nonce.",  // 135
            u"Issuer certificate not found.",      // 136
            u"Unable to parse response.",          // 137
            u"Response is not time valid.",        // 138
            u"Not yet implemented.",               // 139
        };
        constexpr int kFirst = 101;
        constexpr int kCount = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
        static_assert(kCount == 39, "OcspException numbers 101-139");
        if (code < kFirst || code >= kFirst + kCount)
            return u"Unspecified error";
        return kTexts[code - kFirst];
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
