#pragma once

#include <dostel/StlStringW.h>
#include <dostel/dostel_export.h>

namespace DostelLib {

// The one exception of libdostel: every failure of every class is a thrown
// OcspException with a number of the table below and an optional detail.
// Thrown by value, caught by reference. No base class: it is not a
// tarnstd::TarnException. Its typeinfo is exported, so other libraries and
// hosts can catch it.
//
// Layout shared with velcor, which reads the fields in place and derives a
// class of its own from this one: the vtable pointer (the destructor is the
// only virtual operation), the number (32-bit), the detail (a StlStringW;
// the empty text when the thrower passed none) and the owned description
// (new[], never null in objects made here; readers still test for null, as
// a derived class may fill the fields itself).
class DOSTEL_API OcspException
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
        kErrAddNonce = 135,
        kErrIssuerNotFound = 136,
        kErrParseResponse = 137,
        kErrResponseNotTimeValid = 138,
        kErrNotImplemented = 139,
    };

    // A null detail gives the empty text; the description is the table
    // text of the number ("Unspecified error" outside 101-139).
    OcspException(int code = kErrUnspecified, const char16_t* detail = nullptr);
    OcspException(const OcspException& other);
    // Copies first, then releases its own description: self-assignment is
    // safe.
    OcspException& operator=(const OcspException& other);
    virtual ~OcspException();

    [[noreturn]] static void Throw(int code, const char16_t* detail);

    int GetErrorNumber() const;
    // The empty text when the thrower passed no detail.
    const char16_t* GetErrorMessage() const;
    const char16_t* GetErrorDescription() const;

protected:
    // A new[] copy of the table text of `code`; the caller delete[]s it.
    char16_t* GetInternalErrorDescription(int code) const;

    int m_nErrorNumber;
    StlStringW m_wszErrorMessage;
    char16_t* m_wszErrorDescription;  // owned (new[])
};

}  // namespace DostelLib
