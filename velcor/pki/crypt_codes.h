#pragma once
// CryptException numbers the certificate, key and store classes throw that
// the exported class does not name. Internal; never installed.
#include <velcor/CryptException.h>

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

}  // namespace VelcorLib
