#include <mirvan/TspTimeStamp.h>

#include <mirvan/TspException.h>

#include <climits>
#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include "mirvan/timestamp_token.h"
#include "mirvan/tsp_fail.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"
#include "support/text.h"

namespace MirvanLib {

static_assert(sizeof(TspTimeStamp) == 24, "TspTimeStamp layout: vptr, logger, token");

namespace {

enum class Radix
{
    Decimal,
    Hex
};

StlString NumberText(const TspBigNumber& number, bool negative, Radix radix)
{
    if (number.length <= 0)
        return StlString("0");
    BignumPtr value(BN_bin2bn(number.data, number.length, nullptr));
    if (!value)
        return StlString("0");
    BN_set_negative(value.get(), negative ? 1 : 0);
    OpenSslMemPtr<char> text(radix == Radix::Decimal ? BN_bn2dec(value.get())
                                                     : BN_bn2hex(value.get()));
    return StlString(text ? text.get() : "0");
}

std::u16string Wide(const char* text)
{
    return NarrowToWide(text ? text : "", "char");
}

void LogDecoded(Logger* logger, TspTimeStamp& ts)
{
    if (!logger->IsDebugEnabled())
        return;
    logger->DebugF(u"Decoded token SN:%ls Nonce:%ls GenTime:%ls",
                   Wide(ts.GetSerialNumberStringDec().c_str()).c_str(),
                   Wide(ts.GetNonceStringDec().c_str()).c_str(),
                   Wide(ts.GetGeneralizedTime().c_str()).c_str());
    int64_t time = ts.GetTime();
    logger->DebugF(u"UTCTime from time_t:%ls",
                   FormatTime("%d.%m.%Y %H:%M:%S", &time, false).c_str());
}

}  // namespace

void AdoptDecodedToken(TspTimeStamp& result, TimeStampToken& token)
{
    if (result.m_pLogger->IsDebugEnabled())
        result.m_pLogger->DebugF(u"Decode(token size:%d)",
                                 static_cast<int>(token.Encode(0).GetSize()));
    result.m_pToken->TakeFrom(token);
    LogDecoded(result.m_pLogger, result);
}

// The token is held until the logger exists, so neither leaks when the
// other cannot be made.
TspTimeStamp::TspTimeStamp() : m_pLogger(nullptr), m_pToken(nullptr)
{
    std::unique_ptr<TimeStampToken> token(new TimeStampToken());
    m_pLogger = new Logger(u"TspTimeStamp");
    m_pToken = token.release();
}

TspTimeStamp::TspTimeStamp(const TspTimeStamp& other) : m_pLogger(nullptr), m_pToken(nullptr)
{
    std::unique_ptr<TimeStampToken> token(other.m_pToken->Clone());
    m_pLogger = new Logger(u"TspTimeStamp");
    m_pToken = token.release();
}

TspTimeStamp& TspTimeStamp::operator=(const TspTimeStamp& other)
{
    if (this == &other)
        return *this;
    TimeStampToken* copy = other.m_pToken->Clone();  // may throw; nothing changed yet
    delete m_pToken;
    m_pToken = copy;
    return *this;
}

TspTimeStamp::~TspTimeStamp()
{
    m_pLogger->Close();
    delete m_pLogger;
    delete m_pToken;
}

void TspTimeStamp::Reset()
{
    m_pToken->Reset();
}

void TspTimeStamp::Decode(const unsigned char* der, unsigned int length)
{
    if (m_pLogger->IsDebugEnabled())
        m_pLogger->DebugF(u"Decode(token size:%d)", static_cast<int>(length));
    if (!der)
        Fail(m_pLogger, u"Decode: Bad parameter - token is null", TspException::kErrNoToken);
    m_pToken->Decode(der, length);
    LogDecoded(m_pLogger, *this);
}

void TspTimeStamp::Decode(const TspArray<unsigned char>& der)
{
    // An array beyond the 32-bit length of the pointer form is no token.
    if (der.GetSize() > UINT_MAX)
        Fail(m_pLogger, u"Decode: token larger than 4 GiB", TspException::kErrTokenNotRecognized);
    Decode(der.GetData(), static_cast<unsigned int>(der.GetSize()));
}

TspArray<unsigned char> TspTimeStamp::Encode(int bNoAttributeCert) const
{
    if (m_pLogger->IsDebugEnabled())
        m_pLogger->DebugF(u"Export(bNoAttributeCert=%ls)", bNoAttributeCert ? u"TRUE" : u"FALSE");
    return m_pToken->Encode(bNoAttributeCert);
}

void TspTimeStamp::VerifySignature(TspVector<TspCertificate>* caCertificates)
{
    if (m_pLogger->IsDebugEnabled())
        m_pLogger->Debug(u"VerifySignature");
    m_pToken->VerifySignature(caCertificates);
}

long TspTimeStamp::GetVersion() const
{
    return m_pToken->GetVersion();
}

const TspBigNumber& TspTimeStamp::GetSerialNumber() const
{
    return m_pToken->GetSerialNumber();
}

const TspBigNumber& TspTimeStamp::GetNonce() const
{
    return m_pToken->GetNonce();
}

StlString TspTimeStamp::GetSerialNumberStringDec()
{
    return NumberText(m_pToken->GetSerialNumber(), m_pToken->IsSerialNumberNegative(),
                      Radix::Decimal);
}

StlString TspTimeStamp::GetSerialNumberStringHex()
{
    return NumberText(m_pToken->GetSerialNumber(), m_pToken->IsSerialNumberNegative(), Radix::Hex);
}

StlString TspTimeStamp::GetNonceStringDec()
{
    return NumberText(m_pToken->GetNonce(), m_pToken->IsNonceNegative(), Radix::Decimal);
}

StlString TspTimeStamp::GetNonceStringHex()
{
    return NumberText(m_pToken->GetNonce(), m_pToken->IsNonceNegative(), Radix::Hex);
}

const StlString& TspTimeStamp::GetPolicyId() const
{
    return m_pToken->GetPolicyId();
}

int64_t TspTimeStamp::GetTime() const
{
    return m_pToken->GetTime();
}

const StlString& TspTimeStamp::GetGeneralizedTime() const
{
    return m_pToken->GetGeneralizedTime();
}

const TspMessageImprint& TspTimeStamp::GetMessageImprint() const
{
    return m_pToken->GetMessageImprint();
}

const TspCertificate* TspTimeStamp::GetTsaCertificate() const
{
    return m_pToken->HasTsaCertificate() ? &m_pToken->GetTsaCertificate() : nullptr;
}

}  // namespace MirvanLib
