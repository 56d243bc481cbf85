#include <mirvan/TspClient.h>

#include <mirvan/TspException.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <string>

#include <openssl/evp.h>

#include "mirvan/timestamp_request.h"
#include "mirvan/timestamp_response.h"
#include "mirvan/tsp_fail.h"
#include "support/logger.h"
#include "support/text.h"

namespace MirvanLib {

namespace {

// RFC 3161 §3.4 (time-stamp protocol via HTTP).
constexpr char16_t kQueryType[] = u"application/timestamp-query";
constexpr char16_t kReplyType[] = u"application/timestamp-reply";

std::u16string Wide(const char* text)
{
    return NarrowToWide(text ? text : "", "char");
}

std::u16string OrNone(const std::u16string& text)
{
    return text.empty() ? u"None" : text;
}

}  // namespace

TspClient::TspClient()
    : m_pLogger(nullptr), m_pClient(nullptr), m_eHashAlg(TspHash::tspHashNone), m_nUseNonce(1),
      m_pCACertificates(nullptr)
{
    // velcor reads and writes m_eHashAlg in place; these pin the layout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    static_assert(offsetof(TspClient, m_eHashAlg) == 56, "TspClient: m_eHashAlg at 56");
    static_assert(offsetof(TspClient, m_nUseNonce) == 60, "TspClient: use nonce at 60");
    static_assert(offsetof(TspClient, m_pCACertificates) == 64, "TspClient: CA at 64");
#pragma GCC diagnostic pop
    static_assert(sizeof(TspClient) == 72, "TspClient: 72 bytes");
    m_pLogger = new Logger(u"TspClient");
}

TspClient::TspClient(const TspClient& other)
    : m_pLogger(nullptr), m_pClient(other.m_pClient), m_wszTsaAddress(other.m_wszTsaAddress),
      m_szTsaPolicyId(other.m_szTsaPolicyId), m_eHashAlg(other.m_eHashAlg),
      m_nUseNonce(other.m_nUseNonce), m_pCACertificates(other.m_pCACertificates)
{
    m_pLogger = new Logger(u"TspClient");
}

TspClient& TspClient::operator=(const TspClient& other)
{
    if (this == &other)
        return *this;
    // The strings first: a failing copy leaves everything as it was.
    StlStringW address(other.m_wszTsaAddress);
    StlString policy(other.m_szTsaPolicyId);
    m_wszTsaAddress = address;
    m_szTsaPolicyId = policy;
    m_pClient = other.m_pClient;
    m_eHashAlg = other.m_eHashAlg;
    m_nUseNonce = other.m_nUseNonce;
    m_pCACertificates = other.m_pCACertificates;
    return *this;
}

TspClient::~TspClient()
{
    m_pLogger->Close();
    delete m_pLogger;
}

void TspClient::Reset()
{
    m_pClient = nullptr;
    m_wszTsaAddress.clear();
    m_szTsaPolicyId.clear();
    m_eHashAlg = TspHash::tspHashNone;
    m_nUseNonce = 1;
    m_pCACertificates = nullptr;
}

void TspClient::SetHttpClient(HttpClient* client)
{
    m_pClient = client;
}

const HttpClient* TspClient::GetHttpClient() const
{
    return m_pClient;
}

void TspClient::SetTsaAddress(const StlStringW& address)
{
    m_wszTsaAddress = address;
}

const StlStringW& TspClient::GetTsaAddress() const
{
    return m_wszTsaAddress;
}

void TspClient::SetTsaPolicyId(const StlString& policy)
{
    m_szTsaPolicyId = policy;
}

const StlString& TspClient::GetTsaPolicyId() const
{
    return m_szTsaPolicyId;
}

void TspClient::SetHashAlgorithm(TspHash::tspHashAlgorithm algorithm)
{
    m_eHashAlg = algorithm;
}

TspHash::tspHashAlgorithm TspClient::GetHashAlgorithm()
{
    return m_eHashAlg;
}

void TspClient::SetUseNonce(int useNonce)
{
    m_nUseNonce = useNonce;
}

int TspClient::GetUseNonce() const
{
    return m_nUseNonce;
}

void TspClient::SetCACertificates(TspVector<TspCertificate>* certificates)
{
    m_pCACertificates = certificates;
}

const TspVector<TspCertificate>* TspClient::GetCACertificates() const
{
    return m_pCACertificates;
}

TspTimeStamp TspClient::TimeStamp(const TspArray<unsigned char>& hash, int verify)
{
    // The pointer form takes 32 bits; a longer array is no digest anyway.
    if (hash.GetSize() > UINT_MAX)
        Fail(m_pLogger, u"TimeStamp: Hash longer than 4 GiB", TspException::kErrHashSize);
    return TimeStamp(hash.GetData(), static_cast<unsigned int>(hash.GetSize()), verify);
}

TspTimeStamp TspClient::TimeStamp(const unsigned char* hash, unsigned int length, int verify)
{
    if (m_pLogger->IsInfoEnabled())
        m_pLogger->InfoF(u"TimeStamp(verify:%ls)", verify ? u"TRUE" : u"FALSE");
    if (!hash)
        Fail(m_pLogger, u"TimeStamp: Hashed data not set", TspException::kErrBadParameter,
             u"pHashedData=NULL");
    if (!m_pClient)
        Fail(m_pLogger, u"TimeStamp: HTTP client not set", TspException::kErrBadParameter,
             u"m_pClient=NULL");
    if (m_wszTsaAddress.empty())
        Fail(m_pLogger, u"TimeStamp: TSA address not set", TspException::kErrBadParameter,
             u"m_wszTsaAddress is empty");
    if (m_eHashAlg == TspHash::tspHashNone)
        Fail(m_pLogger, u"TimeStamp: Hash algorithm not set", TspException::kErrBadParameter,
             u"m_eHashAlg is none");

    const EVP_MD* digest = TspHash::GetHashEVP(m_eHashAlg);  // 112 itself for SHA-2
    if (!digest)
        Fail(nullptr, nullptr, TspException::kErrAlgorithmNotSupported);
    if (EVP_MD_get_size(digest) < 0 || length != static_cast<unsigned int>(EVP_MD_get_size(digest)))
        Fail(nullptr, nullptr, TspException::kErrHashSize);

    TimeStampRequest request;
    request.SetMessageImprint(m_eHashAlg, hash, length);
    request.SetPolicy(m_szTsaPolicyId);
    request.SetCertReq(1);
    if (m_nUseNonce)
        request.GenerateNonce();
    if (m_pLogger->IsDebugEnabled()) {
        const TspBigNumber& nonce = request.GetNonce();
        std::u16string name = Wide(TspHash::GetHashAlgorithmName(m_eHashAlg).c_str());
        std::u16string nonceText =
            nonce.length > 0
                ? Wide(
                      BytesToHex(nonce.data, static_cast<size_t>(nonce.length), 1, nullptr).c_str())
                : u"";
        m_pLogger->DebugF(u"Encode timestamp request (HashAlg:%ls CertReq:%d UseNonce:%d "
                          u"Nonce:%ls PolicyId:%ls)",
                          OrNone(name).c_str(), 1, m_nUseNonce, OrNone(nonceText).c_str(),
                          OrNone(Wide(m_szTsaPolicyId.c_str())).c_str());
    }
    const TspArray<unsigned char> query = request.Encode();

    m_pClient->SetContentTypeQuery(StlStringW(kQueryType));
    m_pClient->SetContentTypeReply(StlStringW(kReplyType));
    const TspArray<unsigned char> reply = m_pClient->Post(m_wszTsaAddress, query);

    // A response of several kilobytes; on the heap so the stack stays small.
    auto response = std::make_unique<TimeStampResponse>();
    response->Decode(reply);
    const int status = response->GetStatus();
    if (status != 0 && status != 1) {
        if (m_pLogger->IsErrorEnabled())
            m_pLogger->ErrorF(u"ResponseStatus: invalid (%ls)",
                              Wide(response->GetStatusText().c_str()).c_str());
        Fail(nullptr, nullptr, TspException::kErrInvalidResponseStatus);
    }
    if (m_pLogger->IsInfoEnabled())
        m_pLogger->InfoF(u"ResponseStatus: %ls", status == 0 ? u"granted" : u"granted with mods");

    TimeStampToken& token = response->GetToken();
    if (!token.IsPresent())
        Fail(nullptr, nullptr, TspException::kErrNoToken);
    // A reply that does not answer this request is never a time stamp for
    // it, whatever the caller asked: a replayed or misrouted reply carries
    // another imprint or nonce.
    if (verify) {
        token.Verify(request);
        token.VerifySignature(m_pCACertificates);
    } else {
        token.VerifyAnswers(request);
    }
    // The token as decoded and checked becomes the result; nothing is
    // decoded again.
    TspTimeStamp result;
    AdoptDecodedToken(result, token);
    return result;
}

}  // namespace MirvanLib
