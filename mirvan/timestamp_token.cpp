#include "mirvan/timestamp_token.h"

#include <mirvan/TspException.h>
#include <mirvan/TspHash.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509_vfy.h>

#include "mirvan/tarn_cms.h"
#include "mirvan/tarn_ts_resp.h"
#include "mirvan/timestamp_request.h"
#include "mirvan/tsp_clock.h"
#include "mirvan/tsp_fail.h"
#include "support/cms_certificate_set.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"
#include "support/tarn_util.h"
#include "support/text.h"

namespace MirvanLib {

namespace {

using CmsPtr = OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using TstInfoPtr = OsslPtr<TS_TST_INFO, TS_TST_INFO_free>;
using X509StorePtr = OsslPtr<X509_STORE, X509_STORE_free>;

struct BorrowedX509StackFree
{
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_free(s); }
};
using BorrowedX509StackPtr = std::unique_ptr<STACK_OF(X509), BorrowedX509StackFree>;

// RFC 3161 §2.4.2 allows the TSA's clock and ours to differ; this client
// accepts a genTime up to five minutes either side of now.
constexpr double kMaxClockDifference = 300.0;
// Longest OID text taken from a token. Real TSAs use policy OIDs of over
// 127 characters (the interop sample validation/tst-two-refs.tst has 180),
// so the bound only keeps a hostile OID of thousands of arcs out; a DER OID
// of up to about 340 bytes fits.
constexpr int kOidTextRoom = 1024;
constexpr const char* kTimeFormat = "%d.%m.%Y %H:%M:%S";

// Numeric text of an OID in 1..kOidTextRoom-1 characters; OBJ_obj2txt
// returns the full length even when the buffer is shorter, so the length
// decides.
bool OidText(const ASN1_OBJECT* oid, std::string& text)
{
    if (!oid || OBJ_length(oid) < 1)
        return false;
    char buffer[kOidTextRoom];
    int n = OBJ_obj2txt(buffer, sizeof buffer, oid, 1);
    if (n < 1 || n >= kOidTextRoom)
        return false;
    text.assign(buffer, static_cast<size_t>(n));
    return true;
}

// INTEGER -> magnitude bytes and sign. RFC 3161 §2.4.2 gives serialNumber
// and nonce no sign rule of their own, and real TSAs draw nonces as random
// bytes that they encode as they come, top bit and all: the D-Trust,
// PostSignum and BOSA tokens of the interop samples carry negative nonces
// (Signature-C-DE_CRY-3.p7m, dss-1401/sig_with_atsv2.p7s,
// evidence-record/Double-C-E-ERS.p7m). The value is kept as it stands;
// only the check against a request of ours compares it, and our requests
// never send a negative nonce.
void ReadBigNumber(const ASN1_INTEGER* value, const char16_t* field, TspBigNumber& out,
                   bool& negative)
{
    if (!value || ASN1_STRING_length(value) <= 0)
        return;
    BignumPtr number(ASN1_INTEGER_to_BN(value, nullptr));
    if (!number)
        Fail(nullptr, nullptr, TspException::kErrAsn1Decoding, field);
    int bytes = BN_num_bytes(number.get());
    if (bytes < 0 || bytes > static_cast<int>(sizeof out.data))
        Fail(nullptr, nullptr, TspException::kErrOutOfBounds, field);
    std::memset(out.data, 0, sizeof out.data);
    BN_bn2bin(number.get(), out.data);
    out.length = bytes;
    negative = BN_is_negative(number.get()) != 0;
}

std::u16string Wide(const std::string& text)
{
    return NarrowToWide(text.c_str(), "char");
}

std::u16string HexOrNone(const TspArray<unsigned char>& bytes)
{
    if (bytes.IsEmpty())
        return u"None";
    return Wide(BytesToHex(bytes.GetData(), bytes.GetSize(), 1, nullptr));
}

std::u16string DecimalOrNone(const TspBigNumber& number, bool negative)
{
    if (number.length <= 0)
        return u"None";
    BignumPtr value(BN_bin2bn(number.data, number.length, nullptr));
    if (value)
        BN_set_negative(value.get(), negative ? 1 : 0);
    char* text = value ? BN_bn2dec(value.get()) : nullptr;
    OpenSslMemPtr<char> owned(text);
    return text ? Wide(text) : u"None";
}

std::u16string UtcText(int64_t time)
{
    return FormatTime(kTimeFormat, &time, false);
}

// The ContentInfo CMS_verify is to check; a DER that no longer decodes
// fails the check (122).
CmsPtr DecodeToVerify(const TspArray<unsigned char>& der, Logger* logger)
{
    ERR_clear_error();
    const unsigned char* p = der.GetData();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.GetSize())));
    if (!cms)
        FailWithOpenSsl(logger, "Error d2i_CMS_ContentInfo",
                        TspException::kErrSignatureVerification);
    return cms;
}

bool SameBytes(const TspBigNumber& a, const TspBigNumber& b)
{
    return a.length == b.length &&
           (a.length <= 0 || std::memcmp(a.data, b.data, static_cast<size_t>(a.length)) == 0);
}

}  // namespace

TimeStampToken::TimeStampToken()
    : m_pLogger(new Logger(u"TimeStampToken")), m_nVersion(0), m_SerialNumber(), m_Nonce(),
      m_bSerialNegative(false), m_bNonceNegative(false), m_nGenTime(0)
{}

TimeStampToken::TimeStampToken(const TimeStampToken& other)
    : m_pLogger(nullptr), m_aDer(other.m_aDer), m_nVersion(other.m_nVersion),
      m_SerialNumber(other.m_SerialNumber), m_Nonce(other.m_Nonce),
      m_bSerialNegative(other.m_bSerialNegative), m_bNonceNegative(other.m_bNonceNegative),
      m_szPolicyId(other.m_szPolicyId), m_nGenTime(other.m_nGenTime),
      m_szGenTime(other.m_szGenTime), m_MessageImprint(other.m_MessageImprint),
      m_TsaCertificate(other.m_TsaCertificate)
{
    // Last, so that a throwing member copy above leaks no logger.
    m_pLogger = new Logger(u"TimeStampToken");
}

TimeStampToken::~TimeStampToken()
{
    m_pLogger->Close();
    delete m_pLogger;
}

TimeStampToken* TimeStampToken::Clone() const
{
    return new TimeStampToken(*this);
}

void TimeStampToken::Reset()
{
    m_aDer.RemoveAll();
    m_nVersion = 0;
    m_SerialNumber = TspBigNumber();
    m_Nonce = TspBigNumber();
    m_bSerialNegative = false;
    m_bNonceNegative = false;
    m_szPolicyId.clear();
    m_nGenTime = 0;
    m_szGenTime.clear();
    m_MessageImprint.hashAlgorithm = TspHash::tspHashNone;
    m_MessageImprint.hashedMessage.RemoveAll();
    m_TsaCertificate.Reset();
    m_pCms.reset();
}

void TimeStampToken::TakeFrom(TimeStampToken& other)
{
    if (this == &other)
        return;
    Reset();
    if (X509* x509 = other.m_TsaCertificate.GetX509()) {
        if (X509_up_ref(x509) != 1)
            Fail(nullptr, nullptr, TspException::kErrOutOfMemory);
        X509Ptr reference(x509);
        m_TsaCertificate.ParseX509(reference.get());
        reference.release();
    }
    m_nVersion = other.m_nVersion;
    m_SerialNumber = other.m_SerialNumber;
    m_Nonce = other.m_Nonce;
    m_bSerialNegative = other.m_bSerialNegative;
    m_bNonceNegative = other.m_bNonceNegative;
    m_szPolicyId = other.m_szPolicyId;
    m_nGenTime = other.m_nGenTime;
    m_szGenTime = other.m_szGenTime;
    m_MessageImprint.hashAlgorithm = other.m_MessageImprint.hashAlgorithm;
    m_MessageImprint.hashedMessage = other.m_MessageImprint.hashedMessage;
    // The DER last: until it is there the token counts as absent.
    m_aDer = other.m_aDer;
    m_pCms = std::move(other.m_pCms);
    other.Reset();
}

// Present when its subject prints as a non-empty text: every attribute of
// a name prints at least its type, so a subject with an attribute does, and
// the count tells so without printing the name on every check.
bool TimeStampToken::HasTsaCertificate() const
{
    const X509* x509 = m_TsaCertificate.GetX509();
    return x509 && X509_NAME_entry_count(X509_get_subject_name(x509)) > 0;
}

// RFC 3161 §2.4.2
//   TSTInfo ::= SEQUENCE {
//      version         INTEGER { v1(1) },
//      policy          TSAPolicyId,
//      messageImprint  MessageImprint,
//      serialNumber    INTEGER,
//      genTime         GeneralizedTime,
//      accuracy        Accuracy OPTIONAL,
//      ordering        BOOLEAN DEFAULT FALSE,
//      nonce           INTEGER OPTIONAL,
//      tsa             [0] GeneralName OPTIONAL,
//      extensions      [1] IMPLICIT Extensions OPTIONAL }
// accuracy, ordering, tsa and extensions are tolerated and not kept.
void TimeStampToken::Decode(const unsigned char* der, unsigned int length)
{
    Reset();
    if (!der)
        Fail(nullptr, nullptr, TspException::kErrBadParameter);
    ERR_clear_error();
    const unsigned char* p = der;
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(length)));
    if (!cms)
        Fail(nullptr, nullptr, TspException::kErrTokenNotRecognized, u"ContentInfo");
    // Bytes after the ContentInfo would come back from Encode(0) and be
    // stored as part of the token; a TimeStampResp with them is refused too.
    if (p != der + length)
        Fail(nullptr, nullptr, TspException::kErrTokenNotRecognized,
             u"ContentInfo: bytes after its end");
    Decode(std::move(cms), der, length);
}

void TimeStampToken::Decode(CmsPtr cms, const unsigned char* der, unsigned int length)
{
    Reset();
    if (!der || !cms)
        Fail(nullptr, nullptr, TspException::kErrBadParameter);
    TstInfoPtr tst(TARN_TS_GetTstInfo(cms.get()));
    if (!tst)
        Fail(nullptr, nullptr, TspException::kErrAsn1Decoding, u"TSTInfo");

    m_nVersion = static_cast<int32_t>(TS_TST_INFO_get_version(tst.get()));
    ReadNumbers(tst.get());
    ReadPolicy(tst.get());
    ReadImprint(tst.get());
    ReadGenTime(tst.get());
    ReadSignerCertificate(cms.get());
    m_aDer.Append(der, length);
    m_pCms = std::move(cms);
}

void TimeStampToken::ReadNumbers(const TS_TST_INFO* tst)
{
    ReadBigNumber(TS_TST_INFO_get_serial(tst), u"serialNumber", m_SerialNumber, m_bSerialNegative);
    ReadBigNumber(TS_TST_INFO_get_nonce(tst), u"nonce", m_Nonce, m_bNonceNegative);
}

void TimeStampToken::ReadPolicy(const TS_TST_INFO* tst)
{
    const ASN1_OBJECT* policy = TS_TST_INFO_get_policy_id(const_cast<TS_TST_INFO*>(tst));
    if (!policy)
        return;
    std::string text;
    if (!OidText(policy, text))
        Fail(nullptr, nullptr, TspException::kErrAsn1Decoding, u"policy");
    m_szPolicyId = text.c_str();
}

void TimeStampToken::ReadImprint(const TS_TST_INFO* tst)
{
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(const_cast<TS_TST_INFO*>(tst));
    if (!imprint)
        Fail(nullptr, nullptr, TspException::kErrAsn1Decoding, u"messageImprint");
    const ASN1_OCTET_STRING* message = TS_MSG_IMPRINT_get_msg(imprint);
    if (message && ASN1_STRING_length(message) > 0)
        m_MessageImprint.hashedMessage.Append(ASN1_STRING_get0_data(message),
                                              static_cast<size_t>(ASN1_STRING_length(message)));
    const ASN1_OBJECT* oid = nullptr;
    const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
    if (algorithm)
        X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    std::string text;
    if (!OidText(oid, text))
        Fail(nullptr, nullptr, TspException::kErrAsn1Decoding, u"messageImprint.hashAlgorithm");
    // 112 for a digest outside the family's table (MD5, SHA-3, ...).
    m_MessageImprint.hashAlgorithm = TspHash::GetHashAlgorithmByOID(text.c_str());
}

// RFC 3161 §2.4.2: genTime "MUST be expressed as Coordinated Universal Time
// ... the syntax is: YYYYMMDDhhmmss[.s...]Z". The text is kept as carried;
// the value drops the fraction.
void TimeStampToken::ReadGenTime(const TS_TST_INFO* tst)
{
    const ASN1_GENERALIZEDTIME* time = TS_TST_INFO_get_time(tst);
    if (!time || ASN1_STRING_length(time) <= 0)
        Fail(nullptr, nullptr, TspException::kErrAsn1Decoding, u"genTime");
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                     static_cast<size_t>(ASN1_STRING_length(time)));
    m_szGenTime.assign(text.c_str(), text.size());
    size_t zone = text.rfind('Z');
    if (zone == std::string::npos)
        Fail(nullptr, nullptr, TspException::kErrAsn1Decoding, u"genTime");
    size_t point = zone == 0 ? std::string::npos : text.rfind('.', zone - 1);
    if (point != std::string::npos)
        text.erase(point, zone - point);
    int64_t seconds = TARN_ASN1Time2Time(text.c_str());
    if (seconds < 1)
        Fail(nullptr, nullptr, TspException::kErrAsn1Decoding, u"genTime");
    m_nGenTime = seconds;
}

// The certificate that signed the token: the first of the certificate set
// that matches the first SignerInfo's identifier (issuer and serial number,
// or subjectKeyIdentifier). A token may carry no certificates (RFC 3161
// §2.4.1: certReq FALSE); certificates without the signer's are refused.
void TimeStampToken::ReadSignerCertificate(CMS_ContentInfo* cms)
{
    X509StackPtr certificates(CMS_get1_certs(cms));
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (!certificates || sk_X509_num(certificates.get()) < 1 || !signers ||
        sk_CMS_SignerInfo_num(signers) < 1)
        return;
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(signers, 0);
    if (!signer)
        Fail(nullptr, nullptr, TspException::kErrAsn1Decoding, u"signerInfos");
    const X509* match = nullptr;
    for (int i = 0; i < sk_X509_num(certificates.get()) && !match; ++i) {
        X509* candidate = sk_X509_value(certificates.get(), i);
        if (!candidate)
            Fail(nullptr, nullptr, TspException::kErrAsn1Decoding, u"certificates");
        if (CMS_SignerInfo_cert_cmp(signer, candidate) == 0)
            match = candidate;
    }
    // No match: ImportX509 of null throws 102 "pCert=NULL".
    ERR_clear_error();
    if (!match)
        m_TsaCertificate.ImportX509(match);
    // The certificate takes a reference of its own to the decoded one
    // instead of a duplicate, which would decode it (and its key) again.
    if (X509_up_ref(const_cast<X509*>(match)) != 1)
        Fail(nullptr, nullptr, TspException::kErrOutOfMemory);
    X509Ptr reference(const_cast<X509*>(match));
    m_TsaCertificate.ParseX509(reference.get());
    reference.release();
}

// Most tokens carry no attribute certificate: the walker tells so from the
// bytes, without decoding the CMS again. False also when it cannot tell.
bool TimeStampToken::CarriesNoAttributeCertificates() const
{
    std::vector<CmsCertificateChoice> choices;
    if (!ListCmsCertificateChoices(m_aDer.GetData(), m_aDer.GetSize(), choices))
        return false;
    for (const CmsCertificateChoice& c : choices)
        if ((kCmsAttributeCertificates & CmsKindBit(c.kind)) != 0)
            return false;
    return true;
}

CMS_ContentInfo* TimeStampToken::ContentInfoToVerify(CmsPtr& stripped) const
{
    if (CarriesNoAttributeCertificates()) {
        if (!m_pCms)
            m_pCms = DecodeToVerify(m_aDer, m_pLogger);
        return m_pCms.get();
    }
    TspArray<unsigned char> der = Encode(1);
    if (der.IsEmpty())
        Fail(nullptr, nullptr, TspException::kErrTokenNotRecognized);
    stripped = DecodeToVerify(der, m_pLogger);
    return stripped.get();
}

TspArray<unsigned char> TimeStampToken::Encode(int bNoAttributeCert) const
{
    if (!IsPresent())
        Fail(nullptr, nullptr, TspException::kErrNoToken);
    if (!bNoAttributeCert || CarriesNoAttributeCertificates())
        return m_aDer;
    ERR_clear_error();
    const unsigned char* p = m_aDer.GetData();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(m_aDer.GetSize())));
    if (!cms)
        Fail(nullptr, nullptr, TspException::kErrTokenNotRecognized);
    std::vector<unsigned char> stripped;
    if (!TARN_CMS_RemoveAttributeCertificatesDer(cms.get(), m_aDer.GetData(), m_aDer.GetSize(),
                                                 stripped, nullptr))
        Fail(nullptr, nullptr, TspException::kErrAsn1Encoding);
    return TspArray<unsigned char>(stripped.data(), stripped.size());
}

void TimeStampToken::VerifyAnswers(const TimeStampRequest& request) const
{
    bool errors = m_pLogger->IsErrorEnabled() != 0;
    if (!IsPresent())
        Fail(m_pLogger, u"Verify: No token present.", TspException::kErrNoToken);

    const TspMessageImprint& asked = request.GetMessageImprint();
    if (asked.hashAlgorithm != m_MessageImprint.hashAlgorithm ||
        asked.hashedMessage != m_MessageImprint.hashedMessage) {
        if (errors)
            m_pLogger->ErrorF(u"Verify: Hash not correct (req:%ls resp:%ls).",
                              HexOrNone(asked.hashedMessage).c_str(),
                              HexOrNone(m_MessageImprint.hashedMessage).c_str());
        Fail(nullptr, nullptr, TspException::kErrHashMismatch);
    }
    if (m_bNonceNegative || !SameBytes(request.GetNonce(), m_Nonce)) {
        if (errors)
            m_pLogger->ErrorF(u"Verify: Nonce not correct (req:%ls resp:%ls).",
                              DecimalOrNone(request.GetNonce(), false).c_str(),
                              DecimalOrNone(m_Nonce, m_bNonceNegative).c_str());
        Fail(nullptr, nullptr, TspException::kErrNonceMismatch);
    }
}

void TimeStampToken::Verify(const TimeStampRequest& request) const
{
    if (m_pLogger->IsDebugEnabled())
        m_pLogger->Debug(u"Verify");
    VerifyAnswers(request);
    bool errors = m_pLogger->IsErrorEnabled() != 0;
    const StlString& policy = request.GetPolicy();
    if (!policy.empty() && !policy.equals(m_szPolicyId)) {
        if (errors)
            m_pLogger->ErrorF(u"Verify: Policy not correct (req:%ls resp:%ls).",
                              Wide(policy.c_str()).c_str(),
                              Wide(m_szPolicyId.c_str() ? m_szPolicyId.c_str() : "").c_str());
        Fail(nullptr, nullptr, TspException::kErrPolicyMismatch);
    }
    int64_t now = TspNow();
    double difference = static_cast<double>(m_nGenTime) - static_cast<double>(now);
    if (difference < -kMaxClockDifference || difference > kMaxClockDifference) {
        if (errors)
            m_pLogger->ErrorF(u"Verify: Time difference is over 5 minutes "
                              u"(tokentime(UTC):%ls systime(UTC):%ls).",
                              UtcText(m_nGenTime).c_str(), UtcText(now).c_str());
        Fail(nullptr, nullptr, TspException::kErrTimeOutOfTolerance);
    }
    if (!HasTsaCertificate())
        Fail(m_pLogger, u"Verify: TSA certificate not present.",
             TspException::kErrNoTsaCertificate);
}

void TimeStampToken::VerifySignature(TspVector<TspCertificate>* caCertificates) const
{
    if (!IsPresent())
        Fail(nullptr, nullptr, TspException::kErrNoToken);
    // CMS_verify checks the signed attributes over the DER it writes back,
    // and its reader lets a SET tagged primitive through: bytes the
    // signature does not cover would verify. The walker of the carried
    // bytes refuses what the encoding rules do not allow.
    CmsDerView carried;
    if (!ReadCmsDerView(m_aDer.GetData(), m_aDer.GetSize(), carried, false))
        Fail(m_pLogger, u"VerifySignature: the token's encoding is malformed.",
             TspException::kErrSignatureVerification);
    CmsPtr stripped;
    CMS_ContentInfo* cms = ContentInfoToVerify(stripped);

    BorrowedX509StackPtr anchors(sk_X509_new_null());
    if (!anchors)
        Fail(nullptr, nullptr, TspException::kErrSignatureVerification);
    size_t count = caCertificates ? caCertificates->GetSize() : 0;
    for (size_t i = 0; i < count; ++i) {
        X509* x509 = caCertificates->GetAt(i).GetX509();
        if (!x509)
            Fail(m_pLogger, u"CA certificate is NULL.", TspException::kErrInternal, u"pX509=NULL");
        if (!sk_X509_push(anchors.get(), x509))
            Fail(nullptr, nullptr, TspException::kErrSignatureVerification);
    }

    // RFC 3161 §2.4.1 requires the ESS signing-certificate attribute, and
    // `openssl ts -verify` insists on it too. CMS_CADES checks its ids
    // against the chain it has validated; without anchors there is no such
    // chain (every token would fail), and no certificate is trusted anyway,
    // so that mode checks the signature value alone.
    unsigned int flags = CMS_BINARY | CMS_NOCRL;
    X509StorePtr store;
    const bool anchored = sk_X509_num(anchors.get()) > 0;
    if (!anchored) {
        if (m_pLogger->IsWarningEnabled())
            m_pLogger->Warning(u"VerifySignature: no trust anchors; the signature is checked "
                               u"with the token's own certificate and no path is validated.");
        flags |= CMS_NO_SIGNER_CERT_VERIFY;
    } else {
        flags |= CMS_CADES;
        store.reset(X509_STORE_new());
        if (!store)
            FailWithOpenSsl(m_pLogger, "Error X509_STORE_new",
                            TspException::kErrSignatureVerification);
        for (int i = 0; i < sk_X509_num(anchors.get()); ++i) {
            X509* anchor = sk_X509_value(anchors.get(), i);
            if (!anchor)
                FailWithOpenSsl(m_pLogger, "Error sk_X509_value",
                                TspException::kErrSignatureVerification);
            if (!X509_STORE_add_cert(store.get(), anchor))
                FailWithOpenSsl(m_pLogger, "X509_STORE_add_cert",
                                TspException::kErrSignatureVerification);
            if (m_pLogger->IsDebugEnabled()) {
                char* subject = X509_NAME_oneline(X509_get_subject_name(anchor), nullptr, 0);
                OpenSslMemPtr<char> owned(subject);
                m_pLogger->DebugF(u"certificate CA: SN=%li '%ls'",
                                  ASN1_INTEGER_get(X509_get0_serialNumber(anchor)),
                                  Wide(subject ? subject : "").c_str());
            }
        }
        // Purpose 9: the signer needs extendedKeyUsage timeStamping, and
        // it must be critical (RFC 3161 §2.3).
        if (!X509_STORE_set_purpose(store.get(), X509_PURPOSE_TIMESTAMP_SIGN))
            FailWithOpenSsl(m_pLogger, "X509_STORE_set_purpose",
                            TspException::kErrSignatureVerification);
    }
    ERR_clear_error();
    if (CMS_verify(cms, nullptr, store.get(), nullptr, nullptr, flags) != 1)
        FailWithOpenSsl(m_pLogger, "CMS_verify", TspException::kErrSignatureVerification);
}

}  // namespace MirvanLib
