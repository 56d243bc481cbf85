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

}  // namespace PellamLib
