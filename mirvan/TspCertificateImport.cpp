// TspCertificate: loading from DER, PEM and PKCS#12, export, comparison,
// the validity and signature checks, and the private key. Every load reads
// and parses into locals (ParseX509) before anything of the object changes.
#include <mirvan/TspCertificate.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "clientkit/key_import.h"
#include "clientkit/x509_fields.h"
#include "mirvan/tsp_certificate_log.h"
#include "support/logger.h"
#include "support/narrow.h"
#include "support/ossl_ptr.h"
#include "support/tarn_x509cer.h"

namespace MirvanLib {

TspCertificate::TspCertificate(const char* pem) : TspCertificate()
{
    ImportPEM(pem);
}

TspCertificate::TspCertificate(const unsigned char* der, long len) : TspCertificate()
{
    Import(der, len);
}

void TspCertificate::ImportX509(const X509* cert)
{
    if (!cert)
        FailCertificate(m_pLogger, u"ImportX509: pCert is NULL", TspException::kErrBadParameter,
                        u"pCert=NULL");
    ERR_clear_error();
    X509Ptr copy(X509_dup(cert));
    if (!copy)
        FailCertificate(m_pLogger, u"Import: X509_dup() failed.", TspException::kErrAsn1Decoding);
    ParseX509(copy.get());
    copy.release();
}

void TspCertificate::Import(const unsigned char* der, long len)
{
    if (!der)
        FailCertificate(m_pLogger, u"Import: pCert is NULL", TspException::kErrBadParameter,
                        u"pCert=NULL");
    if (len <= 0)
        FailCertificate(m_pLogger, u"Import: Invalid nSize", TspException::kErrBadParameter,
                        u"nSize<=0");
    ERR_clear_error();
    const unsigned char* p = der;
    X509Ptr decoded(d2i_X509(nullptr, &p, len));
    if (!decoded)
        FailCertificate(m_pLogger, u"Import: d2i_X509() failed.", TspException::kErrAsn1Decoding);
    ParseX509(decoded.get());
    decoded.release();
}

void TspCertificate::ImportPEM(const char* pem)
{
    if (!pem)
        FailCertificate(m_pLogger, u"ImportPEM: pszCert is NULL", TspException::kErrBadParameter,
                        u"pszCert=NULL");
    if (!*pem)
        FailCertificate(m_pLogger, u"ImportPEM: Invalid pszCert", TspException::kErrBadParameter,
                        u"nCertSize=0");
    void* der = nullptr;
    size_t length = 0;
    ERR_clear_error();
    const int converted = TARN_X509Cer_PEM2DER(pem, &der, &length, nullptr);
    std::unique_ptr<void, decltype(&std::free)> owned(der, &std::free);
    if (converted != 0 || !der || ToLong(length) <= 0)
        FailCertificate(m_pLogger, u"ImportPEM: TARN_X509Cer_PEM2DER() failed.",
                        TspException::kErrBase64Decoding);
    // Import's failures (code and detail) pass through unchanged.
    Import(static_cast<const unsigned char*>(der), ToLong(length));
}

void TspCertificate::ImportPKCS12(const unsigned char* data, long len, const char16_t* password)
{
    if (!data)
        FailCertificate(m_pLogger, u"ImportPKCS12: pData is NULL", TspException::kErrBadParameter,
                        u"pData=NULL");
    if (len < 1)
        FailCertificate(m_pLogger, u"ImportPKCS12: Invalid nSize", TspException::kErrBadParameter,
                        u"nSize<=0");
    X509Ptr cert;
    EvpPkeyPtr key;
    switch (clientkit::ReadPkcs12(data, len, password, cert, key)) {
    case clientkit::Pkcs12Read::Ok:
        break;
    case clientkit::Pkcs12Read::Undecodable:
        FailCertificate(m_pLogger, u"ImportPKCS12: d2i_PKCS12() failed.",
                        TspException::kErrPkcs12Decoding);
    case clientkit::Pkcs12Read::PasswordCharacters:
        FailCertificate(m_pLogger, u"ImportPKCS12: Invalid password characters.",
                        TspException::kErrPasswordCharacters);
    case clientkit::Pkcs12Read::WrongPassword:
        FailCertificate(m_pLogger, u"ImportPKCS12: Incorrect password.",
                        TspException::kErrIncorrectPassword);
    case clientkit::Pkcs12Read::ParseFailed:
        FailCertificate(m_pLogger, u"ImportPKCS12: Parsing error.",
                        TspException::kErrPkcs12Parsing);
    }
    if (!cert)
        FailCertificate(m_pLogger, u"ImportPKCS12: Parsing certificate error.",
                        TspException::kErrPkcs12Parsing);
    // The certificate is parsed before its key is wrapped; the new key
    // object takes a reference of its own and ours is released with `key`.
    ParseX509(cert.get(), key.get());
    cert.release();
}

TspArray<unsigned char> TspCertificate::Export() const
{
    if (!m_pX509)
        return TspArray<unsigned char>();
    const int length = i2d_X509(m_pX509, nullptr);
    if (length <= 0)
        FailCertificate(m_pLogger, u"Export: i2d_X509() failed.", TspException::kErrAsn1Encoding);
    TspArray<unsigned char> der(static_cast<size_t>(length));
    unsigned char* p = der.GetData();
    if (i2d_X509(m_pX509, &p) != length)
        FailCertificate(m_pLogger, u"Export: i2d_X509() failed.", TspException::kErrAsn1Encoding);
    return der;
}

StlString TspCertificate::ExportPEM() const
{
    if (!m_pX509)
        return StlString("");
    char* pem = nullptr;
    ERR_clear_error();
    const int written = TARN_X509Cer_Int2PEM(m_pX509, &pem);
    std::unique_ptr<char, decltype(&std::free)> owned(pem, &std::free);
    if (written != 0 || !pem)
        FailCertificate(m_pLogger, u"ExportPEM: TARN_X509Cer_Int2PEM() failed.",
                        TspException::kErrBase64Encoding);
    return StlString(pem);
}

int TspCertificate::Equals(const TspCertificate& other) const
{
    return m_pX509 && other.m_pX509 && X509_cmp(m_pX509, other.m_pX509) == 0 ? 1 : 0;
}

bool TspCertificate::operator==(const TspCertificate& other)
{
    return Equals(other) == 1;
}

bool TspCertificate::operator!=(const TspCertificate& other)
{
    return Equals(other) == 0;
}

int TspCertificate::Compare(tspCompareOption option, const TspCertificate& other) const
{
    if (!m_pX509 || !other.m_pX509)
        return 0;
    switch (option) {
    case tspCompareSubject:
        return X509_subject_name_cmp(m_pX509, other.m_pX509) == 0 ? 1 : 0;
    case tspCompareIssuer:
        return X509_issuer_name_cmp(m_pX509, other.m_pX509) == 0 ? 1 : 0;
    case tspCompareIssuerAndSerial:
        return X509_issuer_and_serial_cmp(m_pX509, other.m_pX509) == 0 ? 1 : 0;
    }
    return 0;
}

void TspCertificate::Verify(tspVerifyOption option, TspCertificate* issuer) const
{
    if (m_pLogger->IsInfoEnabled())
        m_pLogger->InfoF(u"Verify(VerifyOption:%d)", static_cast<int>(option));
    if (!m_pX509) {
        if (m_pLogger->IsWarningEnabled())
            m_pLogger->Warning(u"Verify: m_pX509 is NULL");
        return;
    }
    switch (clientkit::CheckValidity(m_nNotBefore, m_nNotAfter, std::time(nullptr))) {
    case clientkit::Validity::Valid:
        break;
    case clientkit::Validity::NotYetValid:
        FailCertificate(m_pLogger, u"Verify: Certificate is not yet valid.",
                        TspException::kErrCertificateNotTimeValid);
    case clientkit::Validity::Expired:
        FailCertificate(m_pLogger, u"Verify: Certificate has expired.",
                        TspException::kErrCertificateNotTimeValid);
    }
    if (option != tspVerifySignature)
        return;
    if (!issuer)
        FailCertificate(m_pLogger, u"Verify: Issuer certificate not set.",
                        TspException::kErrBadParameter, u"pIssuer=NULL");
    ERR_clear_error();
    EvpPkeyPtr key(issuer->m_pX509 ? X509_get_pubkey(issuer->m_pX509) : nullptr);
    if (!key)
        FailCertificate(m_pLogger, u"Verify: X509_get_pubkey() failed.",
                        TspException::kErrAsn1Decoding);
    if (X509_verify(m_pX509, key.get()) != 1) {
        if (m_pLogger->IsErrorEnabled())
            m_pLogger->LogOpenSslErrors(StlString("Verify: X509_verify() failed."));
        ERR_clear_error();
        TspException::Throw(TspException::kErrCertificateSignature, nullptr);
    }
}

int TspCertificate::IsCA() const
{
    return m_pX509 && clientkit::IsCa(m_pX509) ? 1 : 0;
}

int TspCertificate::IsSelfSigned() const
{
    return m_pX509 && clientkit::Issued(m_pX509, m_pX509) ? 1 : 0;
}

int TspCertificate::HasPrivateKey() const
{
    if (!m_pX509 || !m_pPrivateKey || !m_pPrivateKey->GetKeyEVP())
        return 0;
    // A key that does not match leaves its reasons queued: drop them.
    ERR_set_mark();
    const int match = X509_check_private_key(m_pX509, m_pPrivateKey->GetKeyEVP());
    ERR_pop_to_mark();
    return match > 0 ? 1 : 0;
}

void TspCertificate::SetPrivateKey(TspKey* key)
{
    // The new object first: `key` may be the one this certificate holds.
    std::unique_ptr<TspKey> fresh(key ? TspKey::CreateKey(key->GetKeyEVP()) : nullptr);
    delete m_pPrivateKey;
    m_pPrivateKey = fresh.release();
}

}  // namespace MirvanLib
