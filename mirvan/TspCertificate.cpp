// TspCertificate: life cycle, parsing and read access. Loading from encoded
// forms, export, comparison and the checks are in TspCertificateImport.cpp.
#include <mirvan/TspCertificate.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "clientkit/x509_fields.h"
#include "mirvan/tsp_certificate_log.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"
#include "support/text.h"

namespace MirvanLib {

namespace {

TspArray<unsigned char> ArrayOf(const std::vector<unsigned char>& bytes)
{
    return TspArray<unsigned char>(bytes.data(), bytes.size());
}

}  // namespace

TspCertificate::TspCertificate()
    : m_pLogger(nullptr), m_pX509(nullptr), m_pPrivateKey(nullptr), m_nVersion(0), m_nNotBefore(0),
      m_nNotAfter(0), m_pSerialNumber(nullptr), m_nSignatureAlgorithm(0), m_nKeyUsage(0)
{
    // Last: the name and container members allocate as they are built, and
    // a logger made before them would leak when one of them throws.
    m_pLogger = new Logger(u"TspCertificate");
}

// The delegated constructor has completed: when a load below throws, the
// destructor runs and releases the logger.
TspCertificate::TspCertificate(const TspCertificate& other) : TspCertificate()
{
    Copy(other);
}

TspCertificate::TspCertificate(const X509* cert) : TspCertificate()
{
    if (!cert)
        FailCertificate(m_pLogger, u"TspCertificate: pCert is NULL", TspException::kErrBadParameter,
                        u"pCert=NULL");
    // A duplicate: the caller may change or reuse its X509 afterwards
    // (`d2i_X509(&x, ...)` fills the same structure again).
    X509Ptr copy(X509_dup(cert));
    if (!copy)
        FailCertificate(m_pLogger, u"TspCertificate: X509_dup() failed.",
                        TspException::kErrAsn1Decoding);
    ParseX509(copy.get());
    copy.release();  // the object holds it now
}

TspCertificate::~TspCertificate()
{
    m_pLogger->Close();
    delete m_pLogger;
    m_pLogger = nullptr;
    X509_free(m_pX509);
    delete m_pPrivateKey;
    BN_free(m_pSerialNumber);
}

TspCertificate& TspCertificate::operator=(const TspCertificate& other)
{
    if (this == &other)
        return *this;
    Reset();
    Copy(other);
    return *this;
}

// Every parsed field derives from the certificate, and nothing but a new
// parse changes them: the other's fields are this certificate's as they
// stand. They are copied, and the certificate shared, instead of reading
// the certificate (both names, every extension) again. As in ParseX509,
// should a container run out of memory while it is assigned, the
// certificate is left empty, never half replaced.
void TspCertificate::Copy(const TspCertificate& other)
{
    if (!other.m_pX509) {
        Reset();
        return;
    }
    X509Ptr shared(clientkit::ShareX509(other.m_pX509));
    if (!shared)
        FailCertificate(m_pLogger, u"Copy: X509_dup() failed.", TspException::kErrAsn1Decoding);
    std::unique_ptr<TspKey> keyObject;
    if (other.m_pPrivateKey) {
        keyObject.reset(TspKey::CreateKey(other.m_pPrivateKey->GetKeyEVP()));
        if (!keyObject)
            FailCertificate(m_pLogger, u"ImportPKCS12: Import private key error.",
                            TspException::kErrPrivateKeyUnreadable);
    }
    BignumPtr serial(other.m_pSerialNumber ? BN_dup(other.m_pSerialNumber) : nullptr);
    if (other.m_pSerialNumber && !serial)
        FailCertificate(m_pLogger, u"ParseX509: Parsing serial number failed.",
                        TspException::kErrAsn1Decoding);
    try {
        m_SubjectName = other.m_SubjectName;
        m_IssuerName = other.m_IssuerName;
        m_aSubject = other.m_aSubject;
        m_aIssuer = other.m_aIssuer;
        m_aSubjectKeyId = other.m_aSubjectKeyId;
        m_aAuthorityKeyId = other.m_aAuthorityKeyId;
        m_vExtendedKeyUsages = other.m_vExtendedKeyUsages;
        m_vCertificatePolicies = other.m_vCertificatePolicies;
        m_szOcspResponderUrl = other.m_szOcspResponderUrl;
    } catch (...) {
        Reset();
        throw;
    }
    X509_free(m_pX509);
    m_pX509 = shared.release();
    delete m_pPrivateKey;
    m_pPrivateKey = keyObject.release();
    BN_free(m_pSerialNumber);
    m_pSerialNumber = serial.release();
    m_nVersion = other.m_nVersion;
    m_nNotBefore = other.m_nNotBefore;
    m_nNotAfter = other.m_nNotAfter;
    m_nSignatureAlgorithm = other.m_nSignatureAlgorithm;
    m_nKeyUsage = other.m_nKeyUsage;
}

void TspCertificate::Reset()
{
    X509_free(m_pX509);
    m_pX509 = nullptr;
    delete m_pPrivateKey;
    m_pPrivateKey = nullptr;
    BN_free(m_pSerialNumber);
    m_pSerialNumber = nullptr;
    m_nVersion = 0;
    m_nNotBefore = 0;
    m_nNotAfter = 0;
    m_nSignatureAlgorithm = 0;
    m_SubjectName.Reset();
    m_IssuerName.Reset();
    m_aSubject.RemoveAll();
    m_aIssuer.RemoveAll();
    m_aSubjectKeyId.RemoveAll();
    m_aAuthorityKeyId.RemoveAll();
    m_nKeyUsage = 0;
    m_vExtendedKeyUsages.RemoveAll();
    m_vCertificatePolicies.RemoveAll();
    m_szOcspResponderUrl.clear();
}

void TspCertificate::ParseX509(X509* cert, EVP_PKEY* key)
{
    if (!cert)
        FailCertificate(m_pLogger, u"ParseX509: pCert is NULL.", TspException::kErrBadParameter,
                        u"pCert=NULL");
    // Everything is read into locals first; *this changes only at the end.
    clientkit::CommonFields common;
    switch (clientkit::ReadCommonFields(cert, common)) {
    case clientkit::FieldStep::Ok:
        break;
    case clientkit::FieldStep::NotBefore:
        FailCertificate(m_pLogger, u"ParseX509: Parsing notBefore failed.",
                        TspException::kErrAsn1Decoding);
    case clientkit::FieldStep::NotAfter:
        FailCertificate(m_pLogger, u"ParseX509: Parsing notAfter failed.",
                        TspException::kErrAsn1Decoding);
    case clientkit::FieldStep::SerialNumber:
        FailCertificate(m_pLogger, u"ParseX509: Parsing serial number failed.",
                        TspException::kErrAsn1Decoding);
    case clientkit::FieldStep::SignatureAlgorithm:
        FailCertificate(m_pLogger, u"ParseX509: Parsing signature algorithm failed.",
                        TspException::kErrAlgorithmNotSupported);
    case clientkit::FieldStep::SubjectName:
        FailCertificate(m_pLogger, u"ParseX509: Parsing subject DN failed.",
                        TspException::kErrAsn1Decoding);
    case clientkit::FieldStep::SubjectDer:
        FailCertificate(m_pLogger, u"ParseX509: Parsing subject raw data failed.",
                        TspException::kErrAsn1Decoding);
    case clientkit::FieldStep::IssuerName:
        FailCertificate(m_pLogger, u"ParseX509: Parsing issuer DN failed.",
                        TspException::kErrAsn1Decoding);
    case clientkit::FieldStep::IssuerDer:
        FailCertificate(m_pLogger, u"ParseX509: Parsing issuer raw data failed.",
                        TspException::kErrAsn1Decoding);
    }
    TspName subjectName(X509_get_subject_name(cert));
    TspName issuerName(X509_get_issuer_name(cert));
    TspArray<unsigned char> subjectKeyId;
    TspArray<unsigned char> authorityKeyId;
    unsigned long keyUsage = 0;
    TspVector<StlString> extendedKeyUsages;
    TspVector<StlString> policies;
    StlString ocspUrl("");
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION* extension = X509_get_ext(cert, i);
        const ASN1_OBJECT* object = X509_EXTENSION_get_object(extension);
        if (!object)
            continue;
        switch (OBJ_obj2nid(object)) {
        case NID_subject_key_identifier:
            ParseSubjectKeyId(extension, subjectKeyId);
            break;
        case NID_key_usage:
            ParseKeyUsage(extension, keyUsage);
            break;
        case NID_certificate_policies:
            ParseCertificatePolicies(extension, policies);
            break;
        case NID_authority_key_identifier:
            ParseAuthorityKeyId(extension, authorityKeyId);
            break;
        case NID_ext_key_usage:
            ParseExtendedKeyUsage(extension, extendedKeyUsages);
            break;
        case NID_info_access:
            ParseAuthorityInformationAccess(extension, ocspUrl);
            break;
        default:
            break;
        }
    }
    std::unique_ptr<TspKey> keyObject;
    if (key) {
        keyObject.reset(TspKey::CreateKey(key));
        if (!keyObject)
            FailCertificate(m_pLogger, u"ImportPKCS12: Import private key error.",
                            TspException::kErrPrivateKeyUnreadable);
    }
    TspArray<unsigned char> subject = ArrayOf(common.subjectDer);
    TspArray<unsigned char> issuer = ArrayOf(common.issuerDer);

    // Commit. The containers allocate as they are assigned; should one run
    // out of memory, the certificate is left empty, never half replaced.
    try {
        m_SubjectName = subjectName;
        m_IssuerName = issuerName;
        m_aSubject = subject;
        m_aIssuer = issuer;
        m_aSubjectKeyId = subjectKeyId;
        m_aAuthorityKeyId = authorityKeyId;
        m_vExtendedKeyUsages = extendedKeyUsages;
        m_vCertificatePolicies = policies;
        m_szOcspResponderUrl = ocspUrl;
    } catch (...) {
        Reset();
        throw;
    }
    X509_free(m_pX509);
    m_pX509 = cert;
    delete m_pPrivateKey;
    m_pPrivateKey = keyObject.release();
    BN_free(m_pSerialNumber);
    m_pSerialNumber = common.serialNumber.release();
    m_nVersion = common.version;
    m_nNotBefore = common.notBefore;
    m_nNotAfter = common.notAfter;
    m_nSignatureAlgorithm = common.signatureNid;
    m_nKeyUsage = static_cast<uint32_t>(keyUsage);
}

// The value is decoded as an OCTET STRING; one that does not decode is
// ignored, an extension without any value is an error.
void TspCertificate::ParseSubjectKeyId(X509_EXTENSION* extension, TspArray<unsigned char>& id)
{
    std::vector<unsigned char> bytes;
    switch (clientkit::SubjectKeyIdOf(extension, bytes)) {
    case clientkit::ExtRead::Value:
        id = ArrayOf(bytes);
        break;
    case clientkit::ExtRead::NoValue:
        FailCertificate(m_pLogger, u"ParseX509: Parsing subject key identifier failed.",
                        TspException::kErrAsn1Decoding);
    default:
        break;
    }
}

void TspCertificate::ParseAuthorityKeyId(X509_EXTENSION* extension, TspArray<unsigned char>& id)
{
    std::vector<unsigned char> bytes;
    if (clientkit::AuthorityKeyIdOf(extension, bytes) == clientkit::ExtRead::Value)
        id = ArrayOf(bytes);
}

void TspCertificate::ParseKeyUsage(X509_EXTENSION* extension, unsigned long& usage)
{
    uint32_t bits = 0;
    if (clientkit::KeyUsageOf(extension, bits) == clientkit::ExtRead::Value)
        usage |= bits;
}

// The key purposes go in from the end of the extension to its start: the
// vector holds the last purpose first.
void TspCertificate::ParseExtendedKeyUsage(X509_EXTENSION* extension, TspVector<StlString>& usages)
{
    std::vector<std::string> oids;
    switch (clientkit::ExtendedKeyUsagesOf(extension, oids)) {
    case clientkit::ExtRead::Value:
        for (auto oid = oids.rbegin(); oid != oids.rend(); ++oid)
            usages.Add(StlString(oid->c_str()));
        break;
    case clientkit::ExtRead::BadText:
        FailCertificate(m_pLogger, u"ParseX509: Parsing extended key usage failed.",
                        TspException::kErrAsn1Decoding);
    default:
        break;
    }
}

void TspCertificate::ParseCertificatePolicies(X509_EXTENSION* extension,
                                              TspVector<StlString>& policies)
{
    std::vector<std::string> oids;
    switch (clientkit::PolicyOidsOf(extension, oids)) {
    case clientkit::ExtRead::Value:
        for (const std::string& oid : oids)
            policies.Add(StlString(oid.c_str()));
        break;
    case clientkit::ExtRead::BadText:
        FailCertificate(m_pLogger, u"ParseX509: Parsing certificate policies failed.",
                        TspException::kErrAsn1Decoding);
    default:
        break;
    }
}

void TspCertificate::ParseAuthorityInformationAccess(X509_EXTENSION* extension, StlString& url)
{
    std::string text;
    if (clientkit::OcspResponderUrlOf(extension, text) == clientkit::ExtRead::Value)
        url = text.c_str();
}

X509* TspCertificate::GetX509() const
{
    return m_pX509;
}

TspKey* TspCertificate::GetPrivateKey() const
{
    return m_pPrivateKey;
}

unsigned long TspCertificate::GetVersion() const
{
    return m_nVersion;
}

int64_t TspCertificate::GetNotBefore() const
{
    return m_nNotBefore;
}

int64_t TspCertificate::GetNotAfter() const
{
    return m_nNotAfter;
}

double TspCertificate::GetTimeToExpiration() const
{
    return std::difftime(static_cast<time_t>(m_nNotAfter), std::time(nullptr));
}

const TspName& TspCertificate::GetSubjectName() const
{
    return m_SubjectName;
}

const TspName& TspCertificate::GetIssuerName() const
{
    return m_IssuerName;
}

const TspArray<unsigned char>& TspCertificate::GetSubject() const
{
    return m_aSubject;
}

const TspArray<unsigned char>& TspCertificate::GetIssuer() const
{
    return m_aIssuer;
}

const TspArray<unsigned char>& TspCertificate::GetSubjectKeyId() const
{
    return m_aSubjectKeyId;
}

const TspArray<unsigned char>& TspCertificate::GetAuthorityKeyId() const
{
    return m_aAuthorityKeyId;
}

StlString TspCertificate::GetSubjectKeyIdStringHex() const
{
    return StlString(
        BytesToHex(m_aSubjectKeyId.GetData(), m_aSubjectKeyId.GetSize(), 1, nullptr).c_str());
}

StlString TspCertificate::GetAuthorityKeyIdStringHex() const
{
    return StlString(
        BytesToHex(m_aAuthorityKeyId.GetData(), m_aAuthorityKeyId.GetSize(), 1, nullptr).c_str());
}

unsigned long TspCertificate::GetKeyUsage() const
{
    return m_nKeyUsage;
}

const TspVector<StlString>& TspCertificate::GetExtendedKeyUsages() const
{
    return m_vExtendedKeyUsages;
}

const TspVector<StlString>& TspCertificate::GetCertificatePolicies() const
{
    return m_vCertificatePolicies;
}

const StlString& TspCertificate::GetOcspResponderUrl() const
{
    return m_szOcspResponderUrl;
}

StlString TspCertificate::GetSerialNumberStringDec() const
{
    std::string text;
    if (m_pSerialNumber && !clientkit::SerialText(m_pSerialNumber, false, text))
        FailCertificate(m_pLogger, u"GetSerialNumberStringDec: BN_bn2dec() failed.",
                        TspException::kErrAsn1Decoding);
    return StlString(text.c_str());
}

StlString TspCertificate::GetSerialNumberStringHex() const
{
    std::string text;
    if (m_pSerialNumber && !clientkit::SerialText(m_pSerialNumber, true, text))
        FailCertificate(m_pLogger, u"GetSerialNumberStringHex: BN_bn2hex() failed.",
                        TspException::kErrAsn1Decoding);
    return StlString(text.c_str());
}

StlString TspCertificate::GetSignatureAlgorithmName() const
{
    return StlString(clientkit::SignatureName(m_nSignatureAlgorithm).c_str());
}

StlString TspCertificate::GetKeyAlgorithmName() const
{
    return StlString(clientkit::KeyAlgorithmName(m_nSignatureAlgorithm).c_str());
}

StlString TspCertificate::GetHashAlgorithmName() const
{
    return StlString(clientkit::HashName(m_pX509, m_nSignatureAlgorithm).c_str());
}

StlStringW TspCertificate::GetSubjectStringX500(int flags) const
{
    std::u16string text;
    if (m_pX509 && !m_aSubject.IsEmpty() &&
        !clientkit::NameText(X509_get_subject_name(m_pX509), static_cast<unsigned long>(flags),
                             text))
        FailCertificate(m_pLogger, u"GetSubjectStringX500: TARN_X509Name_Print() failed.",
                        TspException::kErrAsn1Decoding);
    return StlStringW(text.c_str());
}

StlStringW TspCertificate::GetIssuerStringX500(int flags) const
{
    std::u16string text;
    if (m_pX509 && !m_aIssuer.IsEmpty() &&
        !clientkit::NameText(X509_get_issuer_name(m_pX509), static_cast<unsigned long>(flags),
                             text))
        FailCertificate(m_pLogger, u"GetIssuerStringX500: TARN_X509Name_Print() failed.",
                        TspException::kErrAsn1Decoding);
    return StlStringW(text.c_str());
}

}  // namespace MirvanLib
