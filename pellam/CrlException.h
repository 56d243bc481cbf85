#pragma once

#include <brasko/TarnException.h>
#include <brasko/TarnStringW.h>
#include <pellam/pellam_export.h>

namespace PellamLib {

// The one exception of libpellam: every failure of every class, from a
// missing setting to a transport error or an unreadable CRL, is a thrown
// CrlException with a number of the table below and a message naming the
// case (often empty). Thrown by value, caught by reference; velcor and hosts
// catch it by type, as a tarnstd::TarnException too.
//
// Layout and slots are TarnException's (vtable pointer, number, message;
// destructor, GetErrorDescription, ToString, Clone, ReThrow); the class
// adds no field. GetClassNameW reads "class PellamLib::CrlException".
class PELLAM_API CrlException : public tarnstd::TarnException
{
public:
    enum : int
    {
        kErrUnspecified = 100,
        kErrInternal = 101,
        kErrBadParameter = 102,
        kErrOutOfBounds = 103,
        kErrOutOfMemory = 104,
        kErrCommunication = 105,
        kErrClientCertificateNotSet = 106,
        kErrNoResponse = 107,
        kErrNonceMismatch = 108,
        kErrAlgorithmNotSupported = 109,
        kErrAsn1Encoding = 110,
        kErrAsn1Decoding = 111,
        kErrPrivateKeyUnreadable = 112,
        kErrResponseSizeMismatch = 113,
        kErrUnexpectedResponse = 114,
        kErrInvalidResponseStatus = 115,
        kErrInvalidResponse = 116,
        kErrInvalidSignature = 117,
        kErrResponseVerification = 118,
        kErrInitialization = 119,
        kErrHttpServiceUnavailable = 120,
        kErrHttpUnauthorized = 121,
        kErrHttpUnexpectedStatus = 122,
        kErrTimeout = 123,
        kErrBase64Encoding = 124,
        kErrBase64Decoding = 125,
        kErrPkcs12Decoding = 126,
        kErrPasswordCharacters = 127,
        kErrIncorrectPassword = 128,
        kErrPkcs12Parsing = 129,
        kErrHashGeneration = 130,
        kErrCertificateNotTimeValid = 131,
        kErrCertificateSignature = 132,
        kErrUserAborted = 133,
        kErrCreateRequest = 134,
        kErrRequestNonce = 135,
        kErrIssuerNotFound = 136,
        kErrParseResponse = 137,
        kErrResponseNotTimeValid = 138,
        kErrXmlElementMissing = 139,
        kErrXmlAttributeMissing = 140,
        kErrXmlValueInvalid = 141,
        kErrXmlParse = 142,
        kErrCrlThisUpdate = 143,
        kErrNotImplemented = 150,
    };

    // A null message is stored as the empty text.
    CrlException(int errorNumber = kErrUnspecified, const char16_t* message = u"");
    CrlException(const CrlException& other);
    ~CrlException() override;
    CrlException& operator=(const CrlException& other);

    // The table text of the number; "Unspecified error" for any other.
    tarnstd::TarnStringW GetErrorDescription() const override;
    // A heap copy; the caller deletes it through TarnException.
    CrlException* Clone() const override;
    void ReThrow() const override;

    [[noreturn]] static void Throw(int errorNumber, const char16_t* message);
};

}  // namespace PellamLib
