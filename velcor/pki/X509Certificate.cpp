// X509Certificate: life cycle, loading, parsing and read access, over the
// certificate readers the client libraries share (clientkit/x509_fields.h,
// clientkit/key_import.h).
#include <velcor/X509Certificate.h>

#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "clientkit/key_import.h"
#include "clientkit/x509_fields.h"
#include "crypt_codes.h"
#include "decode_scope.h"
#include "support/logger.h"
#include "support/narrow.h"
#include "support/ossl_ptr.h"
#include "support/tarn_x509cer.h"
#include "support/text.h"
#include "tarn_x509ext.h"
#include "throw_logged.h"
#include "x509ext_qcstat.h"

namespace VelcorLib {

namespace {

tarnstd::TarnArray<unsigned char> ArrayOf(const std::vector<unsigned char>& bytes)
{
    return tarnstd::TarnArray<unsigned char>(bytes.data(), bytes.size());
}

// The OIDs of the first extension `nid` of `cert`, read by `read`: false
// when it is absent or unreadable; 109 for an OID OpenSSL cannot print.
bool ReadOidExtension(x509_st* cert, int nid,
                      clientkit::ExtRead (*read)(const X509_EXTENSION*, std::vector<std::string>&),
                      std::vector<std::string>& oids)
{
    const int position = cert ? X509_get_ext_by_NID(cert, nid, -1) : -1;
    if (position < 0)
        return false;
    switch (read(X509_get_ext(cert, position), oids)) {
    case clientkit::ExtRead::Value:
        return true;
    case clientkit::ExtRead::BadText:
        ERR_clear_error();
        CryptException::Throw(CryptException::kErrAsn1Decoding, tarnstd::TarnStringW());
    default:
        return false;
    }
}

using StringVector = tarnstd::TarnVector<tarnstd::TarnString>;

constexpr const char* kKindelIdOid = "1.3.6.1.4.1.61094.4.3";

// The first kindel ID extension through the shared reader: one character
// string; an ID with a zero byte or another type reads as absent.
std::vector<unsigned char> KindelIdOf(const X509* cert)
{
    Asn1ObjectPtr oid(OBJ_txt2obj(kKindelIdOid, 1));
    if (!oid)
        return {};
    const int position = X509_get_ext_by_OBJ(cert, oid.get(), -1);
    if (position < 0)
        return {};
    std::unique_ptr<char, decltype(&std::free)> id(
        TARN_X509Ext_TarnKindelId_GetData(X509_get_ext(cert, position)), &std::free);
    if (!id)
        return {};
    const size_t length = std::strlen(id.get());
    return std::vector<unsigned char>(id.get(), id.get() + length);
}

struct QcStatementsFree
{
    void operator()(STACK_OF(QC_STATEMENT) * list) const noexcept { FreeQcStatements(list); }
};

// Decoded by velcor's own qcStatements templates, not through the method
// registered at start-up: a certificate parsed before start-up keeps its
// statements. A value that does not decode appends nothing.
int AppendQcStatements(X509_EXTENSION* extension, tarnstd::TarnVector<QcStatement>& out)
{
    if (!extension)
        return 0;
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
    ERR_set_mark();
    std::unique_ptr<STACK_OF(QC_STATEMENT), QcStatementsFree> list(
        data ? DecodeQcStatements(ASN1_STRING_get0_data(data), ASN1_STRING_length(data)) : nullptr);
    ERR_pop_to_mark();
    for (int i = 0; list && i < sk_QC_STATEMENT_num(list.get()); ++i)
        out.Add(QcStatement(sk_QC_STATEMENT_value(list.get(), i)));  // may throw; `list` is freed
    return 1;
}

// Copies of a certificate object share its X509 by reference count: nothing
// in the library changes an X509 once an object holds it, and under OpenSSL
// 3.0 a copy (X509_dup) decodes the public key again, which costs more than
// an ECDSA signature. An X509 that an object holds carries a mark (ex_data)
// saying so, and so does one held by a structure of ours that never changes
// it (the certificates of a decoded CMS): an object made from a marked X509
// (a chain path built from the stores' certificates, the signer certificate
// of a decoded signature) shares it too. Any other X509 is the caller's,
// which may change or reuse it afterwards (`d2i_X509(&x, ...)` fills the
// same structure again), and is duplicated.
int HeldMarkIndex()
{
    static const int index = X509_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

char g_heldMark;

bool IsHeld(const X509* cert)
{
    const int index = HeldMarkIndex();
    return index >= 0 && X509_get_ex_data(cert, index) == &g_heldMark;
}

// Only on an X509 no other thread can reach yet (a fresh decode or
// duplicate, or one inside a structure its owner is building): writing
// ex_data is not safe against concurrent readers. An X509 left without the
// mark (no memory for it) is only duplicated where it could be shared.
void MarkHeld(X509* cert)
{
    const int index = HeldMarkIndex();
    if (index < 0 || IsHeld(cert))
        return;
    ERR_set_mark();
    X509_set_ex_data(cert, index, &g_heldMark);
    ERR_pop_to_mark();
}

// A reference to a held X509, else a duplicate. Null when neither can be
// made.
X509* TakeX509(const X509* cert)
{
    return IsHeld(cert) ? clientkit::ShareX509(cert) : X509_dup(cert);
}

}  // namespace

X509Certificate SharedCertificate(const X509* cert)
{
    X509Certificate certificate;
    if (!cert)
        ThrowLogged(certificate.m_pLogger.get(), u"X509Certificate: pCert is NULL",
                    CryptException::kErrBadParameter, u"pCert=NULL");
    ERR_clear_error();
    X509Ptr shared(clientkit::ShareX509(cert));
    if (!shared)
        ThrowLogged(certificate.m_pLogger.get(), u"X509Certificate: X509_dup() failed.",
                    CryptException::kErrAsn1Decoding);
    certificate.ParseX509(shared.get());
    shared.release();  // the object holds it now
    return certificate;
}

X509Certificate::X509Certificate()
    : m_pX509(nullptr), m_pLogger(new Logger(u"X509Certificate")), m_nVersion(0), m_nNotBefore(0),
      m_nNotAfter(0), m_pSerialNumber(nullptr), m_nSignatureAlgorithm(0), m_nKeyUsage(0),
      m_nKeyLength(0)
{}

// The delegated constructor has completed: when a load below throws, the
// destructor runs and releases the logger.
X509Certificate::X509Certificate(const char* pem) : X509Certificate()
{
    ImportPEM(pem);
}

X509Certificate::X509Certificate(const unsigned char* der, long size) : X509Certificate()
{
    Import(der, size);
}

X509Certificate::X509Certificate(const x509_st* cert) : X509Certificate()
{
    if (!cert)
        ThrowLogged(m_pLogger.get(), u"X509Certificate: pCert is NULL",
                    CryptException::kErrBadParameter, u"pCert=NULL");
    ERR_clear_error();
    X509Ptr copy(TakeX509(cert));
    if (!copy)
        ThrowLogged(m_pLogger.get(), u"X509Certificate: X509_dup() failed.",
                    CryptException::kErrAsn1Decoding);
    ParseX509(copy.get());
    copy.release();  // the object holds it now
}

X509Certificate::X509Certificate(const X509Certificate& other) : X509Certificate()
{
    Copy(other);
}

X509Certificate::~X509Certificate()
{
    m_pLogger->Close();
    X509_free(m_pX509);
    BN_free(m_pSerialNumber);
}

X509Certificate& X509Certificate::operator=(const X509Certificate& other)
{
    if (this != &other)
        Copy(other);
    return *this;
}

// Every field derives from the certificate, so the other's fields are taken
// as they are instead of parsing its certificate again (signing and
// validation copy certificates often); the X509 (held, never changed) and
// the key are shared.
void X509Certificate::Copy(const X509Certificate& other)
{
    if (!other.m_pX509) {
        Reset();
        return;
    }
    X509Ptr shared(clientkit::ShareX509(other.m_pX509));
    if (!shared)
        ThrowLogged(m_pLogger.get(), u"Copy: X509_dup() failed.", CryptException::kErrAsn1Decoding);
    std::unique_ptr<CryptKey> key;
    if (other.m_pPrivateKey) {
        key.reset(CryptKey::CreateKey(other.m_pPrivateKey->GetKeyEVP()));
        if (!key)
            ThrowLogged(m_pLogger.get(), u"Copy: Import private key error.", kErrKeyUnreadable);
    }
    BignumPtr serial;
    if (other.m_pSerialNumber) {
        serial.reset(BN_dup(other.m_pSerialNumber));
        if (!serial)
            throw std::bad_alloc();
    }
    // Commit as ParseX509 does: the containers allocate as they are
    // assigned; should one run out of memory, the object is left empty.
    try {
        m_SubjectName = other.m_SubjectName;
        m_IssuerName = other.m_IssuerName;
        m_aSubject = other.m_aSubject;
        m_aIssuer = other.m_aIssuer;
        m_aSubjectKeyId = other.m_aSubjectKeyId;
        m_aAuthorityKeyId = other.m_aAuthorityKeyId;
        m_aTarnKindelId = other.m_aTarnKindelId;
        m_vExtendedKeyUsages = other.m_vExtendedKeyUsages;
        m_vQCStatements = other.m_vQCStatements;
        m_vCertificatePolicies = other.m_vCertificatePolicies;
        m_szOcspResponderUrl = other.m_szOcspResponderUrl;
    } catch (...) {
        Reset();
        throw;
    }
    X509_free(m_pX509);
    m_pX509 = shared.release();
    m_pPrivateKey = std::move(key);
    BN_free(m_pSerialNumber);
    m_pSerialNumber = serial.release();
    m_nVersion = other.m_nVersion;
    m_nNotBefore = other.m_nNotBefore;
    m_nNotAfter = other.m_nNotAfter;
    m_nSignatureAlgorithm = other.m_nSignatureAlgorithm;
    m_nKeyUsage = other.m_nKeyUsage;
    m_nKeyLength = other.m_nKeyLength;
}

void X509Certificate::Reset()
{
    X509_free(m_pX509);
    m_pX509 = nullptr;
    m_pPrivateKey.reset();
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
    m_aTarnKindelId.RemoveAll();
    m_nKeyUsage = 0;
    m_vExtendedKeyUsages.RemoveAll();
    m_vQCStatements.RemoveAll();
    m_vCertificatePolicies.RemoveAll();
    m_szOcspResponderUrl = "";
    m_nKeyLength = 0;
}

// RFC 5280 section 4.1
//   TBSCertificate ::= SEQUENCE {
//      version         [0]  EXPLICIT Version DEFAULT v1,
//      serialNumber         CertificateSerialNumber,
//      signature            AlgorithmIdentifier,
//      issuer               Name,
//      validity             Validity,
//      subject              Name,
//      subjectPublicKeyInfo SubjectPublicKeyInfo,
//      ...
//      extensions      [3]  EXPLICIT Extensions OPTIONAL }
// Extensions are read in certificate order; a second one of a kind parses
// again (the lists grow, single values are replaced). One whose value does
// not decode is left as absent.
void X509Certificate::ParseX509(X509* cert, EVP_PKEY* key)
{
    Logger* log = m_pLogger.get();
    if (!cert)
        ThrowLogged(log, u"ParseX509: pCert is NULL.", CryptException::kErrBadParameter,
                    u"pCert=NULL");
    ERR_clear_error();
    clientkit::CommonFields common;
    switch (clientkit::ReadCommonFields(cert, common)) {
    case clientkit::FieldStep::Ok:
        break;
    case clientkit::FieldStep::NotBefore:
        ThrowLogged(log, u"ParseX509: Parsing notBefore failed.", CryptException::kErrAsn1Decoding);
    case clientkit::FieldStep::NotAfter:
        ThrowLogged(log, u"ParseX509: Parsing notAfter failed.", CryptException::kErrAsn1Decoding);
    case clientkit::FieldStep::SerialNumber:
        ThrowLogged(log, u"ParseX509: Parsing serial number failed.",
                    CryptException::kErrAsn1Decoding);
    case clientkit::FieldStep::SignatureAlgorithm:
        ThrowLogged(log, u"ParseX509: Parsing signature algorithm failed.",
                    CryptException::kErrAlgorithmNotSupported);
    case clientkit::FieldStep::SubjectName:
        ThrowLogged(log, u"ParseX509: Parsing subject DN failed.",
                    CryptException::kErrAsn1Decoding);
    case clientkit::FieldStep::SubjectDer:
        ThrowLogged(log, u"ParseX509: Parsing subject raw data failed.",
                    CryptException::kErrAsn1Decoding);
    case clientkit::FieldStep::IssuerName:
        ThrowLogged(log, u"ParseX509: Parsing issuer DN failed.", CryptException::kErrAsn1Decoding);
    case clientkit::FieldStep::IssuerDer:
        ThrowLogged(log, u"ParseX509: Parsing issuer raw data failed.",
                    CryptException::kErrAsn1Decoding);
    }
    // get0: the key stays the certificate's (get1 would need a free).
    int keyLength = 0;
    const EVP_PKEY* publicKey = X509_get0_pubkey(cert);
    if (clientkit::KeyIs(publicKey, EVP_PKEY_RSA)) {
        keyLength = EVP_PKEY_get_bits(publicKey);
        if (keyLength <= 0)
            ThrowLogged(log, u"ParseX509: Parsing key length failed.",
                        CryptException::kErrAlgorithmNotSupported);
    }
    X509Name subjectName(X509_get_subject_name(cert));
    X509Name issuerName(X509_get_issuer_name(cert));

    std::vector<unsigned char> subjectKeyId;
    std::vector<unsigned char> authorityKeyId;
    uint32_t keyUsage = 0;
    StringVector extendedKeyUsages;
    tarnstd::TarnVector<QcStatement> statements;
    StringVector policies;
    std::string ocspUrl;
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION* extension = X509_get_ext(cert, i);
        const ASN1_OBJECT* object = X509_EXTENSION_get_object(extension);
        std::vector<std::string> oids;
        switch (object ? OBJ_obj2nid(object) : NID_undef) {
        case NID_subject_key_identifier:
            switch (clientkit::SubjectKeyIdOf(extension, subjectKeyId)) {
            case clientkit::ExtRead::NoValue:
                ThrowLogged(log, u"ParseX509: Parsing subject key identifier failed.",
                            CryptException::kErrAsn1Decoding);
            default:
                break;
            }
            break;
        case NID_key_usage: {
            uint32_t bits = 0;
            if (clientkit::KeyUsageOf(extension, bits) == clientkit::ExtRead::Value)
                keyUsage |= bits;
            break;
        }
        case NID_certificate_policies:
            if (clientkit::PolicyOidsOf(extension, oids) == clientkit::ExtRead::BadText)
                ThrowLogged(log, u"ParseX509: Parsing certificate policies failed.",
                            CryptException::kErrAsn1Decoding);
            for (const std::string& oid : oids)
                policies.Add(tarnstd::TarnString(oid.c_str()));
            break;
        case NID_authority_key_identifier:
            clientkit::AuthorityKeyIdOf(extension, authorityKeyId);
            break;
        case NID_ext_key_usage:
            if (clientkit::ExtendedKeyUsagesOf(extension, oids) == clientkit::ExtRead::BadText)
                ThrowLogged(log, u"ParseX509: Parsing extended key usage failed.",
                            CryptException::kErrAsn1Decoding);
            // From the end of the extension to its start: the last purpose
            // comes first.
            for (auto oid = oids.rbegin(); oid != oids.rend(); ++oid)
                extendedKeyUsages.Add(tarnstd::TarnString(oid->c_str()));
            break;
        case NID_info_access:
            clientkit::OcspResponderUrlOf(extension, ocspUrl);
            break;
        case NID_qcStatements:
            AppendQcStatements(extension, statements);
            break;
        default:
            break;
        }
    }
    const std::vector<unsigned char> kindelId = KindelIdOf(cert);
    ERR_clear_error();

    std::unique_ptr<CryptKey> keyObject;
    if (key) {
        keyObject.reset(CryptKey::CreateKey(key));
        if (!keyObject)
            ThrowLogged(log, u"ImportPKCS12: Import private key error.", kErrKeyUnreadable);
    }
    tarnstd::TarnArray<unsigned char> subject = ArrayOf(common.subjectDer);
    tarnstd::TarnArray<unsigned char> issuer = ArrayOf(common.issuerDer);
    tarnstd::TarnString url(ocspUrl.c_str());

    // Commit. The containers allocate as they are assigned; should one run
    // out of memory, the certificate is left empty, never half replaced.
    try {
        m_SubjectName = subjectName;
        m_IssuerName = issuerName;
        m_aSubject = subject;
        m_aIssuer = issuer;
        m_aSubjectKeyId = ArrayOf(subjectKeyId);
        m_aAuthorityKeyId = ArrayOf(authorityKeyId);
        m_aTarnKindelId = ArrayOf(kindelId);
        m_vExtendedKeyUsages = extendedKeyUsages;
        m_vQCStatements = statements;
        m_vCertificatePolicies = policies;
        m_szOcspResponderUrl = url;
    } catch (...) {
        Reset();
        throw;
    }
    MarkHeld(cert);
    X509_free(m_pX509);
    m_pX509 = cert;
    m_pPrivateKey = std::move(keyObject);
    BN_free(m_pSerialNumber);
    m_pSerialNumber = common.serialNumber.release();
    m_nVersion = common.version;
    m_nNotBefore = common.notBefore;
    m_nNotAfter = common.notAfter;
    m_nSignatureAlgorithm = common.signatureNid;
    m_nKeyUsage = keyUsage;
    m_nKeyLength = keyLength;
}

void X509Certificate::Import(const unsigned char* der, long size)
{
    if (!der)
        ThrowLogged(m_pLogger.get(), u"Import: pCert is NULL", CryptException::kErrBadParameter,
                    u"pCert=NULL");
    if (size <= 0)
        ThrowLogged(m_pLogger.get(), u"Import: Invalid nSize", CryptException::kErrBadParameter,
                    u"nSize<=0");
    ERR_clear_error();
    // Within a verification the same bytes (a signature's certificate
    // listed by each archive time stamp) share one decode.
    X509Ptr decoded(DecodeScope::DecodeX509(der, size));
    if (!decoded)
        ThrowLogged(m_pLogger.get(), u"Import: d2i_X509() failed.",
                    CryptException::kErrAsn1Decoding);
    ParseX509(decoded.get());
    decoded.release();
}

void X509Certificate::ImportPEM(const char* pem)
{
    if (!pem)
        ThrowLogged(m_pLogger.get(), u"ImportPEM: pCert is NULL", CryptException::kErrBadParameter,
                    u"pszCert=NULL");
    if (!*pem)
        ThrowLogged(m_pLogger.get(), u"ImportPEM: Invalid pszCert",
                    CryptException::kErrBadParameter, u"nCertSize=0");
    void* der = nullptr;
    size_t length = 0;
    ERR_clear_error();
    const int converted = TARN_X509Cer_PEM2DER(pem, &der, &length, nullptr);
    std::unique_ptr<void, decltype(&std::free)> owned(der, &std::free);
    if (converted != 0 || !der || ToLong(length) <= 0)
        ThrowLogged(m_pLogger.get(), u"ImportPEM: TARN_X509Cer_PEM2DER() failed.",
                    kErrBase64Decoding);
    // Import's failures (code and detail) pass through unchanged.
    Import(static_cast<const unsigned char*>(der), ToLong(length));
}

void X509Certificate::ImportPKCS12(const unsigned char* data, long size, const char16_t* password)
{
    if (!data)
        ThrowLogged(m_pLogger.get(), u"ImportPKCS12: pData is NULL",
                    CryptException::kErrBadParameter, u"pData=NULL");
    if (size <= 0)
        ThrowLogged(m_pLogger.get(), u"ImportPKCS12: Invalid nSize",
                    CryptException::kErrBadParameter, u"nSize<=0");
    clientkit::Password text;
    if (!text.Set(password))
        ThrowLogged(m_pLogger.get(), u"ImportPKCS12: Invalid password characters.",
                    kErrPasswordCharacters);
    ImportPKCS12(data, size, text.Text());
}

void X509Certificate::ImportPKCS12(const unsigned char* data, long size, const char* password)
{
    Logger* log = m_pLogger.get();
    if (!data)
        ThrowLogged(log, u"ImportPKCS12: pData is NULL", CryptException::kErrBadParameter,
                    u"pData=NULL");
    if (size <= 0)
        ThrowLogged(log, u"ImportPKCS12: Invalid nSize", CryptException::kErrBadParameter,
                    u"nSize<=0");
    clientkit::Password text;
    text.SetNarrow(password);
    X509Ptr cert;
    EvpPkeyPtr key;
    switch (clientkit::ReadPkcs12(data, size, text, cert, key)) {
    case clientkit::Pkcs12Read::Ok:
        break;
    case clientkit::Pkcs12Read::Undecodable:
        ThrowLogged(log, u"ImportPKCS12: d2i_PKCS12() failed.", kErrPkcs12Decoding);
    case clientkit::Pkcs12Read::PasswordCharacters:
        ThrowLogged(log, u"ImportPKCS12: Invalid password characters.", kErrPasswordCharacters);
    case clientkit::Pkcs12Read::WrongPassword:
        ThrowLogged(log, u"ImportPKCS12: Incorrect password.", kErrIncorrectPassword);
    case clientkit::Pkcs12Read::ParseFailed:
        ThrowLogged(log, u"ImportPKCS12: Parsing error.", kErrPkcs12Parsing);
    }
    if (!cert)
        ThrowLogged(log, u"ImportPKCS12: Parsing certificate error.", kErrPkcs12Parsing);
    // The new key object takes a reference of its own; ours goes with `key`.
    ParseX509(cert.get(), key.get());
    cert.release();
}

tarnstd::TarnArray<unsigned char> X509Certificate::Export() const
{
    if (!m_pX509)
        return tarnstd::TarnArray<unsigned char>();
    const int length = i2d_X509(m_pX509, nullptr);
    if (length <= 0)
        ThrowLogged(m_pLogger.get(), u"Export: i2d_X509() failed.",
                    CryptException::kErrAsn1Encoding);
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* p = der.data();
    if (i2d_X509(m_pX509, &p) != length)
        ThrowLogged(m_pLogger.get(), u"Export: i2d_X509() failed.",
                    CryptException::kErrAsn1Encoding);
    return ArrayOf(der);
}

tarnstd::TarnString X509Certificate::ExportPEM() const
{
    if (!m_pX509)
        return tarnstd::TarnString("");
    char* pem = nullptr;
    ERR_clear_error();
    const int written = TARN_X509Cer_Int2PEM(m_pX509, &pem);
    std::unique_ptr<char, decltype(&std::free)> owned(pem, &std::free);
    if (written != 0 || !pem)
        ThrowLogged(m_pLogger.get(), u"ExportPEM: TARN_X509Cer_Int2PEM() failed.",
                    kErrBase64Encoding);
    return tarnstd::TarnString(pem);
}

tarnstd::TarnArray<unsigned char> X509Certificate::ExportPrivateKey() const
{
    if (!HasPrivateKey())
        return tarnstd::TarnArray<unsigned char>();
    ERR_clear_error();
    EVP_PKEY* key = m_pPrivateKey->GetKeyEVP();
    unsigned char* der = nullptr;
    const int length = i2d_PrivateKey(key, &der);
    if (length <= 0 || !der) {
        OPENSSL_free(der);
        ThrowLogged(m_pLogger.get(), u"Export: i2d_PrivateKey() failed.",
                    CryptException::kErrAsn1Encoding);
    }
    // The buffer holds the clear key: cleansed on every path.
    struct Cleansed
    {
        unsigned char* data;
        size_t size;
        ~Cleansed() { OPENSSL_clear_free(data, size); }
    } guard{der, static_cast<size_t>(length)};
    return tarnstd::TarnArray<unsigned char>(der, guard.size);
}

void X509Certificate::SetPrivateKey(CryptKey* key)
{
    // The new object first: `key` may be the one this certificate holds.
    std::unique_ptr<CryptKey> fresh(key ? CryptKey::CreateKey(key->GetKeyEVP()) : nullptr);
    m_pPrivateKey = std::move(fresh);
}

CryptKey* X509Certificate::GetPrivateKey() const
{
    return m_pPrivateKey.get();
}

int X509Certificate::HasPrivateKey() const
{
    if (!m_pX509 || !m_pPrivateKey || !m_pPrivateKey->GetKeyEVP())
        return 0;
    // A key that does not match leaves its reasons queued: drop them.
    ERR_set_mark();
    const int match = X509_check_private_key(m_pX509, m_pPrivateKey->GetKeyEVP());
    ERR_pop_to_mark();
    return match > 0 ? 1 : 0;
}

x509_st* X509Certificate::GetX509() const
{
    return m_pX509;
}

unsigned long X509Certificate::GetVersion() const
{
    return m_nVersion;
}

int64_t X509Certificate::GetNotBefore() const
{
    return m_nNotBefore;
}

int64_t X509Certificate::GetNotAfter() const
{
    return m_nNotAfter;
}

double X509Certificate::GetTimeToExpiration() const
{
    return std::difftime(static_cast<time_t>(m_nNotAfter), std::time(nullptr));
}

int X509Certificate::GetSignatureAlgorithmNID() const
{
    return m_nSignatureAlgorithm;
}

tarnstd::TarnString X509Certificate::GetSignatureAlgorithmName() const
{
    return tarnstd::TarnString(clientkit::SignatureName(m_nSignatureAlgorithm).c_str());
}

tarnstd::TarnString X509Certificate::GetSignatureAlgorithmOID() const
{
    const ASN1_OBJECT* object =
        m_nSignatureAlgorithm ? OBJ_nid2obj(m_nSignatureAlgorithm) : nullptr;
    char text[128] = {0};
    if (!object || OBJ_obj2txt(text, sizeof text, object, 1) <= 0)
        return tarnstd::TarnString("");
    return tarnstd::TarnString(text);
}

tarnstd::TarnString X509Certificate::GetHashAlgorithmName() const
{
    return tarnstd::TarnString(clientkit::HashName(m_pX509, m_nSignatureAlgorithm).c_str());
}

tarnstd::TarnString X509Certificate::GetKeyAlgorithmName() const
{
    return tarnstd::TarnString(clientkit::KeyAlgorithmName(m_nSignatureAlgorithm).c_str());
}

int X509Certificate::GetKeyLength() const
{
    return m_nKeyLength;
}

tarnstd::TarnString X509Certificate::GetSerialNumberStringDec() const
{
    std::string text;
    if (m_pSerialNumber && !clientkit::SerialText(m_pSerialNumber, false, text))
        ThrowLogged(m_pLogger.get(), u"GetSerialNumberStringDec: BN_bn2dec() failed.",
                    CryptException::kErrAsn1Decoding);
    return tarnstd::TarnString(text.c_str());
}

tarnstd::TarnString X509Certificate::GetSerialNumberStringHex() const
{
    std::string text;
    if (m_pSerialNumber && !clientkit::SerialText(m_pSerialNumber, true, text))
        ThrowLogged(m_pLogger.get(), u"GetSerialNumberStringHex: BN_bn2hex() failed.",
                    CryptException::kErrAsn1Decoding);
    return tarnstd::TarnString(text.c_str());
}

const X509Name& X509Certificate::GetSubjectName() const
{
    return m_SubjectName;
}

const X509Name& X509Certificate::GetIssuerName() const
{
    return m_IssuerName;
}

const tarnstd::TarnArray<unsigned char>& X509Certificate::GetSubject() const
{
    return m_aSubject;
}

const tarnstd::TarnArray<unsigned char>& X509Certificate::GetIssuer() const
{
    return m_aIssuer;
}

// A name without entries (the empty subject of a certificate named by its
// subjectAltName, DER 30 00) prints as the empty text.
tarnstd::TarnStringW X509Certificate::GetSubjectStringX500(int flags) const
{
    std::u16string text;
    if (m_pX509 && !clientkit::NameText(X509_get_subject_name(m_pX509),
                                        static_cast<unsigned long>(flags), text))
        ThrowLogged(m_pLogger.get(), u"GetSubjectStringX500: TARN_X509Name_Print() failed.",
                    CryptException::kErrAsn1Decoding);
    return tarnstd::TarnStringW(text.c_str());
}

tarnstd::TarnStringW X509Certificate::GetIssuerStringX500(int flags) const
{
    std::u16string text;
    if (m_pX509 && !clientkit::NameText(X509_get_issuer_name(m_pX509),
                                        static_cast<unsigned long>(flags), text))
        ThrowLogged(m_pLogger.get(), u"GetIssuerStringX500: TARN_X509Name_Print() failed.",
                    CryptException::kErrAsn1Decoding);
    return tarnstd::TarnStringW(text.c_str());
}

const tarnstd::TarnArray<unsigned char>& X509Certificate::GetSubjectKeyId() const
{
    return m_aSubjectKeyId;
}

const tarnstd::TarnArray<unsigned char>& X509Certificate::GetAuthorityKeyId() const
{
    return m_aAuthorityKeyId;
}

tarnstd::TarnString X509Certificate::GetSubjectKeyIdStringHex() const
{
    return tarnstd::TarnString(
        BytesToHex(m_aSubjectKeyId.GetData(), m_aSubjectKeyId.GetSize(), 1, nullptr).c_str());
}

tarnstd::TarnString X509Certificate::GetAuthorityKeyIdStringHex() const
{
    return tarnstd::TarnString(
        BytesToHex(m_aAuthorityKeyId.GetData(), m_aAuthorityKeyId.GetSize(), 1, nullptr).c_str());
}

unsigned long X509Certificate::GetKeyUsage() const
{
    return m_nKeyUsage;
}

const StringVector& X509Certificate::GetExtendedKeyUsages() const
{
    return m_vExtendedKeyUsages;
}

const tarnstd::TarnVector<QcStatement>& X509Certificate::GetQCStatements() const
{
    return m_vQCStatements;
}

const StringVector& X509Certificate::GetCertificatePolicies() const
{
    return m_vCertificatePolicies;
}

const tarnstd::TarnString& X509Certificate::GetOcspResponderUrl() const
{
    return m_szOcspResponderUrl;
}

tarnstd::TarnString X509Certificate::GetTarnKindelId() const
{
    const std::string text(reinterpret_cast<const char*>(m_aTarnKindelId.GetData()),
                           m_aTarnKindelId.GetSize());
    return tarnstd::TarnString(text.c_str());
}

int X509Certificate::IsTarnKindels() const
{
    return m_pX509 && m_aTarnKindelId.GetSize() != 0 ? 1 : 0;
}

int X509Certificate::IsCA() const
{
    return m_pX509 && clientkit::IsCa(m_pX509) ? 1 : 0;
}

int X509Certificate::IsSelfSigned() const
{
    return m_pX509 && clientkit::Issued(m_pX509, m_pX509) ? 1 : 0;
}

tarnstd::TarnArray<unsigned char> X509Certificate::GetSHA1Hash() const
{
    tarnstd::TarnArray<unsigned char> digest;
    if (!m_pX509)
        return digest;
    CryptHash hash(CryptHash::cptHashSHA1);
    hash.Update(Export());
    hash.Finish(digest);
    return digest;
}

tarnstd::TarnString X509Certificate::GetSHA1HashHex() const
{
    const tarnstd::TarnArray<unsigned char> digest = GetSHA1Hash();
    return tarnstd::TarnString(BytesToHex(digest.GetData(), digest.GetSize(), 1, nullptr).c_str());
}

int X509Certificate::Equals(const X509Certificate& other) const
{
    return m_pX509 && other.m_pX509 && X509_cmp(m_pX509, other.m_pX509) == 0 ? 1 : 0;
}

int X509Certificate::GetExtensionIDByNID(x509_st* cert, int nid, int lastPosition)
{
    return cert ? X509_get_ext_by_NID(cert, nid, lastPosition) : -1;
}

int X509Certificate::ParseKeyUsage(x509_st* cert, unsigned long& usage)
{
    const int position = GetExtensionIDByNID(cert, NID_key_usage, -1);
    uint32_t bits = 0;
    if (position < 0 ||
        clientkit::KeyUsageOf(X509_get_ext(cert, position), bits) != clientkit::ExtRead::Value)
        return 0;
    usage |= bits;
    return 1;
}

int X509Certificate::ParseExtendedKeyUsage(x509_st* cert, StringVector& usages)
{
    std::vector<std::string> oids;
    if (!ReadOidExtension(cert, NID_ext_key_usage, clientkit::ExtendedKeyUsagesOf, oids))
        return 0;
    for (auto oid = oids.rbegin(); oid != oids.rend(); ++oid)
        usages.Add(tarnstd::TarnString(oid->c_str()));
    return 1;
}

int X509Certificate::ParseCertificatePolicies(x509_st* cert, StringVector& policies)
{
    std::vector<std::string> oids;
    if (!ReadOidExtension(cert, NID_certificate_policies, clientkit::PolicyOidsOf, oids))
        return 0;
    for (const std::string& oid : oids)
        policies.Add(tarnstd::TarnString(oid.c_str()));
    return 1;
}

int X509Certificate::ParseQCStatements(x509_st* cert, tarnstd::TarnVector<QcStatement>& statements)
{
    const int position = GetExtensionIDByNID(cert, NID_qcStatements, -1);
    return position < 0 ? 0 : AppendQcStatements(X509_get_ext(cert, position), statements);
}

}  // namespace VelcorLib
