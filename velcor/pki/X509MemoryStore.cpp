// X509MemoryStore: certificates, CRLs and OCSP responses held in memory,
// filled from PEM text, PKCS#12 files or single objects.
#include <velcor/X509MemoryStore.h>

#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>

#include <cstring>
#include <memory>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "clientkit/key_import.h"
#include "clientkit/x509_fields.h"
#include "crypt_codes.h"
#include "support/ossl_ptr.h"
#include "support/tarn_param.h"

namespace VelcorLib {

namespace {

using CertificateVector = tarnstd::TarnVector<X509Certificate>;
using OcspResponses = DostelLib::OcspVector<DostelLib::OcspResponse>;

[[noreturn]] void Fail(int code, const char16_t* detail = nullptr)
{
    ERR_clear_error();
    CryptException::Throw(code, tarnstd::TarnStringW(detail));
}

// A certificate of a duplicate of `cert`, with a key object sharing `key`
// when it is RSA or EC (another key type is not kept).
X509Certificate CertificateOf(const X509* cert, EVP_PKEY* key)
{
    if (!cert)
        Fail(CryptException::kErrBadParameter, u"pCert=NULL");
    X509Certificate certificate(cert);
    std::unique_ptr<CryptKey> wrapped(CryptKey::CreateKey(key));
    if (wrapped)
        certificate.SetPrivateKey(wrapped.get());
    return certificate;
}

void AppendAll(const STACK_OF(X509) * certs, CertificateVector& out)
{
    if (!certs)
        Fail(CryptException::kErrBadParameter, u"pCerts=NULL");
    for (int i = 0; i < sk_X509_num(certs); ++i)
        out.Add(CertificateOf(sk_X509_value(certs, i), nullptr));
}

// Why a PEM text did not read: a certificate whose DER does not decode
// (ASN.1 reasons, or PEM's "ASN1 lib") is 109, a damaged PEM layer (bad
// Base64, a missing end line) 111. Takes the entries off the queue.
int PemFailureCode()
{
    int code = kErrBase64Decoding;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error()) {
        if (ERR_SYSTEM_ERROR(e))
            continue;
        if (ERR_GET_LIB(e) == ERR_LIB_ASN1 || ERR_GET_REASON(e) == ERR_R_ASN1_LIB)
            code = CryptException::kErrAsn1Decoding;
    }
    return code;
}

template <class V, class T, class Same>
void RemoveFirst(V& items, const T& item, Same same)
{
    for (size_t i = 0; i < items.GetSize(); ++i) {
        if (same(items.GetAt(i), item)) {
            items.RemoveAt(i);
            return;
        }
    }
}

bool SameCertificate(const X509Certificate& a, const X509Certificate& b)
{
    return a.Equals(b) == 1;
}

// OcspResponse's comparison is not const; the stored bytes are compared.
bool SameResponse(DostelLib::OcspResponse& stored, const DostelLib::OcspResponse& response)
{
    return stored == response;
}

}  // namespace

X509MemoryStore::X509MemoryStore() {}

X509MemoryStore::X509MemoryStore(const char* pem)
{
    ImportPEM(pem);
}

X509MemoryStore::X509MemoryStore(const unsigned char* der, long size, const char* password)
{
    ImportPKCS12(der, size, password);
}

X509MemoryStore::X509MemoryStore(const unsigned char* der, long size, const char16_t* password)
{
    ImportPKCS12(der, size, password);
}

X509MemoryStore::X509MemoryStore(const X509MemoryStore& other)
    : X509Store(other), m_vCertificates(other.m_vCertificates),
      m_vCrls(other.m_vCrls),
      m_vOcspResponses(other.m_vOcspResponses)
{}

X509MemoryStore& X509MemoryStore::operator=(const X509MemoryStore& other)
{
    if (this == &other)
        return *this;
    X509MemoryStore copy(other);  // may throw; *this is still untouched
    // Each assignment below leaves its list as it was when it throws.
    m_vCertificates = copy.m_vCertificates;
    m_vCrls = copy.m_vCrls;
    m_vOcspResponses = copy.m_vOcspResponses;
    FreeCachedStore();
    return *this;
}

X509MemoryStore::~X509MemoryStore()
{
    FreeCachedStore();
}

void X509MemoryStore::ReplaceCertificates(CertificateVector& certificates)
{
    m_vCertificates = certificates;  // all or nothing
    FreeCachedStore();
}

void X509MemoryStore::ImportPEM(const char* pem)
{
    if (!pem)
        Fail(CryptException::kErrBadParameter, u"pData=NULL");
    const size_t length = std::strlen(pem);
    if (length == 0)
        Fail(CryptException::kErrBadParameter, u"nDataLength<=0");
    ERR_clear_error();
    BioPtr bio(NewReadOnlyMemBio(pem, length));
    if (!bio)
        Fail(CryptException::kErrOutOfMemory, u"pBioKey=NULL");
    // Every block up to the end of the text, or null for a damaged one:
    // never the certificates before it as a shorter success.
    X509StackPtr stack(ReadX509StackFromBio(bio.get(), TARN_PARAM_BIO | TARN_PARAM_PEM));
    if (!stack)
        Fail(PemFailureCode());
    // A text that holds no certificate (DER given as PEM, a file with only
    // a key) is refused here: a store that loaded nothing would fail every
    // chain later as untrusted, far from the cause.
    if (sk_X509_num(stack.get()) == 0)
        Fail(kErrBase64Decoding);
    CertificateVector certificates;
    AppendAll(stack.get(), certificates);
    ERR_clear_error();
    ReplaceCertificates(certificates);
}

void X509MemoryStore::ImportPKCS12(const unsigned char* der, long size, const char16_t* password)
{
    if (!der)
        Fail(CryptException::kErrBadParameter, u"pData=NULL");
    if (size <= 0)
        Fail(CryptException::kErrBadParameter, u"nSize<=0");
    clientkit::Password text;
    if (!text.Set(password))
        Fail(kErrPasswordCharacters);
    ImportPKCS12(der, size, text.Text());
}

void X509MemoryStore::ImportPKCS12(const unsigned char* der, long size, const char* password)
{
    if (!der)
        Fail(CryptException::kErrBadParameter, u"pData=NULL");
    if (size <= 0)
        Fail(CryptException::kErrBadParameter, u"nSize<=0");
    clientkit::Password text;
    text.SetNarrow(password);
    X509Ptr certificate;
    EvpPkeyPtr key;
    X509StackPtr others;
    if (const int code =
            Pkcs12ReadCode(clientkit::ReadPkcs12(der, size, text, certificate, key, &others)))
        Fail(code);
    CertificateVector certificates;
    if (certificate)
        certificates.Add(CertificateOf(certificate.get(), key.get()));
    if (others)
        AppendAll(others.get(), certificates);
    ERR_clear_error();
    ReplaceCertificates(certificates);
}

void X509MemoryStore::AddCertificate(const X509Certificate& cert)
{
    m_vCertificates.Add(cert);
}

void X509MemoryStore::AddCertificateRange(const CertificateVector& certs)
{
    for (size_t i = 0; i < certs.GetSize(); ++i)
        m_vCertificates.Add(certs.GetAt(i));
}

void X509MemoryStore::RemoveCertificate(const X509Certificate& cert)
{
    RemoveFirst(m_vCertificates, cert, SameCertificate);
}

void X509MemoryStore::RemoveCertificateRange(const CertificateVector& certs)
{
    for (size_t i = 0; i < certs.GetSize(); ++i)
        RemoveCertificate(certs.GetAt(i));
}

void X509MemoryStore::AddCrl(const X509Crl& crl)
{
    m_vCrls.Add(crl);
}

void X509MemoryStore::AddCrlRange(const tarnstd::TarnVector<X509Crl>& crls)
{
    for (size_t i = 0; i < crls.GetSize(); ++i)
        m_vCrls.Add(crls.GetAt(i));
}

void X509MemoryStore::RemoveCrl(const X509Crl& crl)
{
    RemoveFirst(m_vCrls, crl, [](const X509Crl& a, const X509Crl& b) { return a.Equals(b) == 1; });
}

void X509MemoryStore::RemoveCrlRange(const tarnstd::TarnVector<X509Crl>& crls)
{
    for (size_t i = 0; i < crls.GetSize(); ++i)
        RemoveCrl(crls.GetAt(i));
}

tarnstd::TarnVector<X509Crl> X509MemoryStore::GetCrls() const
{
    return m_vCrls;
}

void X509MemoryStore::AddOcspResponse(const DostelLib::OcspResponse& response)
{
    m_vOcspResponses.Add(response);
}

void X509MemoryStore::AddOcspResponseRange(const OcspResponses& responses)
{
    for (size_t i = 0; i < responses.GetSize(); ++i)
        m_vOcspResponses.Add(responses.GetAt(i));
}

void X509MemoryStore::RemoveOcspResponse(const DostelLib::OcspResponse& response)
{
    RemoveFirst(m_vOcspResponses, response, SameResponse);
}

void X509MemoryStore::RemoveOcspResponseRange(const OcspResponses& responses)
{
    for (size_t i = 0; i < responses.GetSize(); ++i)
        RemoveOcspResponse(responses.GetAt(i));
}

int X509MemoryStore::FindCertificate(const X509Name& subject, X509Certificate& out) const
{
    if (!subject.GetX509Name())
        return 0;
    for (size_t i = 0; i < m_vCertificates.GetSize(); ++i) {
        if (m_vCertificates.GetAt(i).GetSubjectName().Equals(subject) == 1) {
            out = m_vCertificates.GetAt(i);
            return 1;
        }
    }
    return 0;
}

int X509MemoryStore::FindCertificate(X509Certificate& cert, int withKey)
{
    for (size_t i = 0; i < m_vCertificates.GetSize(); ++i) {
        if (m_vCertificates.GetAt(i).Equals(cert) != 1)
            continue;
        X509Certificate copy(m_vCertificates.GetAt(i));
        if (!withKey)
            copy.SetPrivateKey(nullptr);
        cert = copy;
        return 1;
    }
    return 0;
}

int X509MemoryStore::FindIssuer(const X509Certificate& cert, X509Certificate& issuer) const
{
    if (!cert.GetX509())
        return 0;
    for (size_t i = 0; i < m_vCertificates.GetSize(); ++i) {
        X509* candidate = m_vCertificates.GetAt(i).GetX509();
        if (!candidate)
            continue;
        if (clientkit::Issued(candidate, cert.GetX509())) {
            issuer = m_vCertificates.GetAt(i);
            return 1;
        }
    }
    return 0;
}

CertificateVector X509MemoryStore::GetCertificates() const
{
    return m_vCertificates;
}

OcspResponses X509MemoryStore::GetOcspResponses() const
{
    return m_vOcspResponses;
}

void X509MemoryStore::FreeStore()
{
    FreeCachedStore();
    m_vCertificates.RemoveAll();
}

}  // namespace VelcorLib
