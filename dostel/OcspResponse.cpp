// OcspResponse: decoding, the parsed fields, and verification of the
// signature and the single responses' windows.
#include <dostel/OcspException.h>
#include <dostel/OcspHash.h>
#include <dostel/OcspResponse.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include "dostel/ocsp_fail.h"
#include "dostel/ocsp_ptr.h"
#include "dostel/ocsp_time.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"
#include "support/tarn_x509name.h"
#include "support/text.h"

namespace DostelLib {

// velcor allocates these objects itself and reads producedAt, the NID and
// the single responses in place.
static_assert(std::is_polymorphic_v<OcspResponse> && sizeof(OcspResponse) == 152,
              "OcspResponse layout changed");
static_assert(!std::is_polymorphic_v<OcspResponderId> && sizeof(OcspResponderId) == 40,
              "OcspResponderId layout changed");

namespace {

using X509StorePtr = OsslPtr<X509_STORE, X509_STORE_free>;

// The response's logger, which also keeps the BasicOCSPResponse decoded
// from the response's bytes: Verify checks the structure Decode made
// rather than decoding the bytes again (with OpenSSL 3.0 every decode sets
// up the carried certificates' keys anew: a third of a verification). It
// sits behind the logger pointer because the layout shared with velcor
// has no other room. Copies never share it (OCSP_BASICRESP has no
// reference count, and copies are used from other threads).
class ResponseLogger : public Logger
{
public:
    ResponseLogger() : Logger(u"OcspResponse") {}

    OcspBasicRespPtr decoded;  // of m_aResponse, or null
};

OcspBasicRespPtr& DecodedOf(Logger* logger)
{
    return static_cast<ResponseLogger*>(logger)->decoded;
}

// A stack that lends the caller's certificates to OpenSSL without owning
// them.
struct X509StackViewFree
{
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_free(s); }
};
using X509StackViewPtr = std::unique_ptr<STACK_OF(X509), X509StackViewFree>;

// One length of a DER header at p (within end); false when it does not fit.
bool ReadLength(const unsigned char*& p, const unsigned char* end, size_t& length)
{
    if (p >= end)
        return false;
    const unsigned char first = *p++;
    if (first < 0x80) {
        length = first;
    } else {
        const size_t octets = first & 0x7F;
        if (octets == 0 || octets > sizeof(size_t) || static_cast<size_t>(end - p) < octets)
            return false;
        length = 0;
        for (size_t i = 0; i < octets; ++i)
            length = (length << 8) | *p++;
    }
    return length <= static_cast<size_t>(end - p);
}

// Steps into the TLV at p, which must carry `tag` (one octet): p is left at
// its contents and `end` at their end. False for another tag or a length
// that does not fit, the indefinite form of BER included.
bool Enter(const unsigned char*& p, const unsigned char*& end, unsigned char tag)
{
    size_t length = 0;
    if (p >= end || *p++ != tag || !ReadLength(p, end, length))
        return false;
    end = p + length;
    return true;
}

// Steps over the whole TLV at p, which must carry `tag`.
bool Skip(const unsigned char*& p, const unsigned char* end, unsigned char tag)
{
    const unsigned char* inner = end;
    if (!Enter(p, inner, tag))
        return false;
    p = inner;
    return true;
}

// RFC 6960 section 4.2.1
//   ResponseData ::= SEQUENCE {
//      version              [0] EXPLICIT Version DEFAULT v1,
//      responderID              ResponderID,
//      ... }
// The version of the ResponseData encoded at [p, end): absent gives 0
// (v1); false when the encoding cannot be read.
bool VersionIn(const unsigned char* p, const unsigned char* end, uint32_t& version)
{
    if (!Enter(p, end, 0x30))  // ResponseData
        return false;
    if (p == end || *p != 0xA0) {  // no [0]: DEFAULT v1
        version = 0;
        return true;
    }
    if (!Enter(p, end, 0xA0) || !Enter(p, end, 0x02))  // version: INTEGER
        return false;
    const size_t n = static_cast<size_t>(end - p);
    if (n == 0 || n > 4)
        return false;
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i)
        value = (value << 8) | p[i];
    version = value;
    return true;
}

// OpenSSL 3.0 has no getter for the version: it is read from the bytes the
// response was decoded from, down the path
//   OCSPResponse / responseBytes [0] / ResponseBytes / response OCTET STRING
//   / BasicOCSPResponse / tbsResponseData
// without re-encoding the ResponseData (as large as the whole response).
// Only where those bytes take a BER form on the way (indefinite lengths, a
// constructed OCTET STRING) is the decoded ResponseData encoded again.
bool ResponseDataVersion(const unsigned char* der, size_t size, const OCSP_RESPDATA* data,
                         uint32_t& version)
{
    const unsigned char* p = der;
    const unsigned char* end = der + size;
    if (Enter(p, end, 0x30) && Skip(p, end, 0x0A) &&   // OCSPResponse, responseStatus
        Enter(p, end, 0xA0) && Enter(p, end, 0x30) &&  // responseBytes
        Skip(p, end, 0x06) && Enter(p, end, 0x04) &&   // responseType, response
        Enter(p, end, 0x30))                           // BasicOCSPResponse
        return VersionIn(p, end, version);             // tbsResponseData
    unsigned char* encoded = nullptr;
    const int length = i2d_OCSP_RESPDATA(const_cast<OCSP_RESPDATA*>(data), &encoded);
    std::unique_ptr<unsigned char, OpenSslMemFree> owned(encoded);
    return length > 0 && encoded && VersionIn(encoded, encoded + length, version);
}

// The carried certificate the ResponderID names: byKey, the SHA-1 of its
// subjectPublicKey bits (RFC 6960 section 4.2.1, KeyHash); byName, its
// subject.
X509* FindResponderCertificate(const STACK_OF(X509) * certificates,
                               const ASN1_OCTET_STRING* keyHash, const X509_NAME* name)
{
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        if (keyHash) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (X509_pubkey_digest(certificate, EVP_sha1(), digest, &length) == 1 &&
                static_cast<int>(length) == ASN1_STRING_length(keyHash) &&
                std::memcmp(digest, ASN1_STRING_get0_data(keyHash), length) == 0)
                return certificate;
        } else if (name && X509_NAME_cmp(X509_get_subject_name(certificate), name) == 0) {
            return certificate;
        }
    }
    return nullptr;
}

}  // namespace

OcspResponderId::OcspResponderId() : m_wszName(u"") {}

OcspResponderId::OcspResponderId(const OcspResponderId& other)
    : m_wszName(other.m_wszName), m_aKey(other.m_aKey)
{}

OcspResponderId& OcspResponderId::operator=(const OcspResponderId& other)
{
    if (this == &other)
        return *this;
    m_wszName = other.m_wszName;
    m_aKey = other.m_aKey;
    return *this;
}

OcspResponderId::~OcspResponderId() {}

void OcspResponderId::Reset()
{
    m_wszName.clear();
    m_aKey.RemoveAll();
}

OcspResponse::OcspResponse()
    : m_pLogger(new ResponseLogger()), m_nVersion(0), m_dtProducedAt(0), m_nSignatureAlgorithm(0),
      m_eStatus(ocspRespStatusSuccessful), m_pResponderCertificate(nullptr)
{}

OcspResponse::OcspResponse(const OcspResponse& other)
    : m_aResponse(other.m_aResponse), m_pLogger(nullptr), m_nVersion(other.m_nVersion),
      m_dtProducedAt(other.m_dtProducedAt), m_nSignatureAlgorithm(other.m_nSignatureAlgorithm),
      m_eStatus(other.m_eStatus), m_ResponderId(other.m_ResponderId),
      m_vSingleResponses(other.m_vSingleResponses), m_pResponderCertificate(nullptr)
{
    std::unique_ptr<OcspCertificate> responder(
        other.m_pResponderCertificate ? new OcspCertificate(*other.m_pResponderCertificate)
                                      : nullptr);
    m_pLogger = new ResponseLogger();
    m_pResponderCertificate = responder.release();
}

OcspResponse& OcspResponse::operator=(const OcspResponse& other)
{
    if (this == &other)
        return *this;
    // Every copy is made before anything of this object is released: a copy
    // that throws leaves it as it was, and no pointer is left dangling.
    OcspArray<unsigned char> response(other.m_aResponse);
    OcspResponderId responderId(other.m_ResponderId);
    OcspVector<OcspSingleResponse> singles(other.m_vSingleResponses);
    std::unique_ptr<OcspCertificate> responder(
        other.m_pResponderCertificate ? new OcspCertificate(*other.m_pResponderCertificate)
                                      : nullptr);
    // The containers allocate as they are assigned; should one run out of
    // memory, the object is left reset, never half replaced.
    try {
        m_aResponse = response;
        m_ResponderId = responderId;
        m_vSingleResponses = singles;
    } catch (...) {
        Reset();
        throw;
    }
    m_nVersion = other.m_nVersion;
    m_dtProducedAt = other.m_dtProducedAt;
    m_nSignatureAlgorithm = other.m_nSignatureAlgorithm;
    m_eStatus = other.m_eStatus;
    delete m_pResponderCertificate;
    m_pResponderCertificate = responder.release();
    DecodedOf(m_pLogger).reset();  // of the old bytes
    return *this;
}

OcspResponse::~OcspResponse()
{
    delete m_pResponderCertificate;
    m_pResponderCertificate = nullptr;
    if (m_pLogger)
        m_pLogger->Close();
    delete static_cast<ResponseLogger*>(m_pLogger);
    m_pLogger = nullptr;
}

void OcspResponse::Reset()
{
    m_aResponse.RemoveAll();
    m_nVersion = 0;
    m_dtProducedAt = 0;
    m_nSignatureAlgorithm = 0;
    m_eStatus = ocspRespStatusSuccessful;
    m_ResponderId.Reset();
    m_vSingleResponses.RemoveAll();
    delete m_pResponderCertificate;
    m_pResponderCertificate = nullptr;
    DecodedOf(m_pLogger).reset();
}

void OcspResponse::Decode(const unsigned char* data, unsigned long size)
{
    if (!data)
        Fail(m_pLogger, u"Decode: pResponse=NULL", OcspException::kErrNoResponse);
    if (size == 0)
        Fail(m_pLogger, u"Decode: nSize=0", OcspException::kErrResponseSizeMismatch);
    Reset();
    m_aResponse.Append(data, size);
    ERR_clear_error();
    OcspResponsePtr response = DecodeOcspResponse(data, size);
    if (!response)
        Fail(m_pLogger, u"Decode: Error d2i_OCSP_RESPONSE", OcspException::kErrInvalidResponse);
    ocsp_basic_response_st* basic = nullptr;
    Parse(response.get(), &basic);
    DecodedOf(m_pLogger).reset(basic);
}

void OcspResponse::Decode(const OcspArray<unsigned char>& der)
{
    // The array is copied before Reset empties this object's own.
    const OcspArray<unsigned char> bytes(der);
    Decode(bytes.GetData(), static_cast<unsigned long>(bytes.GetSize()));
}

// RFC 6960 section 4.2.1
//   OCSPResponse ::= SEQUENCE {
//      responseStatus         OCSPResponseStatus,
//      responseBytes          [0] EXPLICIT ResponseBytes OPTIONAL }
//   BasicOCSPResponse ::= SEQUENCE {
//      tbsResponseData      ResponseData,
//      signatureAlgorithm   AlgorithmIdentifier,
//      signature            BIT STRING,
//      certs            [0] EXPLICIT SEQUENCE OF Certificate OPTIONAL }
//   ResponseData ::= SEQUENCE {
//      version              [0] EXPLICIT Version DEFAULT v1,
//      responderID              ResponderID,
//      producedAt               GeneralizedTime,
//      responses                SEQUENCE OF SingleResponse,
//      responseExtensions   [1] EXPLICIT Extensions OPTIONAL }
//   ResponderID ::= CHOICE { byName [1] Name, byKey [2] KeyHash }
// Only a successful status carries responseBytes. Everything is read into
// locals; the object takes the fields only when all of them parsed.
void OcspResponse::Parse(ocsp_response_st* response, ocsp_basic_response_st** basicOut)
{
    if (!response)
        Fail(m_pLogger, u"Parse: pResp is NULL", OcspException::kErrBadParameter, u"pResp=NULL");
    const int status = OCSP_response_status(response);  // responseStatus
    m_eStatus = static_cast<ocspResponseStatus>(status);
    if (status != OCSP_RESPONSE_STATUS_SUCCESSFUL)
        return;

    OcspBasicRespPtr basic(OCSP_response_get1_basic(response));  // responseBytes
    if (!basic)
        Fail(m_pLogger, u"Parse: Error OCSP_response_get1_basic",
             OcspException::kErrInvalidResponse);
    const OCSP_RESPDATA* data = OCSP_resp_get0_respdata(basic.get());  // tbsResponseData
    if (!data)
        Fail(m_pLogger, u"Parse: pRespData is NULL", OcspException::kErrInvalidResponse);
    uint32_t version = 0;
    if (!ResponseDataVersion(m_aResponse.GetData(), m_aResponse.GetSize(), data,
                             version))  // version
        Fail(m_pLogger, u"Parse: Bad version", OcspException::kErrParseResponse);

    const ASN1_GENERALIZEDTIME* producedAtTime = OCSP_resp_get0_produced_at(basic.get());
    if (!producedAtTime)
        Fail(m_pLogger, u"Parse: Bad producedAt", OcspException::kErrParseResponse,
             u"pRespData->producetAt=NULL");
    int64_t producedAt = 0;
    // A producedAt that does not parse is as unusable as a missing one.
    if (!OcspTimeSeconds(producedAtTime, producedAt))  // producedAt
        Fail(m_pLogger, u"Parse: Bad producedAt", OcspException::kErrParseResponse,
             u"pRespData->producetAt");

    const X509_ALGOR* algorithm = OCSP_resp_get0_tbs_sigalg(basic.get());  // signatureAlgorithm
    const ASN1_OBJECT* algorithmOid = nullptr;
    if (algorithm)
        X509_ALGOR_get0(&algorithmOid, nullptr, nullptr, algorithm);
    const int signatureNid = algorithmOid ? OBJ_obj2nid(algorithmOid) : NID_undef;
    if (signatureNid == NID_undef)
        Fail(m_pLogger, u"Parse: Parsing signature algorithm failed.",
             OcspException::kErrAlgorithmNotSupported);

    const ASN1_OCTET_STRING* keyHash = nullptr;  // responderID
    const X509_NAME* name = nullptr;
    if (OCSP_resp_get0_id(basic.get(), &keyHash, &name) != 1 || (!keyHash && !name))
        Fail(m_pLogger, u"Parse: Bad responderId", OcspException::kErrParseResponse,
             u"pRespData->responderId=NULL");
    OcspResponderId responderId;
    if (name) {
        std::unique_ptr<char, decltype(&std::free)> printed(TARN_X509Name_Print(name, "UTF-8", 0),
                                                            &std::free);
        if (!printed)
            Fail(m_pLogger, u"Parse: Error OCSP_RESPID_NAME", OcspException::kErrParseResponse);
        responderId.m_wszName = NarrowToWide(printed.get(), "UTF-8").c_str();
    } else {
        const int length = i2d_ASN1_OCTET_STRING(keyHash, nullptr);
        if (length < 1)
            Fail(m_pLogger, u"Parse: Error OCSP_RESPID_KEY", OcspException::kErrParseResponse);
        OcspArray<unsigned char> key(static_cast<size_t>(length));
        unsigned char* p = key.GetData();
        if (i2d_ASN1_OCTET_STRING(keyHash, &p) != length)
            Fail(m_pLogger, u"Parse: Encode OCSP_RESPID_KEY failed",
                 OcspException::kErrParseResponse);
        // KeyHash ::= OCTET STRING -- SHA-1 hash of responder's public key
        if (ASN1_STRING_length(keyHash) != SHA_DIGEST_LENGTH)
            Fail(m_pLogger, u"Parse: Incorrect length of responder's key hash",
                 OcspException::kErrParseResponse);
        responderId.m_aKey = key;
    }
    std::unique_ptr<OcspCertificate> responder;
    if (X509* found = FindResponderCertificate(OCSP_resp_get0_certs(basic.get()), keyHash, name)) {
        // The certificate decoded with the response becomes the object's
        // own (one more reference; the response's goes with it), rather
        // than a duplicate decoded once more.
        responder.reset(new OcspCertificate());
        X509_up_ref(found);
        X509Ptr reference(found);
        responder->ParseX509(reference.get());
        reference.release();
    }

    // responses, read where they will stay: room for all of them first
    // (growth copies every element), then each is appended blank and parsed
    // in place, so none is copied. Their number is bounded by the DER
    // itself: each takes at least the few dozen bytes of a CertID. Decode
    // has reset the object; a failure empties the vector again.
    const int count = OCSP_resp_count(basic.get());
    try {
        m_vSingleResponses.SetSize(count > 0 ? static_cast<size_t>(count) : 0);
        const OcspSingleResponse blank;
        for (int i = 0; i < count; ++i) {
            OCSP_SINGLERESP* single = OCSP_resp_get0(basic.get(), i);
            if (!single)
                Fail(m_pLogger, u"Parse: Error OCSP_resp_get0", OcspException::kErrParseResponse);
            m_vSingleResponses.Add(blank);
            m_vSingleResponses.GetAt(static_cast<size_t>(i)).Parse(single);
        }
    } catch (...) {
        m_vSingleResponses.RemoveAll();
        throw;
    }

    // Commit: the responder id first (it may run out of memory), then the
    // fields that cannot fail.
    try {
        m_ResponderId = responderId;
    } catch (...) {
        m_ResponderId.Reset();
        m_vSingleResponses.RemoveAll();
        throw;
    }
    m_nVersion = version;
    m_dtProducedAt = producedAt;
    m_nSignatureAlgorithm = signatureNid;
    m_pResponderCertificate = responder.release();
    if (basicOut)
        *basicOut = basic.release();
    ERR_clear_error();
}

OcspArray<unsigned char> OcspResponse::Encode() const
{
    return m_aResponse;
}

OcspArray<unsigned char> OcspResponse::GetBasicResponse() const
{
    if (m_aResponse.GetSize() == 0)
        return OcspArray<unsigned char>();
    ERR_clear_error();
    OcspResponsePtr response = DecodeOcspResponse(m_aResponse.GetData(), m_aResponse.GetSize());
    if (!response)
        Fail(m_pLogger, u"GetBasicResponse: Error d2i_OCSP_RESPONSE",
             OcspException::kErrAsn1Decoding);
    OcspBasicRespPtr basic(OCSP_response_get1_basic(response.get()));
    if (!basic)
        Fail(m_pLogger, u"GetBasicResponse: Error OCSP_response_get1_basic",
             OcspException::kErrAsn1Decoding);
    const int length = i2d_OCSP_BASICRESP(basic.get(), nullptr);
    if (length <= 0)
        Fail(m_pLogger, u"GetBasicResponse: Error i2d_OCSP_BASICRESP(nLen<=0)",
             OcspException::kErrAsn1Encoding);
    OcspArray<unsigned char> der(static_cast<size_t>(length));
    unsigned char* p = der.GetData();
    if (i2d_OCSP_BASICRESP(basic.get(), &p) != length)
        Fail(m_pLogger, u"GetBasicResponse: Error i2d_OCSP_BASICRESP",
             OcspException::kErrAsn1Encoding);
    return der;
}

OcspArray<unsigned char> OcspResponse::GetSHA1Hash() const
{
    OcspHash hash(OcspHash::ocspHashSHA1);
    hash.Update(m_aResponse);
    OcspArray<unsigned char> digest;
    hash.Finish(digest);
    return digest;
}

StlString OcspResponse::GetSHA1HashHex() const
{
    const OcspArray<unsigned char> digest = GetSHA1Hash();
    return StlString(BytesToHex(digest.GetData(), digest.GetSize(), 1, nullptr).c_str());
}

int OcspResponse::Equals(const OcspResponse& other) const
{
    return this == &other || m_aResponse == other.m_aResponse ? 1 : 0;
}

bool OcspResponse::operator==(const OcspResponse& other)
{
    return Equals(other) == 1;
}

bool OcspResponse::operator!=(const OcspResponse& other)
{
    return Equals(other) == 0;
}

// RFC 6960 section 3.2: the client checks the signature, that the signer
// is the CA that issued the certificate or a responder it delegated to (an
// id-kp-OCSPSigning certificate it issued), and that thisUpdate and
// nextUpdate bracket the present time. OCSP_basic_verify does the first
// two against a store of the caller's CA certificates.
void OcspResponse::Verify(const OcspVector<OcspCertificate>* caCertificates)
{
    if (m_pLogger->IsDebugEnabled())
        m_pLogger->Debug(u"Verify OCSP response...");
    if (m_eStatus != ocspRespStatusSuccessful)
        Fail(m_pLogger, u"Verify: m_eStatus!=ocspRespStatusSuccessful",
             OcspException::kErrInvalidResponseStatus);
    if (m_aResponse.GetSize() == 0)
        Fail(m_pLogger, u"Verify: m_aResponse is empty", OcspException::kErrNoResponse);
    if (m_vSingleResponses.GetSize() == 0)
        Fail(m_pLogger, u"Verify: m_vSingleResponses is empty", OcspException::kErrNoResponse);

    X509StorePtr store;
    X509StackViewPtr cas(sk_X509_new_null());
    unsigned long flags = 0;
    if (caCertificates && caCertificates->GetSize() != 0) {
        if (!cas)
            Fail(m_pLogger, u"Verify: Error sk_X509_new_null", OcspException::kErrInternal);
        for (size_t i = 0; i < caCertificates->GetSize(); ++i) {
            X509* certificate = caCertificates->GetAt(i).GetX509();
            if (!certificate)
                Fail(m_pLogger, u"Verify: CA certificate is NULL.", OcspException::kErrInternal,
                     u"pCACertX509=NULL");
            if (sk_X509_push(cas.get(), certificate) <= 0)
                FailWithQueue(m_pLogger, "Verify: Error sk_X509_value", OcspException::kErrInternal,
                              u"pCACertX509=NULL");
        }
        ERR_clear_error();
        store.reset(X509_STORE_new());
        if (!store)
            FailWithQueue(m_pLogger, "Verify: Error X509_STORE_new", OcspException::kErrInternal,
                          u"pCACertsX509Store=NULL");
        for (int i = 0; i < sk_X509_num(cas.get()); ++i) {
            X509* certificate = sk_X509_value(cas.get(), i);
            ERR_clear_error();
            if (X509_STORE_add_cert(store.get(), certificate) != 1) {
                // A certificate already in the store is no failure (OpenSSL
                // 3.0 no longer reports one; older versions did).
                const unsigned long error = ERR_peek_last_error();
                if (ERR_GET_LIB(error) != ERR_LIB_X509 ||
                    ERR_GET_REASON(error) != X509_R_CERT_ALREADY_IN_HASH_TABLE)
                    FailWithQueue(m_pLogger, "Verify: Error X509_STORE_add_cert",
                                  OcspException::kErrInternal);
                ERR_clear_error();
            }
            if (m_pLogger->IsDebugEnabled()) {
                // Serial numbers are usually 16-20 bytes: -1 when it does
                // not fit, without leaving "too large" on the queue.
                int64_t serial = -1;
                ERR_set_mark();
                if (ASN1_INTEGER_get_int64(&serial, X509_get0_serialNumber(certificate)) != 1)
                    serial = -1;
                ERR_pop_to_mark();
                char subject[256] = {};
                X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
                const std::u16string text = Utf8ToWideLenient(subject, std::strlen(subject));
                m_pLogger->DebugF(u"certificate CA: SN=%lli '%ls'", static_cast<long long>(serial),
                                  text.c_str());
            }
        }
    } else {
        // RFC 6960 section 3.2 item 2 is not checked: any key whose
        // certificate the response carries passes.
        flags = OCSP_NOVERIFY;
        if (m_pLogger->IsWarningEnabled())
            m_pLogger->Warning(u"Verify: no CA certificates, signer not checked");
    }

    ERR_clear_error();
    OCSP_BASICRESP* decoded = DecodedBasicResponse();
    if (!decoded)
        Fail(m_pLogger, u"Verify: Error d2i_OCSP_BASICRESP", OcspException::kErrAsn1Decoding);
    // The CA certificates also go in as `certs`, without OCSP_TRUSTOTHER: a
    // CA that signs its answers itself may leave its certificate out of the
    // response (RFC 6960 section 4.2.1, certs OPTIONAL); the signer found
    // there is still chained and authorised.
    ERR_clear_error();
    if (OCSP_basic_verify(decoded, store ? cas.get() : nullptr, store.get(), flags) != 1) {
        const unsigned long error = ERR_peek_last_error();
        const bool signature =
            ERR_GET_LIB(error) == ERR_LIB_OCSP && ERR_GET_REASON(error) == OCSP_R_SIGNATURE_FAILURE;
        FailWithQueue(m_pLogger, "Verify: Error OCSP_basic_verify",
                      signature ? OcspException::kErrInvalidSignature
                                : OcspException::kErrResponseVerification);
    }
    ERR_clear_error();
    for (size_t i = 0; i < m_vSingleResponses.GetSize(); ++i)
        m_vSingleResponses.GetAt(i).CheckValidity(300);
}

ocsp_basic_response_st* OcspResponse::DecodedBasicResponse()
{
    OcspBasicRespPtr& decoded = DecodedOf(m_pLogger);
    if (!decoded && m_eStatus == ocspRespStatusSuccessful && m_aResponse.GetSize() != 0)
        decoded = DecodeBasicResponse(m_aResponse.GetData(), m_aResponse.GetSize());
    return decoded.get();
}

unsigned long OcspResponse::GetVersion() const
{
    return m_nVersion;
}

int64_t OcspResponse::GetProducedAt() const
{
    return m_dtProducedAt;
}

int OcspResponse::GetSignatureAlgorithmNID() const
{
    return m_nSignatureAlgorithm;
}

auto OcspResponse::GetStatus() const -> ocspResponseStatus
{
    return m_eStatus;
}

const OcspResponderId& OcspResponse::GetResponderId() const
{
    return m_ResponderId;
}

const OcspVector<OcspSingleResponse>& OcspResponse::GetSingleResponses() const
{
    return m_vSingleResponses;
}

const OcspCertificate* OcspResponse::GetResponderCertificate() const
{
    return m_pResponderCertificate;
}

StlString OcspResponse::GetSignatureAlgorithmName() const
{
    ERR_set_mark();
    const char* name = OBJ_nid2ln(m_nSignatureAlgorithm);
    ERR_pop_to_mark();
    return StlString(name ? name : "");
}

StlString OcspResponse::GetStatusString() const
{
    return StlString(OCSP_response_status_str(static_cast<long>(m_eStatus)));
}

}  // namespace DostelLib
