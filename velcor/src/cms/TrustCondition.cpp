// The trust conditions of a signature policy: extensions, revocation
// requirements, trust points, delta times and the two trust conditions.
#include <velcor/TrustCondition.h>

#include <memory>

#include "esi_read.h"

namespace VelcorLib {

using esi::CloneOf;
using esi::Fail;

// ---- SignaturePolicyExtension ---------------------------------------------

SignaturePolicyExtension::SignaturePolicyExtension() {}

SignaturePolicyExtension::SignaturePolicyExtension(const ESI_SignPolExtn* extension)
{
    ParseESISignPolExtn(extension);
}

// The null check must come first, and the lines after it rely on Fail not returning.
void SignaturePolicyExtension::ParseESISignPolExtn(const ESI_SignPolExtn* extension)
{
    if (!extension)
        Fail(CryptException::kErrBadParameter, u"pSignExt = NULL");
    m_szOID = esi::OidText(extension->extnID);              // extnID
    const ASN1_OCTET_STRING* value = extension->extnValue;  // extnValue
    // The value is passed as pointer and length rather than as a C string, so zero bytes inside
    // the encoding do not cut it short.
    m_aValue.Assign(ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value)));
}

// ---- RevReq, CertRevReq ---------------------------------------------------

RevReq::RevReq() : m_eRevReq(clrCheck) {}

// The member gets clrCheck before the parse so that it has a defined value; a successful parse
// then overwrites it with the encoded one.
RevReq::RevReq(const ESI_RevReq* req) : m_eRevReq(clrCheck)
{
    ParseESIRevReq(req);
}

RevReq::RevReq(const RevReq& other) = default;
RevReq& RevReq::operator=(const RevReq& other) = default;
RevReq::~RevReq() = default;

void RevReq::ParseESIRevReq(const ESI_RevReq* req)
{
    if (!req)
        Fail(CryptException::kErrBadParameter, u"pRevReq = NULL");
    // The encoded number is cast directly, so the enumerators of cptEnuRevReq have to keep the
    // numeric values used in the encoding.
    m_eRevReq = static_cast<cptEnuRevReq>(esi::ReadEnumerated(req->enuRevReq));  // enuRevReq
    esi::ReadExtensions(m_vExtensions, req->exRevReq);                           // exRevReq
}

CertRevReq::CertRevReq() {}

CertRevReq::CertRevReq(const ESI_CertRevReq* req)
{
    ParseESICertRevReq(req);
}

CertRevReq::CertRevReq(const CertRevReq& other) = default;
CertRevReq& CertRevReq::operator=(const CertRevReq& other) = default;
CertRevReq::~CertRevReq() = default;

void CertRevReq::ParseESICertRevReq(const ESI_CertRevReq* req)
{
    if (!req)
        Fail(CryptException::kErrBadParameter, u"pRevReq = NULL");
    // Both halves are mandatory: a null endCertRevReq or caCerts fails inside the RevReq
    // constructor, with the same message as a null req.
    m_endCertRevReq = RevReq(req->endCertRevReq);  // endCertRevReq
    m_caCertsRevReq = RevReq(req->caCerts);        // caCerts [0]
}

// ---- CertificateTrustPoint ------------------------------------------------

CertificateTrustPoint::CertificateTrustPoint()
    : m_pPathLenConstraint(nullptr), m_pRequireExplicitPolicy(nullptr),
      m_pInhibitPolicyMapping(nullptr)
{}

CertificateTrustPoint::CertificateTrustPoint(const ESI_CertificateTrustPoint* point)
    : CertificateTrustPoint()
{
    // The delegated constructor has already finished, so an exception leaving this body also runs
    // the destructor. Release is then called twice, which works because the first call sets the
    // pointers to null.
    try {
        ParseESICertificateTrustPoint(point);
    } catch (...) {
        Release();
        throw;
    }
}

// This constructor does not delegate, so the destructor does not run when it throws, and the catch
// block has to free the counts itself. The pointers start null for that reason: if the third clone
// fails, Release deletes the first two and a null.
CertificateTrustPoint::CertificateTrustPoint(const CertificateTrustPoint& other)
    : m_trustPoint(other.m_trustPoint), m_pPathLenConstraint(nullptr),
      m_vAcceptablePolicySet(other.m_vAcceptablePolicySet), m_pRequireExplicitPolicy(nullptr),
      m_pInhibitPolicyMapping(nullptr)
{
    try {
        m_pPathLenConstraint = CloneOf(other.m_pPathLenConstraint);
        m_pRequireExplicitPolicy = CloneOf(other.m_pRequireExplicitPolicy);
        m_pInhibitPolicyMapping = CloneOf(other.m_pInhibitPolicyMapping);
    } catch (...) {
        Release();
        throw;
    }
}

CertificateTrustPoint& CertificateTrustPoint::operator=(const CertificateTrustPoint& other)
{
    if (this == &other)
        return *this;
    // All three clones are made before this object is touched and are held by unique_ptr, so a
    // failure in any of them leaks nothing and changes nothing.
    std::unique_ptr<uint32_t> pathLen(CloneOf(other.m_pPathLenConstraint));
    std::unique_ptr<uint32_t> require(CloneOf(other.m_pRequireExplicitPolicy));
    std::unique_ptr<uint32_t> inhibit(CloneOf(other.m_pInhibitPolicyMapping));
    m_trustPoint = other.m_trustPoint;
    m_vAcceptablePolicySet = other.m_vAcceptablePolicySet;
    // The old counts go only after the certificate and policy set have been assigned, since those
    // assignments may throw. From here on there are just deletes and pointer moves, which cannot
    // fail halfway.
    Release();
    m_pPathLenConstraint = pathLen.release();
    m_pRequireExplicitPolicy = require.release();
    m_pInhibitPolicyMapping = inhibit.release();
    return *this;
}

CertificateTrustPoint::~CertificateTrustPoint()
{
    Release();
}

// Shared by the destructor, the assignment and the failure paths of two constructors. Resetting
// the pointers to null makes a repeated call harmless, so keep that line when adding another owned
// member.
void CertificateTrustPoint::Release()
{
    delete m_pPathLenConstraint;
    delete m_pRequireExplicitPolicy;
    delete m_pInhibitPolicyMapping;
    m_pPathLenConstraint = m_pRequireExplicitPolicy = m_pInhibitPolicyMapping = nullptr;
}

// The count pointers are set without deleting an earlier value, so this must run on an object
// whose counts are still null, as the constructor provides.
void CertificateTrustPoint::ParseESICertificateTrustPoint(const ESI_CertificateTrustPoint* point)
{
    if (!point)
        Fail(CryptException::kErrBadParameter, u"pTrustPoint = NULL");
    m_trustPoint = X509Certificate(point->trustpoint);  // trustpoint
    // A null pointer records that the field was absent, which readers must keep apart from a count
    // of 0 that was present and is stored as a pointer to 0.
    if (point->pathLenConstraint)                       // pathLenConstraint [0]
        m_pPathLenConstraint = new uint32_t(esi::ReadCount(point->pathLenConstraint));
    // Unlike the counts, the set is passed on without a null check, so an absent list is left to
    // ReadOidList.
    esi::ReadOidList(m_vAcceptablePolicySet,
                     point->acceptablePolicySet);  // acceptablePolicySet [1]
    // nameConstraints [2] is decoded (a malformed one fails the document) and not kept
    if (const ESI_PolicyConstraints* pc = point->policyConstraints) {  // policyConstraints [3]
        // The two counts are independent: a policyConstraints holding just one of them leaves the
        // other pointer null.
        if (pc->requireExplicitPolicy)
            m_pRequireExplicitPolicy = new uint32_t(esi::ReadCount(pc->requireExplicitPolicy));
        if (pc->inhibitPolicyMapping)
            m_pInhibitPolicyMapping = new uint32_t(esi::ReadCount(pc->inhibitPolicyMapping));
    }
}

// ---- DeltaTime ------------------------------------------------------------

DeltaTime::DeltaTime() : m_nSeconds(0), m_nMinutes(0), m_nHours(0), m_nDays(0) {}

DeltaTime::DeltaTime(const ESI_DeltaTime* delta) : DeltaTime()
{
    ParseESIDeltaTime(delta);
}

void DeltaTime::ParseESIDeltaTime(const ESI_DeltaTime* delta)
{
    if (!delta)
        Fail(CryptException::kErrBadParameter, u"pDeltaTime=NULL");
    // Each unit is stored as encoded, with no carrying between them: 90 minutes stays m_nMinutes =
    // 90 with m_nHours = 0. Code that needs a duration has to add up all four fields.
    m_nSeconds = esi::ReadSignedCount(delta->deltaSeconds);  // deltaSeconds
    m_nMinutes = esi::ReadSignedCount(delta->deltaMinutes);  // deltaMinutes
    m_nHours = esi::ReadSignedCount(delta->deltaHours);      // deltaHours
    m_nDays = esi::ReadSignedCount(delta->deltaDays);        // deltaDays
}

// ---- TrustCondition -------------------------------------------------------

TrustCondition::TrustCondition() : m_pRevReq(nullptr) {}

TrustCondition::TrustCondition(const TrustCondition& other)
    : m_vTrustTrees(other.m_vTrustTrees), m_pRevReq(CloneOf(other.m_pRevReq))
{}

TrustCondition& TrustCondition::operator=(const TrustCondition& other)
{
    if (this == &other)
        return *this;
    // Cloning the requirement and assigning the trees can both throw, so they come before the
    // delete; the old requirement is still in place if either fails.
    std::unique_ptr<CertRevReq> req(CloneOf(other.m_pRevReq));
    m_vTrustTrees = other.m_vTrustTrees;
    delete m_pRevReq;
    m_pRevReq = req.release();
    return *this;
}

TrustCondition::~TrustCondition()
{
    delete m_pRevReq;
}

void TrustCondition::ParseESICertRevReq(const ESI_CertRevReq* req)
{
    if (!req)
        Fail(CryptException::kErrBadParameter, u"pCertRevReq = NULL");
    // The new requirement is parsed completely before the old one is deleted, so a malformed
    // structure leaves the earlier one in place. A repeated call replaces the requirement.
    std::unique_ptr<CertRevReq> parsed(new CertRevReq(req));
    delete m_pRevReq;
    m_pRevReq = parsed.release();
}

void TrustCondition::ParseCertificateTrustTrees(const STACK_OF(ESI_CERTIFICATE_TRUST_POINT) * trees)
{
    if (!trees)
        Fail(CryptException::kErrBadParameter, u"pTrustTrees = NULL");
    // Points are appended to whatever the vector already holds, and null entries are skipped: a
    // stack of three with a null in the middle adds two. A point that fails to parse ends the loop
    // by exception, with the points before it already added.
    for (int i = 0; i < sk_ESI_CERTIFICATE_TRUST_POINT_num(trees); ++i) {
        const ESI_CertificateTrustPoint* point = sk_ESI_CERTIFICATE_TRUST_POINT_value(trees, i);
        if (point)
            m_vTrustTrees.Add(CertificateTrustPoint(point));
    }
}

SigningCertTrustCondition::SigningCertTrustCondition() {}

SigningCertTrustCondition::SigningCertTrustCondition(const ESI_SigningCertTrustCondition* cond)
{
    ParseESISigningCertTrustCondition(cond);  // the base destructor frees a half-built part
}

SigningCertTrustCondition::SigningCertTrustCondition(const SigningCertTrustCondition& other) =
    default;
SigningCertTrustCondition&
SigningCertTrustCondition::operator=(const SigningCertTrustCondition& other) = default;
SigningCertTrustCondition::~SigningCertTrustCondition() = default;

// Both parts are mandatory here, because each helper fails on null. The trees are read first, so
// when both parts are bad the failure reported is that of the trees.
void SigningCertTrustCondition::ParseESISigningCertTrustCondition(
    const ESI_SigningCertTrustCondition* cond)
{
    if (!cond)
        Fail(CryptException::kErrBadParameter, u"pTrustCond = NULL");
    ParseCertificateTrustTrees(cond->signerTrustTrees);  // signerTrustTrees
    ParseESICertRevReq(cond->signerRevReq);              // signerRevReq
}

TimeStampTrustCondition::TimeStampTrustCondition()
    : m_pCautionPeriod(nullptr), m_pSignatureTimestampDelay(nullptr)
{}

TimeStampTrustCondition::TimeStampTrustCondition(const ESI_TimestampTrustCondition* cond)
    : TimeStampTrustCondition()
{
    try {
        ParseESITimestampTrustCondition(cond);
    } catch (...) {
        delete m_pCautionPeriod;
        delete m_pSignatureTimestampDelay;
        throw;
    }
}

TimeStampTrustCondition::TimeStampTrustCondition(const TimeStampTrustCondition& other)
    : TrustCondition(other), m_pCautionPeriod(nullptr), m_pSignatureTimestampDelay(nullptr)
{
    // The first clone waits in a unique_ptr because this class's destructor does not run if the
    // second clone throws; the base part is destroyed by the language. Nothing after the second
    // clone can throw, so that one goes straight into its member.
    std::unique_ptr<DeltaTime> caution(CloneOf(other.m_pCautionPeriod));
    m_pSignatureTimestampDelay = CloneOf(other.m_pSignatureTimestampDelay);
    m_pCautionPeriod = caution.release();
}

TimeStampTrustCondition& TimeStampTrustCondition::operator=(const TimeStampTrustCondition& other)
{
    if (this == &other)
        return *this;
    std::unique_ptr<DeltaTime> caution(CloneOf(other.m_pCautionPeriod));
    std::unique_ptr<DeltaTime> delay(CloneOf(other.m_pSignatureTimestampDelay));
    // The base assignment can still throw, so it runs after both clones exist and before the old
    // delays are deleted. A failure here leaves both delay pointers valid and unchanged.
    TrustCondition::operator=(other);
    delete m_pCautionPeriod;
    delete m_pSignatureTimestampDelay;
    m_pCautionPeriod = caution.release();
    m_pSignatureTimestampDelay = delay.release();
    return *this;
}

TimeStampTrustCondition::~TimeStampTrustCondition()
{
    delete m_pCautionPeriod;
    delete m_pSignatureTimestampDelay;
}

// Every field is optional, unlike in the signer's condition. The checks are needed because the
// shared helpers fail on null; an absent field just keeps its default, so a structure with none
// set gives empty trees and null pointers. Both delay pointers are set without a delete, so they
// must be null on entry.
void TimeStampTrustCondition::ParseESITimestampTrustCondition(
    const ESI_TimestampTrustCondition* cond)
{
    if (!cond)
        Fail(CryptException::kErrBadParameter, u"pTrustCond = NULL");
    if (cond->ttsCertificateTrustTrees)  // ttsCertificateTrustTrees [0]
        ParseCertificateTrustTrees(cond->ttsCertificateTrustTrees);
    if (cond->ttsRevReq)  // ttsRevReq [1]
        ParseESICertRevReq(cond->ttsRevReq);
    // ttsNameConstraints [2] is decoded and not kept
    if (cond->cautionPeriod)  // cautionPeriod [3]
        m_pCautionPeriod = new DeltaTime(cond->cautionPeriod);
    if (cond->signatureTimestampDelay)  // signatureTimestampDelay [4]
        m_pSignatureTimestampDelay = new DeltaTime(cond->signatureTimestampDelay);
}

}  // namespace VelcorLib
