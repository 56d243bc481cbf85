#include <pellam/CrlResponse.h>

#include <functional>
#include <memory>
#include <utility>

#include "pellam/crl_load.h"

namespace PellamLib {

namespace {

// A heap copy of `*object`, or null for null; the copy's failure
// propagates before anything is released.
template <class T>
std::unique_ptr<T> CopyOf(const T* object)
{
    return object ? std::make_unique<T>(*object) : nullptr;
}

// Holds a new empty T through `set` and runs `load` on it in place. The
// object the response now owns was made with new as a non-const object
// (CopyOf), so writing it through the const pointer `get` returns is sound.
template <class T>
void LoadHeld(CrlResponse& response, void (CrlResponse::*set)(const T*),
              const T* (CrlResponse::*get)() const, const std::function<void(T&)>& load)
{
    const T empty;
    (response.*set)(&empty);
    try {
        load(const_cast<T&>(*(response.*get)()));
    } catch (...) {
        (response.*set)(nullptr);
        throw;
    }
}

}  // namespace

void LoadCrl(CrlResponse& response, const std::function<void(X509Crl&)>& load)
{
    LoadHeld(response, &CrlResponse::SetCrl, &CrlResponse::GetCrl, load);
}

void LoadIssuerCert(CrlResponse& response, const std::function<void(X509CrlCertificate&)>& load)
{
    LoadHeld(response, &CrlResponse::SetIssuerCert, &CrlResponse::GetIssuerCert, load);
}

CrlResponse::CrlResponse() : m_nErrorCode(0), m_pCrl(nullptr), m_pIssuerCert(nullptr) {}

CrlResponse::CrlResponse(const CrlResponse& other)
    : m_wszErrorMessage(other.m_wszErrorMessage), m_nErrorCode(other.m_nErrorCode), m_pCrl(nullptr),
      m_pIssuerCert(nullptr)
{
    std::unique_ptr<X509Crl> crl = CopyOf(other.m_pCrl);
    std::unique_ptr<X509CrlCertificate> certificate = CopyOf(other.m_pIssuerCert);
    m_pCrl = crl.release();
    m_pIssuerCert = certificate.release();
}

CrlResponse& CrlResponse::operator=(const CrlResponse& other)
{
    if (this == &other)
        return *this;
    std::unique_ptr<X509Crl> crl = CopyOf(other.m_pCrl);
    std::unique_ptr<X509CrlCertificate> certificate = CopyOf(other.m_pIssuerCert);
    m_wszErrorMessage = other.m_wszErrorMessage;
    m_nErrorCode = other.m_nErrorCode;
    delete m_pCrl;
    m_pCrl = crl.release();
    delete m_pIssuerCert;
    m_pIssuerCert = certificate.release();
    return *this;
}

CrlResponse::~CrlResponse()
{
    delete m_pCrl;
    delete m_pIssuerCert;
}

void CrlResponse::Reset()
{
    m_wszErrorMessage.clear();
    m_nErrorCode = 0;
    delete m_pCrl;
    m_pCrl = nullptr;
    delete m_pIssuerCert;
    m_pIssuerCert = nullptr;
}

tarnstd::TarnStringW CrlResponse::GetErrorMessage() const
{
    return m_wszErrorMessage;
}

void CrlResponse::SetErrorMessage(const tarnstd::TarnStringW& message)
{
    m_wszErrorMessage = message;
}

unsigned int CrlResponse::GetErrorCode() const
{
    return m_nErrorCode;
}

void CrlResponse::SetErrorCode(const unsigned int& code)
{
    m_nErrorCode = code;
}

const X509Crl* CrlResponse::GetCrl() const
{
    return m_pCrl;
}

// The copy is made before the held CRL is deleted: `crl` may be it.
void CrlResponse::SetCrl(const X509Crl* crl)
{
    std::unique_ptr<X509Crl> copy = CopyOf(crl);
    delete m_pCrl;
    m_pCrl = copy.release();
}

const X509CrlCertificate* CrlResponse::GetIssuerCert() const
{
    return m_pIssuerCert;
}

void CrlResponse::SetIssuerCert(const X509CrlCertificate* certificate)
{
    std::unique_ptr<X509CrlCertificate> copy = CopyOf(certificate);
    delete m_pIssuerCert;
    m_pIssuerCert = copy.release();
}

}  // namespace PellamLib
