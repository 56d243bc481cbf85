// OcspClient: one OCSP exchange for one certificate (RFC 6960).
#include <dostel/OcspClient.h>
#include <dostel/OcspException.h>

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/x509v3.h>

#include "clientkit/x509_fields.h"
#include "dostel/OcspRequest.h"
#include "dostel/ocsp_fail.h"
#include "support/logger.h"
#include "support/text.h"

namespace DostelLib {

// velcor writes the transport, URL, hash algorithm and nonce flag in place.
static_assert(std::is_polymorphic_v<OcspClient> && sizeof(OcspClient) == 128,
              "OcspClient layout changed");

namespace {

// The display texts of the Info line; a text OpenSSL cannot make stays
// empty rather than stop the exchange (the request builder reports real
// faults of the certificate).
template <class Get>
std::u16string InfoText(Get&& get)
{
    try {
        const StlStringW text = get();
        return text.c_str() ? std::u16string(text.c_str()) : std::u16string();
    } catch (const OcspException&) {
        return std::u16string();  // see above: this line only describes the call
    }
}

}  // namespace

OcspClient::OcspClient()
    : m_pLogger(new Logger(u"OcspClient")), m_pClient(nullptr), m_wszUrl(u""),
      m_eHashAlgorithm(OcspHash::ocspHashNone), m_nUseNonce(1)
{}

OcspClient::OcspClient(const OcspClient& other)
    : m_pLogger(nullptr), m_pClient(other.m_pClient), m_wszUrl(other.m_wszUrl),
      m_eHashAlgorithm(other.m_eHashAlgorithm), m_nUseNonce(other.m_nUseNonce),
      m_vIssuerCerts(other.m_vIssuerCerts), m_vCACerts(other.m_vCACerts)
{
    m_pLogger = new Logger(u"OcspClient");
}

OcspClient& OcspClient::operator=(const OcspClient& other)
{
    if (this == &other)
        return *this;
    // The vectors build their copies before they release the old elements.
    m_vIssuerCerts = other.m_vIssuerCerts;
    m_vCACerts = other.m_vCACerts;
    m_wszUrl = other.m_wszUrl;
    m_pClient = other.m_pClient;
    m_eHashAlgorithm = other.m_eHashAlgorithm;
    m_nUseNonce = other.m_nUseNonce;
    return *this;
}

OcspClient::~OcspClient()
{
    if (m_pLogger)
        m_pLogger->Close();
    delete m_pLogger;
    m_pLogger = nullptr;
}

void OcspClient::Reset()
{
    m_pClient = nullptr;
    m_wszUrl.clear();
    m_eHashAlgorithm = OcspHash::ocspHashNone;
    m_nUseNonce = 1;
    m_vIssuerCerts.RemoveAll();
    m_vCACerts.RemoveAll();
}

void OcspClient::SetHttpClient(HttpClient* client)
{
    m_pClient = client;
}

const HttpClient* OcspClient::GetHttpClient() const
{
    return m_pClient;
}

void OcspClient::SetUrl(const StlStringW& url)
{
    m_wszUrl = url;
}

const StlStringW& OcspClient::GetUrl() const
{
    return m_wszUrl;
}

void OcspClient::SetHashAlgorithm(OcspHash::ocspHashAlgorithm algorithm)
{
    m_eHashAlgorithm = algorithm;
}

OcspHash::ocspHashAlgorithm OcspClient::GetHashAlgorithm() const
{
    return m_eHashAlgorithm;
}

void OcspClient::SetUseNonce(int useNonce)
{
    m_nUseNonce = useNonce;
}

int OcspClient::GetUseNonce() const
{
    return m_nUseNonce;
}

void OcspClient::SetIssuerCertificates(const OcspVector<OcspCertificate>& certificates)
{
    m_vIssuerCerts = certificates;
}

const OcspVector<OcspCertificate>& OcspClient::GetIssuerCertificates() const
{
    return m_vIssuerCerts;
}

void OcspClient::SetCACertificates(const OcspVector<OcspCertificate>& certificates)
{
    m_vCACerts = certificates;
}

const OcspVector<OcspCertificate>& OcspClient::GetCACertificates() const
{
    return m_vCACerts;
}

int OcspClient::FindIssuerCertificate(const OcspCertificate& cert, OcspCertificate& issuer)
{
    const OcspCertificate* found = FindIssuer(cert);
    if (!found)
        return 0;
    issuer = *found;
    return 1;
}

const OcspCertificate* OcspClient::FindIssuer(const OcspCertificate& cert)
{
    X509* subject = cert.GetX509();
    if (!subject)
        Fail(m_pLogger, u"FindIssuerCertificate: cert.GetX509() is null.",
             OcspException::kErrBadParameter, u"cert.GetX509() is null");
    for (size_t i = 0; i < m_vIssuerCerts.GetSize(); ++i) {
        const OcspCertificate& candidate = m_vIssuerCerts.GetAt(i);
        if (!candidate.GetX509())
            Fail(m_pLogger, u"FindIssuerCertificate: Issuer certificate is NULL.",
                 OcspException::kErrInternal, u"next.GetX509() is null");
        if (clientkit::Issued(candidate.GetX509(), subject))
            return &candidate;
    }
    return nullptr;
}

void OcspClient::SendRequest(const OcspCertificate& cert, OcspResponse& response, int verify)
{
    if (m_pLogger->IsInfoEnabled()) {
        const std::u16string subject = InfoText([&] { return cert.GetSubjectStringX500(); });
        const std::u16string serial = InfoText([&] {
            return StlStringW(
                NarrowToWide(cert.GetSerialNumberStringDec().c_str(), "char").c_str());
        });
        const std::u16string issuerName = InfoText([&] { return cert.GetIssuerStringX500(); });
        m_pLogger->InfoF(u"SendRequest(CertSubject:%ls CertSN:%ls CertIssuer:%ls Verify:%ls)",
                         subject.c_str(), serial.c_str(), issuerName.c_str(),
                         verify ? u"TRUE" : u"FALSE");
    }
    if (!cert.GetX509())
        Fail(m_pLogger, u"SendRequest: Certificate not set.", OcspException::kErrBadParameter,
             u"cert is none");
    if (m_vIssuerCerts.GetSize() == 0)
        Fail(m_pLogger, u"SendRequest: Issuer certificates not set.",
             OcspException::kErrBadParameter, u"m_vIssuerCerts is empty");
    if (m_vCACerts.GetSize() == 0)
        Fail(m_pLogger, u"SendRequest: CA certificates not set.", OcspException::kErrBadParameter,
             u"m_vCACerts is empty");
    if (!m_pClient)
        Fail(m_pLogger, u"SendRequest: HTTP client not set.", OcspException::kErrBadParameter,
             u"m_pClient is null");
    if (m_wszUrl.empty())
        Fail(m_pLogger, u"SendRequest: URL not set.", OcspException::kErrBadParameter,
             u"m_wszUrl is empty");

    OcspRequest request;
    request.m_pSubject = &cert;
    request.m_pIssuer = FindIssuer(cert);
    if (!request.m_pIssuer)
        Fail(m_pLogger, u"SendRequest: Issuer certificate not found in issuer certificates.",
             OcspException::kErrIssuerNotFound, u"issuer not found");
    request.m_eHashAlgorithm = m_eHashAlgorithm;
    request.m_nUseNonce = m_nUseNonce;
    const OcspArray<unsigned char> der = request.Encode();

    // RFC 6960 appendix A.1: "Content-Type: application/ocsp-request" out,
    // "application/ocsp-response" back.
    m_pClient->SetContentTypeQuery(StlStringW(u"application/ocsp-request"));
    m_pClient->SetContentTypeReply(StlStringW(u"application/ocsp-response"));
    const OcspArray<unsigned char> reply = m_pClient->Post(m_wszUrl, der);
    response.Decode(reply.GetData(), static_cast<unsigned long>(reply.GetSize()));
    // The BasicOCSPResponse Decode made, for the checks below and the
    // verification (borrowed from the response).
    OCSP_BASICRESP* basic = response.DecodedBasicResponse();

    if (response.GetStatus() != OcspResponse::ocspRespStatusSuccessful) {
        if (m_pLogger->IsErrorEnabled()) {
            const std::string status =
                OCSP_response_status_str(static_cast<long>(response.GetStatus()));
            m_pLogger->ErrorF(u"ResponseStatus: invalid (%ls)",
                              NarrowToWide(status.c_str(), "char").c_str());
        }
        Fail(nullptr, nullptr, OcspException::kErrInvalidResponseStatus);
    }
    if (m_pLogger->IsInfoEnabled())
        m_pLogger->Info(u"ResponseStatus: successful");

    if (response.m_aResponse.GetSize() == 0)
        Fail(m_pLogger, u"SendRequest: GetBasicResponse() error", OcspException::kErrInternal,
             u"aBasicResp is empty");
    if (!basic)
        Fail(m_pLogger, u"SendRequest: d2i_OCSP_BASICRESP() error", OcspException::kErrInternal,
             u"pBasicResp is null");

    // OCSP_check_nonce: 1 equal, 2 neither has one, 3 only the response,
    // -1 only the request (not echoed), 0 both and different.
    if (m_nUseNonce) {
        const int nonce = OCSP_check_nonce(request.m_pRequest, basic);
        if (nonce == 0)
            Fail(m_pLogger, u"SendRequest: OCSP_check_nonce() error",
                 OcspException::kErrNonceMismatch);
        if (nonce == -1 && m_pLogger->IsDebugEnabled())
            m_pLogger->Debug(u"SendRequest: nonce not echoed");
    }

    // The answer must concern the certificate asked about: the same
    // hashAlgorithm, issuerNameHash, issuerKeyHash and serialNumber
    // (OCSP_id_cmp). A response about another certificate, or with the
    // CertID made with another digest, is no answer.
    OCSP_CERTID* id = OCSP_onereq_get0_id(OCSP_request_onereq_get0(request.m_pRequest, 0));
    if (!id || OCSP_resp_find(basic, id, -1) < 0)
        Fail(m_pLogger, u"SendRequest: No single response for the requested certificate.",
             OcspException::kErrResponseVerification);
    ERR_clear_error();

    if (verify)
        response.Verify(&m_vCACerts);
}

}  // namespace DostelLib
