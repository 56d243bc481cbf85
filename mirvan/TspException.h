#pragma once

#include <mirvan/StlStringW.h>
#include <mirvan/mirvan_export.h>

namespace MirvanLib {

// The one exception of libmirvan: every failure of every class is a thrown
// TspException with a number of the table below and an optional detail.
// Thrown by value, caught by reference. No base class: it is not a
// tarnstd::TarnException.
//
// Layout shared with velcor, which reads the fields in place: the vtable
// pointer (the destructor is the only virtual operation), the number
// (32-bit), the detail (a StlStringW whose text stays null when the thrower
// passed none) and the owned description (new[], never null in objects
// made here; readers still test for null, as a derived class may set it).
class MIRVAN_API TspException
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
        kErrNoToken = 107,
        kErrHashMismatch = 108,
        kErrNonceMismatch = 109,
        kErrPolicyMismatch = 110,
        kErrTimeOutOfTolerance = 111,
        kErrAlgorithmNotSupported = 112,
        kErrAsn1Encoding = 113,
        kErrAsn1Decoding = 114,
        kErrPrivateKeyUnreadable = 115,
        kErrResponseSizeMismatch = 116,
        kErrUnexpectedResponse = 117,
        kErrInvalidResponseStatus = 118,
        kErrTokenNotRecognized = 119,
        kErrNoTsaCertificate = 120,
        kErrInvalidSignature = 121,
        kErrSignatureVerification = 122,
        kErrInitialization = 123,
        kErrHttpServiceUnavailable = 124,
        kErrHttpUnauthorized = 125,
        kErrHttpUnexpectedStatus = 126,
        kErrTimeout = 127,
        kErrBase64Encoding = 128,
        kErrBase64Decoding = 129,
        kErrPkcs12Decoding = 130,
        kErrPasswordCharacters = 131,
        kErrIncorrectPassword = 132,
        kErrPkcs12Parsing = 133,
        kErrHashGeneration = 134,
        kErrCertificateNotTimeValid = 135,
        kErrCertificateSignature = 136,
        kErrUserAborted = 137,
        kErrHashSize = 138,
    };

    // A null detail stays null; the description is the table text of the
    // number ("Unspecified error" outside 101-138).
    TspException(int code = kErrUnspecified, const char16_t* detail = nullptr);
    TspException(const TspException& other);
    // Copies first, then releases its own description: self-assignment is
    // safe.
    TspException& operator=(const TspException& other);
    virtual ~TspException();

    [[noreturn]] static void Throw(int code, const char16_t* detail);

    int GetErrorNumber() const;
    // Null when the thrower passed no detail.
    const char16_t* GetErrorMessage() const;
    const char16_t* GetErrorDescription() const;

protected:
    // A new[] copy of the table text of `code`; the caller delete[]s it.
    char16_t* GetInternalErrorDescription(int code) const;

    int m_nErrorNumber;
    StlStringW m_wszErrorMessage;
    char16_t* m_wszErrorDescription;  // owned (new[])
};

}  // namespace MirvanLib
