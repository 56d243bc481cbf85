#include <velcor/X509CacheCrlClient.h>

#include <velcor/X509Certificate.h>

#include <ctime>

namespace VelcorLib {

namespace {

// Same issuing CA: equal names, and equal key identifiers where both sides
// carry one. The name alone would hand one CA's CRL to the other CA of the
// same name, whose chain then fails on the signature.
bool SameIssuer(const X509Crl& crl, const X509Certificate& cert)
{
    if (!crl.GetIssuerName().Equals(cert.GetIssuerName()))
        return false;
    const tarnstd::TarnArray<unsigned char>& crlKey = crl.GetAuthorityKeyId();
    const tarnstd::TarnArray<unsigned char>& certKey = cert.GetAuthorityKeyId();
    return crlKey.IsEmpty() || certKey.IsEmpty() || crlKey == certKey;
}

}  // namespace

X509CacheCrlClient::X509CacheCrlClient() : m_pSubordinate(nullptr) {}

X509CacheCrlClient::X509CacheCrlClient(const X509CacheCrlClient& other)
    : X509CrlClient(other), m_vCache(other.m_vCache), m_pSubordinate(other.m_pSubordinate)
{}

X509CacheCrlClient& X509CacheCrlClient::operator=(const X509CacheCrlClient& other)
{
    if (this != &other) {
        m_vCache = other.m_vCache;  // a copy that fails leaves the cache as it was
        m_pSubordinate = other.m_pSubordinate;
    }
    return *this;
}

X509CacheCrlClient::~X509CacheCrlClient() {}

void X509CacheCrlClient::SetSubordinateClient(X509CrlClient* client)
{
    m_pSubordinate = client;
}

X509Crl* X509CacheCrlClient::GetCrl(const X509Certificate& cert)
{
    size_t index = 0;
    for (; index < m_vCache.GetSize(); ++index) {
        if (SameIssuer(m_vCache[index], cert))
            break;
    }
    const bool cached = index < m_vCache.GetSize();
    if (cached && m_vCache[index].GetNextUpdate() >= static_cast<int64_t>(time(nullptr)))
        return &m_vCache[index];
    if (m_pSubordinate == nullptr)
        return cached ? &m_vCache[index] : nullptr;

    // Nothing cached for this CA, or what is cached has passed its
    // nextUpdate: a long-lived host would otherwise be served the same
    // stale CRL for ever.
    X509Crl* answer = m_pSubordinate->GetCrl(cert);
    if (answer == nullptr)
        return cached ? &m_vCache[index] : nullptr;
    // An answer of another CA (another name, or the same name under another
    // key) would never be found again: caching it would only grow the cache
    // by one copy per call, and replacing a stale entry with it would lose
    // the CA's own CRL. It is handed back as the subordinate gave it.
    if (!SameIssuer(*answer, cert))
        return answer;
    if (!cached) {
        m_vCache.Add(*answer);
        return answer;
    }
    if (answer->GetThisUpdate() > m_vCache[index].GetThisUpdate()) {
        m_vCache[index] = *answer;
        return answer;
    }
    return &m_vCache[index];
}

X509Crl* X509CacheCrlClient::GetCrlAfterTime(const X509Certificate& cert, const int64_t& time,
                                             const X509Certificate*)
{
    X509Crl* crl = GetCrl(cert);
    if (crl != nullptr && crl->GetThisUpdate() < time)
        return nullptr;
    return crl;
}

}  // namespace VelcorLib
