#pragma once
// CryptException numbers the certificate, key and store classes throw that
// the exported class does not name. Internal; never installed.
#include <velcor/CryptException.h>

#include "clientkit/key_import.h"

namespace VelcorLib {

enum : int
{
    kErrKeyUnreadable = 107,
    kErrBase64Encoding = 110,
    kErrBase64Decoding = 111,
    kErrPkcs12Decoding = 112,
    kErrPasswordCharacters = 131,
    kErrIncorrectPassword = 132,
    kErrPkcs12Parsing = 133,
};

// The number a failed PKCS#12 read is reported with; 0 for a read that
// succeeded.
inline int Pkcs12ReadCode(clientkit::Pkcs12Read read)
{
    switch (read) {
    case clientkit::Pkcs12Read::Ok:
        return 0;
    case clientkit::Pkcs12Read::Undecodable:
        return kErrPkcs12Decoding;
    case clientkit::Pkcs12Read::PasswordCharacters:
        return kErrPasswordCharacters;
    case clientkit::Pkcs12Read::WrongPassword:
        return kErrIncorrectPassword;
    case clientkit::Pkcs12Read::ParseFailed:
        break;
    }
    return kErrPkcs12Parsing;
}

}  // namespace VelcorLib
