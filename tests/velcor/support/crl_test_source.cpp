#include "crl_test_source.h"

#include <velcor/CryptException.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tarntest {

using VelcorLib::X509Certificate;
using VelcorLib::X509Crl;

CountingCrlSource::CountingCrlSource()
    : m_thrower([] {
          VelcorLib::CryptException::Throw(VelcorLib::CryptException::kErrInternal,
                                           u"CountingCrlSource");
      })
{}

void CountingCrlSource::AddCrlFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        throw std::runtime_error("cannot read " + path);
    if (bytes.empty())
        throw std::runtime_error("empty CRL file " + path);
    static const std::string kPem = "-----BEGIN";
    if (bytes.size() > kPem.size() && std::equal(kPem.begin(), kPem.end(), bytes.begin())) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), BIO_free);
        std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(
            PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr), X509_CRL_free);
        if (!crl)
            throw std::runtime_error("not a PEM CRL: " + path);
        AddCrl(X509Crl(crl.get()));
        return;
    }
    AddCrl(X509Crl(bytes.data(), static_cast<long>(bytes.size())));
}

void CountingCrlSource::AddCrl(const X509Crl& crl)
{
    for (X509Crl& held : m_crls) {
        if (held.GetIssuerName().Equals(crl.GetIssuerName())) {
            held = crl;
            return;
        }
    }
    m_crls.push_back(crl);
}

void CountingCrlSource::Clear()
{
    m_crls.clear();
}

void CountingCrlSource::SetAnswer(Answer getCrl, Answer afterTime)
{
    m_getCrlAnswer = getCrl;
    m_afterTimeAnswer = afterTime;
}

void CountingCrlSource::SetThrow(std::function<void()> thrower)
{
    m_thrower = std::move(thrower);
}

void CountingCrlSource::ResetCounts()
{
    m_getCrlCalls = 0;
    m_afterTimeCalls = 0;
}

X509Crl* CountingCrlSource::Find(const X509Certificate& cert)
{
    for (X509Crl& crl : m_crls) {
        if (crl.GetIssuerName().Equals(cert.GetIssuerName()))
            return &crl;
    }
    return nullptr;
}

X509Crl* CountingCrlSource::GetCrl(const X509Certificate& cert)
{
    ++m_getCrlCalls;
    switch (m_getCrlAnswer) {
    case Answer::Null:
        return nullptr;
    case Answer::Throw:
        m_thrower();
        return nullptr;
    default:
        return Find(cert);
    }
}

X509Crl* CountingCrlSource::GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                                            const X509Certificate* issuer)
{
    ++m_afterTimeCalls;
    m_lastTime = time;
    m_lastIssuer = issuer ? std::string(issuer->GetSHA1HashHex().c_str()) : std::string();
    switch (m_afterTimeAnswer) {
    case Answer::Null:
        return nullptr;
    case Answer::Throw:
        m_thrower();
        return nullptr;
    case Answer::ServeAnyTime:
        return Find(cert);
    case Answer::Serve:
        break;
    }
    X509Crl* crl = Find(cert);
    return crl != nullptr && crl->GetThisUpdate() >= time ? crl : nullptr;
}

VelcorLib::X509Crl MakeTestCrl(const VelcorLib::X509Name& issuer, int64_t thisUpdate,
                               int64_t nextUpdate, const std::vector<unsigned char>& authorityKeyId)
{
    using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using CrlPtr = std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)>;
    using TimePtr = std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)>;
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    CrlPtr crl(X509_CRL_new(), X509_CRL_free);
    TimePtr last(ASN1_TIME_set(nullptr, static_cast<time_t>(thisUpdate)), ASN1_TIME_free);
    TimePtr next(ASN1_TIME_set(nullptr, static_cast<time_t>(nextUpdate)), ASN1_TIME_free);
    bool ok = key && crl && last && next && X509_CRL_set_version(crl.get(), 1) == 1 &&
              X509_CRL_set_issuer_name(crl.get(), issuer.GetX509Name()) == 1 &&
              X509_CRL_set1_lastUpdate(crl.get(), last.get()) == 1 &&
              X509_CRL_set1_nextUpdate(crl.get(), next.get()) == 1;
    if (ok && !authorityKeyId.empty()) {
        std::unique_ptr<AUTHORITY_KEYID, decltype(&AUTHORITY_KEYID_free)> aki(AUTHORITY_KEYID_new(),
                                                                              AUTHORITY_KEYID_free);
        ok = aki != nullptr;
        if (ok) {
            aki->keyid = ASN1_OCTET_STRING_new();
            ok = aki->keyid != nullptr &&
                 ASN1_OCTET_STRING_set(aki->keyid, authorityKeyId.data(),
                                       static_cast<int>(authorityKeyId.size())) == 1 &&
                 X509_CRL_add1_ext_i2d(crl.get(), NID_authority_key_identifier, aki.get(), 0,
                                       X509V3_ADD_DEFAULT) == 1;
        }
    }
    ok = ok && X509_CRL_sign(crl.get(), key.get(), EVP_sha256()) > 0;
    if (!ok)
        throw std::runtime_error("MakeTestCrl: OpenSSL refused the CRL");
    return X509Crl(crl.get());
}

}  // namespace tarntest
