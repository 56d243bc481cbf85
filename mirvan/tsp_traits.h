#pragma once
// What libmirvan's shared bodies (clientkit/*.ipp) need to know of the
// library: its string, array and exception types, the numbers it throws for
// each role, its detail prefixes and its table of descriptions. Internal;
// never installed.
#include <mirvan/StlString.h>
#include <mirvan/StlStringW.h>
#include <mirvan/TspException.h>

#include <cstddef>

#include <openssl/types.h>

namespace MirvanLib {

template <class T>
class TspArray;
template <class T>
class TspVector;
class TspCertificate;

struct TspTraits
{
    using String = StlString;
    using StringW = StlStringW;
    using Bytes = TspArray<unsigned char>;
    using Exception = TspException;

    // Numbers by role. dostel and pellam give other numbers for most roles.
    enum : int
    {
        kBadParameter = TspException::kErrBadParameter,
        kOutOfBounds = TspException::kErrOutOfBounds,
        kOutOfMemory = TspException::kErrOutOfMemory,
        kAlgorithm = TspException::kErrAlgorithmNotSupported,
        kEncode = TspException::kErrAsn1Encoding,
        kDecode = TspException::kErrAsn1Decoding,
        kKeyUnreadable = TspException::kErrPrivateKeyUnreadable,
        kBase64Encode = TspException::kErrBase64Encoding,
        kBase64Decode = TspException::kErrBase64Decoding,
        kPkcs12Decode = TspException::kErrPkcs12Decoding,
        kPasswordCharacters = TspException::kErrPasswordCharacters,
        kWrongPassword = TspException::kErrIncorrectPassword,
        kPkcs12Parse = TspException::kErrPkcs12Parsing,
        kHash = TspException::kErrHashGeneration,
        kNotTimeValid = TspException::kErrCertificateNotTimeValid,
        kBadSignature = TspException::kErrCertificateSignature,
    };

    // Details begin with the class's name where the class names itself.
    static constexpr const char16_t* kHashPrefix = u"TspHash - ";
    static constexpr const char16_t* kKeyPrefix = u"TspKey - ";

    // The flags TspName's display text is printed with (TARN_X509Name_Print):
    // 0, the stored order with "," and "+" separators.
    static constexpr unsigned long kNamePrintFlags = 0;

    // TspException keeps a null detail null (OcspException stores "").
    static constexpr bool kNullDetailStaysNull = true;

    [[noreturn]] static void Throw(int code, const char16_t* detail = nullptr)
    {
        TspException::Throw(code, detail);
    }

    // The description of `code`; "Unspecified error" outside 101-138.
    static const char16_t* ErrorText(int code)
    {
        static const char16_t* const kTexts[] = {
            u"An internal error.",                                    // 101
            u"Bad parameter value.",                                  // 102
            u"Out of bounds.",                                        // 103
            u"Out of memory.",                                        // 104
            u"Error while communicating with the server.",            // 105
            u"The server authentication certificate is not set.",     // 106
            u"No token was present.",                                 // 107
            u"Hash is not correct.",                                  // 108
            u"Nonce is not correct.",                                 // 109
            u"Policy is not correct.",                                // 110
            u"Time is not within five minutes of the system clock.",  // 111
            u"Algorithm not supported.",                              // 112
            u"ASN.1 encoding error.",                                 // 113
            u"ASN.1 decoding error.",                                 // 114
            u"Unable to read private key.",                           // 115
            u"Response size mismatch.",                               // 116
            u"Unexpected response from server.",                      // 117
            u"Invalid response status.",                              // 118
            u"The content of the encodedToken buffer is not recognized as a valid "
            u"encoded timestamp token.",                             // 119
            u"No TSA certificate present.",                          // 120
            u"Invalid signature.",                                   // 121
            u"Signature verification error.",                        // 122
            u"Initialization error.",                                // 123
            u"HTTP(s) Service Unavailable - http status code 503.",  // 124
            u"HTTP(s) Unauthorized - http status code 401.",         // 125
            u"HTTP(s) unexpected status code.",                      // 126
            u"Communication timeout expired.",                       // 127
            u"Base64 encoding error.",                               // 128
            u"Base64 decoding error.",                               // 129
            u"PKCS12 decoding error.",                               // 130
            u"Password contains invalid characters",                 // 131
            u"Incorrect password.",                                  // 132
            u"PKCS12 parsing error.",                                // 133
            u"Hash generation error.",                               // 134
            u"Certificate or one of the certificates in the certificate chain is not time "
            u"valid.",  // 135
            u"Certificate or one of the certificates in the certificate chain does not "
            u"have a valid signature.",        // 136
            u"User action aborted.",           // 137
            u"The hash size is not correct.",  // 138
        };
        constexpr int kFirst = 101;
        constexpr int kCount = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
        static_assert(kCount == 38, "TspException numbers 101-138");
        if (code < kFirst || code >= kFirst + kCount)
            return u"Unspecified error";
        return kTexts[code - kFirst];
    }
};

// What the HTTP family's bodies (clientkit/HttpClient.ipp,
// HttpTransport.ipp, CurlHttpClient.ipp) need of libmirvan. dostel and
// pellam give other numbers, accept only 200, and pellam follows redirects.
struct TspHttpTraits
{
    using StringW = StlStringW;
    using Bytes = TspArray<unsigned char>;
    using Certificate = TspCertificate;
    using CertificateVector = TspVector<TspCertificate>;

    enum : int
    {
        kInternal = TspException::kErrInternal,
        kBadParameter = TspException::kErrBadParameter,
        kOutOfMemory = TspException::kErrOutOfMemory,
        kCommunication = TspException::kErrCommunication,
        kClientCertificateNotFound = TspException::kErrClientCertificateNotSet,
        kProxyNotSupported = TspException::kErrAlgorithmNotSupported,
        kPrivateKeyMissing = TspException::kErrPrivateKeyUnreadable,
        kContentType = TspException::kErrUnexpectedResponse,
        kServiceUnavailable = TspException::kErrHttpServiceUnavailable,
        kUnauthorized = TspException::kErrHttpUnauthorized,
        kUnexpectedStatus = TspException::kErrHttpUnexpectedStatus,
        kTimeout = TspException::kErrTimeout,
        kUserAborted = TspException::kErrUserAborted,
    };

    // Any 2xx is a reply (RFC 9110 section 15.3); dostel and pellam take
    // 200 only.
    static bool IsAcceptedStatus(long status) { return status >= 200 && status <= 299; }
    // A 3xx is refused (126), never followed.
    static constexpr bool kFollowRedirects = false;
    static constexpr long kMaxRedirects = 0;
    // A time-stamp reply is a few KiB; a megabyte leaves room for a TSA
    // that includes long chains, and stops a server that streams without
    // end.
    static constexpr size_t kMaxReplyBytes = 1024 * 1024;

    [[noreturn]] static void Throw(int code, const char16_t* detail = nullptr)
    {
        TspException::Throw(code, detail);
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

}  // namespace MirvanLib
