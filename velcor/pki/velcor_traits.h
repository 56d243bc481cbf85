#pragma once
// What libvelcor's shared bodies (clientkit/*.ipp) need to know of the
// library: its types (the foundation's), its numbers by role, its detail
// prefixes and its print flags. Internal; never installed.
#include <brasko/TarnArray.h>
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <velcor/CryptException.h>

namespace VelcorLib {

struct CryptTraits
{
    using String = tarnstd::TarnString;
    using StringW = tarnstd::TarnStringW;
    using Bytes = tarnstd::TarnArray<unsigned char>;
    using Exception = CryptException;

    enum : int
    {
        kInternal = CryptException::kErrInternal,
        kBadParameter = CryptException::kErrBadParameter,
        kOutOfBounds = CryptException::kErrOutOfBounds,
        kOutOfMemory = CryptException::kErrOutOfMemory,
        kAlgorithm = CryptException::kErrAlgorithmNotSupported,
        kEncode = CryptException::kErrAsn1Encoding,
        kDecode = CryptException::kErrAsn1Decoding,
        kHash = CryptException::kErrHashGeneration,
    };

    static constexpr const char16_t* kHashPrefix = u"CryptHash - ";

    // The display form of names: XN_FLAG_DUMP_UNKNOWN_FIELDS |
    // XN_FLAG_SEP_COMMA_PLUS | ASN1_STRFLGS_ESC_QUOTE, the stored order
    // with "," and "+" separators; TARN_X509Name_Print adds its own escapes,
    // so a value holding "," shows quoted: O="Firma, a.s.".
    static constexpr unsigned long kNamePrintFlags = 0x1010008;

    [[noreturn]] static void Throw(int code, const char16_t* detail = nullptr)
    {
        CryptException::Throw(code, tarnstd::TarnStringW(detail));
    }
};

}  // namespace VelcorLib
