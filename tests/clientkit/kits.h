#pragma once
// The libraries whose classes come from the shared bodies in clientkit/,
// as seen from outside: their exported types and the error numbers and
// texts they document. Typed tests run the same tables over every kit that has
// the class, so the instances cannot drift apart; a kit states its numbers
// independently of the library's traits, so wrong traits fail too.
//
// pellam's classes are the foundation's strings and arrays and a
// CrlException, which is a tarnstd::TarnException: DetailOf reads the
// detail of either kind of exception.
#include <dostel/OcspArray.h>
#include <dostel/OcspCertificate.h>
#include <dostel/OcspException.h>
#include <dostel/OcspHash.h>
#include <dostel/OcspKey.h>
#include <dostel/OcspUtils.h>
#include <dostel/OcspVector.h>
#include <dostel/StlString.h>
#include <dostel/StlStringW.h>
#include <mirvan/StlString.h>
#include <mirvan/StlStringW.h>
#include <mirvan/TspArray.h>
#include <mirvan/TspException.h>
#include <mirvan/TspHash.h>
#include <mirvan/TspKey.h>
#include <mirvan/TspName.h>
#include <mirvan/TspUtils.h>
#include <mirvan/TspVector.h>

#include <brasko/TarnArray.h>
#include <brasko/TarnException.h>
#include <brasko/TarnString.h>
#include <brasko/TarnStringW.h>
#include <pellam/CrlException.h>
#include <pellam/CrlKey.h>
#include <pellam/X509CrlCertificate.h>
#include <pellam/X509CrlName.h>

#include <ostream>
#include <string>
#include <type_traits>

#include "common/printers.h"
#include "common/tools.h"

namespace kit {

struct Mirvan
{
    static constexpr const char* kName = "mirvan";

    using String = MirvanLib::StlString;
    using StringW = MirvanLib::StlStringW;
    using Exception = MirvanLib::TspException;
    using Bytes = MirvanLib::TspArray<unsigned char>;
    template <class T>
    using Vector = MirvanLib::TspVector<T>;
    template <class T>
    using Iterator = MirvanLib::TspIterator<T>;
    using Hash = MirvanLib::TspHash;
    using HashAlgorithm = MirvanLib::TspHash::tspHashAlgorithm;
    using Utils = MirvanLib::TspUtils;
    using Name = MirvanLib::TspName;
    using Key = MirvanLib::TspKey;
    using KeyRSA = MirvanLib::TspKeyRSA;
    using KeyEC = MirvanLib::TspKeyEC;
    using LineBreak = MirvanLib::TspUtils::tspLineBreakType;

    enum : int
    {
        kBadParameter = 102,
        kOutOfBounds = 103,
        kOutOfMemory = 104,
        kAlgorithm = 112,
        kDecode = 114,
        kKeyUnreadable = 115,
        kPkcs12Decode = 130,
        kPasswordCharacters = 131,
        kWrongPassword = 132,
        kPkcs12Parse = 133,
        kBase64Encode = 128,
        kBase64Decode = 129,
        kHash = 134,
        kLastNumber = 138,
    };
    // TspException keeps a null detail null.
    static constexpr bool kNullDetailIsNull = true;
    static constexpr const char16_t* kText101 = u"An internal error.";
    static constexpr const char16_t* kText122 = u"Signature verification error.";
    static constexpr const char16_t* kTextLast = u"The hash size is not correct.";
    static constexpr const char* kHashPrefix = "TspHash - ";
    static constexpr const char* kKeyPrefix = "TspKey - ";
};

struct Dostel
{
    static constexpr const char* kName = "dostel";

    using String = DostelLib::StlString;
    using StringW = DostelLib::StlStringW;
    using Exception = DostelLib::OcspException;
    using Bytes = DostelLib::OcspArray<unsigned char>;
    template <class T>
    using Vector = DostelLib::OcspVector<T>;
    template <class T>
    using Iterator = DostelLib::OcspIterator<T>;
    using Hash = DostelLib::OcspHash;
    using HashAlgorithm = DostelLib::OcspHash::ocspHashAlgorithm;
    using Utils = DostelLib::OcspUtils;
    using Key = DostelLib::OcspKey;
    using KeyRSA = DostelLib::OcspKeyRSA;
    using KeyEC = DostelLib::OcspKeyEC;
    using LineBreak = DostelLib::OcspUtils::tspLineBreakType;
    // The reduced certificate class dostel shares with pellam
    // (clientkit/Certificate.ipp).
    using Certificate = DostelLib::OcspCertificate;
    using VerifyOption = DostelLib::OcspCertificate::ocspVerifyOption;

    enum : int
    {
        kBadParameter = 102,
        kOutOfBounds = 103,
        kOutOfMemory = 104,
        kAlgorithm = 109,
        kEncode = 110,
        kDecode = 111,
        kKeyUnreadable = 112,
        kPkcs12Decode = 126,
        kPasswordCharacters = 127,
        kWrongPassword = 128,
        kPkcs12Parse = 129,
        kBase64Encode = 124,
        kBase64Decode = 125,
        kHash = 130,
        kNotTimeValid = 131,
        kBadSignature = 132,
        kLastNumber = 139,
    };
    // OcspException stores an absent detail as the empty text.
    static constexpr bool kNullDetailIsNull = false;
    static constexpr const char16_t* kText101 = u"An internal error.";
    static constexpr const char16_t* kText122 = u"HTTP(s) unexpected status code.";
    static constexpr const char16_t* kTextLast = u"Not yet implemented.";
    static constexpr const char* kHashPrefix = "OcspHash - ";
    static constexpr const char* kKeyPrefix = "OcspKey - ";
};

struct Pellam
{
    static constexpr const char* kName = "pellam";

    using String = tarnstd::TarnString;
    using StringW = tarnstd::TarnStringW;
    using Exception = PellamLib::CrlException;
    using Bytes = tarnstd::TarnArray<unsigned char>;
    using Key = PellamLib::CrlKey;
    using KeyRSA = PellamLib::CrlKeyRSA;
    using KeyEC = PellamLib::CrlKeyEC;
    using Name = PellamLib::X509CrlName;
    using Certificate = PellamLib::X509CrlCertificate;
    using VerifyOption = PellamLib::X509CrlCertificate::crlVerifyOption;

    enum : int
    {
        kBadParameter = 102,
        kOutOfBounds = 103,
        kOutOfMemory = 104,
        kAlgorithm = 109,
        kEncode = 110,
        kDecode = 111,
        kKeyUnreadable = 112,
        kBase64Encode = 124,
        kBase64Decode = 125,
        kPkcs12Decode = 126,
        kPasswordCharacters = 127,
        kWrongPassword = 128,
        kPkcs12Parse = 129,
        kNotTimeValid = 131,
        kBadSignature = 132,
    };
    static constexpr const char* kKeyPrefix = "CrlKey - ";
};

// The detail an exception carries, as UTF-8; `absent` where the thrower
// passed none and the class keeps it null. A tarnstd::TarnException
// (CrlException) never keeps it null.
template <class E>
std::string DetailOf(const E& e, const char* absent)
{
    if constexpr (std::is_base_of_v<tarnstd::TarnException, E>)
        return tarntest::ToUtf8(e.GetErrorMessage().c_str());
    else
        return e.GetErrorMessage() ? tarntest::ToUtf8(e.GetErrorMessage()) : absent;
}

// GoogleTest names the typed instances after the kit.
struct Names
{
    template <class K>
    static std::string GetName(int)
    {
        return K::kName;
    }
};

using tarntest::ReadFile;
using tarntest::RunTool;
using tarntest::WriteTempFile;

// The folder of the edge certificates made by make-edge-certs.sh (CTest
// fixture client_edge), with a trailing "/".
std::string EdgeDir();
// Loads OpenSSL's "default" and "legacy" providers, as the libraries'
// start-up does, so PKCS#12 files in RC2-40 open.
void LoadProviders();

}  // namespace kit

namespace MirvanLib {
// Found by argument-dependent lookup: texts instead of object bytes.
void PrintTo(const StlString& s, std::ostream* os);
void PrintTo(const StlStringW& s, std::ostream* os);
}  // namespace MirvanLib

namespace DostelLib {
void PrintTo(const StlString& s, std::ostream* os);
void PrintTo(const StlStringW& s, std::ostream* os);
}  // namespace DostelLib
