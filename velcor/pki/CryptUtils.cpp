// CryptUtils: Base64 on the client libraries' shared rules, and the time.
#include <velcor/CryptException.h>
#include <velcor/CryptUtils.h>

#include <ctime>
#include <string>

#include "clientkit/base64_rules.h"
#include "crypt_codes.h"

namespace VelcorLib {

namespace {

// Beyond the shared strict check, a text must end on a whole group of four
// characters or on its padding: an unpadded last group ("YQ") is text cut
// short, not data.
bool EndsOnWholeGroup(const char* text)
{
    size_t characters = 0;
    for (const char* p = text; *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            ++characters;
    }
    return characters % 4 == 0;
}

}  // namespace

CryptUtils::CryptUtils() {}

CryptUtils::CryptUtils(const CryptUtils&) {}

CryptUtils& CryptUtils::operator=(const CryptUtils&)
{
    return *this;
}

CryptUtils::~CryptUtils() {}

uint64_t CryptUtils::Base64Encode(const unsigned char* data, uint64_t length,
                                  tarnstd::TarnString& out, cptLineBreakType lineBreak)
{
    if (!data)
        CryptException::Throw(CryptException::kErrBadParameter, u"in = NULL");
    if (length == 0)
        CryptException::Throw(CryptException::kErrBadParameter, u"len = 0");
    std::string encoded;
    if (length > SIZE_MAX ||
        !clientkit::EncodeBase64(data, static_cast<size_t>(length), lineBreak, encoded))
        CryptException::Throw(kErrBase64Encoding, nullptr);
    out.append(encoded.c_str(), encoded.size());
    return encoded.size();
}

uint64_t CryptUtils::Base64Encode(const tarnstd::TarnArray<unsigned char>& data,
                                  tarnstd::TarnString& out, cptLineBreakType lineBreak)
{
    return Base64Encode(data.GetData(), data.GetSize(), out, lineBreak);
}

uint64_t CryptUtils::Base64Decode(const char* text, tarnstd::TarnArray<unsigned char>& out)
{
    if (!text)
        CryptException::Throw(CryptException::kErrBadParameter, u"in = NULL");
    if (!*text)
        return 0;
    std::string bytes;
    if (!EndsOnWholeGroup(text) || !clientkit::DecodeBase64(text, bytes))
        CryptException::Throw(kErrBase64Decoding, nullptr);
    if (!bytes.empty())
        out.Append(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return bytes.size();
}

uint64_t CryptUtils::Base64Decode(const tarnstd::TarnString& text,
                                  tarnstd::TarnArray<unsigned char>& out)
{
    return Base64Decode(text.c_str(), out);
}

int64_t CryptUtils::GetCurrentTimeUTC()
{
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace VelcorLib
