// The common and commitment rules of a signature policy.
#include <velcor/CommonRules.h>

#include <memory>

#include "esi_read.h"

namespace VelcorLib {

using esi::CloneOf;
using esi::Fail;

// ---- SignerRules, VerifierRules -------------------------------------------

SignerRules::SignerRules()
    : m_pExternalSignedData(nullptr), m_eCertRefReq(signerOnly), m_eCertInfoReq(infoNone)
{}

SignerRules::SignerRules(const ESI_SignerRules* rules) : SignerRules()
{
    try {
        ParseESISignerRules(rules);
    } catch (...) {
        delete m_pExternalSignedData;
        throw;
    }
}

// The vectors and enumerations are copied in the initializer list and the integer is cloned in the
// body. Each object needs an integer of its own, because both destructors delete the one they
// hold.
SignerRules::SignerRules(const SignerRules& other)
    : m_pExternalSignedData(nullptr),
      m_vMandatedSignedAttributes(other.m_vMandatedSignedAttributes),
      m_vMandatedUnsignedAttributes(other.m_vMandatedUnsignedAttributes),
      m_eCertRefReq(other.m_eCertRefReq), m_eCertInfoReq(other.m_eCertInfoReq),
      m_vExtensions(other.m_vExtensions)
{
    m_pExternalSignedData = CloneOf(other.m_pExternalSignedData);
}

SignerRules& SignerRules::operator=(const SignerRules& other)
{
    // Self-assignment returns early, which spares a needless clone and copying each vector onto
    // itself.
    if (this == &other)
        return *this;
    // The clone is made before any member changes, so a failure here leaves the object as it was.
    // If a vector assignment below throws, the unique_ptr frees the clone and the old integer
    // stays in place, though some lists may already hold the new values.
    std::unique_ptr<int> external(CloneOf(other.m_pExternalSignedData));
    m_vMandatedSignedAttributes = other.m_vMandatedSignedAttributes;
    m_vMandatedUnsignedAttributes = other.m_vMandatedUnsignedAttributes;
    m_vExtensions = other.m_vExtensions;
    m_eCertRefReq = other.m_eCertRefReq;
    m_eCertInfoReq = other.m_eCertInfoReq;
    // Nothing from here on can throw, so the old integer is dropped only when its replacement is
    // ready to be taken over.
    delete m_pExternalSignedData;
    m_pExternalSignedData = external.release();
    return *this;
}

SignerRules::~SignerRules()
{
    delete m_pExternalSignedData;
}

// Expects a freshly constructed object, since the integer pointer is set without deleting an
// earlier value. The integer has three states: a decoded -1 leaves the pointer null (absent), 0
// stores 0, and 255 stores 1. A reader must therefore test the pointer before the value.
void SignerRules::ParseESISignerRules(const ESI_SignerRules* rules)
{
    if (!rules)
        Fail(CryptException::kErrBadParameter, u"pRules = NULL");
    // externalSignedData: OpenSSL reads -1 when absent, 0 for FALSE and 255
    // for a DER TRUE; any non-zero value is TRUE.
    if (rules->externalSignedData >= 0)
        m_pExternalSignedData = new int(rules->externalSignedData != 0 ? 1 : 0);
    esi::ReadOidList(m_vMandatedSignedAttributes, rules->mandatedSignedAttr);  // mandatedSignedAttr
    esi::ReadOidList(m_vMandatedUnsignedAttributes,
                     rules->mandatedUnsignedAttr);  // mandatedUnsignedAttr
    // An absent field keeps the constructor's signerOnly. The test is needed because the pointer
    // is null in that case and there is no value to read.
    if (rules->mandatedCertificateRef)              // mandatedCertificateRef [0]
        m_eCertRefReq =
            static_cast<cptCertRefReq>(esi::ReadEnumerated(rules->mandatedCertificateRef));
    // Handled like the reference requirement above, with infoNone as the value that stays when the
    // field is absent.
    if (rules->mandatedCertificateInfo)  // mandatedCertificateInfo [1]
        m_eCertInfoReq =
            static_cast<cptCertInfoReq>(esi::ReadEnumerated(rules->mandatedCertificateInfo));
    esi::ReadExtensions(m_vExtensions, rules->signPolExtensions);  // signPolExtensions [2]
}

VerifierRules::VerifierRules() {}

VerifierRules::VerifierRules(const ESI_VerifierRules* rules)
{
    ParseESIVerifierRules(rules);
}

VerifierRules::VerifierRules(const VerifierRules& other) = default;
VerifierRules& VerifierRules::operator=(const VerifierRules& other) = default;
VerifierRules::~VerifierRules() = default;

// Both lists are read straight into the members. When a read throws, the constructor fails and the
// members already built are destroyed with it, so no cleanup code is needed here.
void VerifierRules::ParseESIVerifierRules(const ESI_VerifierRules* rules)
{
    if (!rules)
        Fail(CryptException::kErrBadParameter, u"pRules = NULL");
    esi::ReadOidList(m_vMandatedUnsignedAttributes,
                     rules->mandatedUnsignedAttr);                 // mandatedUnsignedAttr
    esi::ReadExtensions(m_vExtensions, rules->signPolExtensions);  // signPolExtensions
}

// ---- CommitmentType, SelectedCommitmentType --------------------------------

CommitmentType::CommitmentType() {}

CommitmentType::CommitmentType(const ESI_CommitmentType* type)
{
    ParseESICommitmentType(type);
}

// The three members are strings held by value, so memberwise copying is enough.
CommitmentType::CommitmentType(const CommitmentType& other) = default;
CommitmentType& CommitmentType::operator=(const CommitmentType& other) = default;
CommitmentType::~CommitmentType() = default;

// Only the identifier is read unconditionally. The two texts are optional, and an absent one
// leaves its string as default constructed, so a caller cannot tell an absent text from an empty
// one.
void CommitmentType::ParseESICommitmentType(const ESI_CommitmentType* type)
{
    if (!type)
        Fail(CryptException::kErrBadParameter, u"pType = NULL");
    m_szOID = esi::OidText(type->identifier);  // identifier
    if (type->fieldOfApplication)              // fieldOfApplication [0]
        m_wszFieldOfApplication = esi::DirectoryText(
            type->fieldOfApplication, u"Failed to convert Field of Application to UTF8.");
    if (type->semantics)  // semantics [1]
        m_wszSemantics =
            esi::DirectoryText(type->semantics, u"Failed to convert Semantics to UTF8.");
}

SelectedCommitmentType::SelectedCommitmentType() : m_nEmpty(1) {}

// Starts as the empty choice, so the flag already has a defined value while the structure is being
// parsed.
SelectedCommitmentType::SelectedCommitmentType(const ESI_SelectedCommitmentType* type) : m_nEmpty(1)
{
    ParseESISelectedCommitmentType(type);
}

SelectedCommitmentType::SelectedCommitmentType(const SelectedCommitmentType& other) = default;
SelectedCommitmentType&
SelectedCommitmentType::operator=(const SelectedCommitmentType& other) = default;
SelectedCommitmentType::~SelectedCommitmentType() = default;

// Callers should test IsEmpty first, because the empty choice throws instead of handing out a
// blank commitment type. The reference points into this object and is valid only as long as it
// lives.
const CommitmentType& SelectedCommitmentType::GetCommitmentType() const
{
    if (m_nEmpty)
        Fail(esi::kErrInvalidState, u"Selected Commitment Type is empty");
    return m_commitmentType;
}

void SelectedCommitmentType::ParseESISelectedCommitmentType(const ESI_SelectedCommitmentType* type)
{
    if (!type)
        Fail(CryptException::kErrBadParameter, u"pType = NULL");
    // Choice 0 carries no commitment type, so the value union must not be read as one.
    if (type->type == 0) {  // empty
        m_nEmpty = 1;
        return;
    }
    // The flag is cleared only after the commitment type has been built and assigned. A null value
    // pointer makes the CommitmentType constructor throw 102, and the object then still reports
    // itself empty.
    m_commitmentType = CommitmentType(type->value.recognizedCommitmentType);
    m_nEmpty = 0;
}

// ---- CommonRules, CommitmentRule -------------------------------------------

CommonRules::CommonRules()
    : m_pSignerRules(nullptr), m_pVerifierRules(nullptr), m_pSigningCertTrustCondition(nullptr),
      m_pTimeStampTrustCondition(nullptr), m_pAlgorithmConstraintSet(nullptr)
{}

// Because this delegates to the default constructor, the object counts as constructed once the
// body starts. If parsing throws, the destructor runs and finds pointers that are either null or
// owned.
CommonRules::CommonRules(const ESI_CommonRules* rules) : CommonRules()
{
    ParseESICommonRules(rules);
}

CommonRules::CommonRules(const CommonRules& other) : CommonRules()
{
    *this = other;
}

CommonRules& CommonRules::operator=(const CommonRules& other)
{
    if (this == &other)
        return *this;
    // All five parts are cloned into local owners first. If the third clone throws, the first two
    // are freed on the way out and this object keeps its old parts.
    std::unique_ptr<SignerRules> signer(CloneOf(other.m_pSignerRules));
    std::unique_ptr<VerifierRules> verifier(CloneOf(other.m_pVerifierRules));
    std::unique_ptr<SigningCertTrustCondition> signingCert(
        CloneOf(other.m_pSigningCertTrustCondition));
    std::unique_ptr<TimeStampTrustCondition> timeStamp(CloneOf(other.m_pTimeStampTrustCondition));
    std::unique_ptr<AlgorithmConstraintSet> algorithms(CloneOf(other.m_pAlgorithmConstraintSet));
    m_vExtensions = other.m_vExtensions;
    delete m_pSignerRules;
    delete m_pVerifierRules;
    delete m_pSigningCertTrustCondition;
    delete m_pTimeStampTrustCondition;
    delete m_pAlgorithmConstraintSet;
    m_pSignerRules = signer.release();
    m_pVerifierRules = verifier.release();
    m_pSigningCertTrustCondition = signingCert.release();
    m_pTimeStampTrustCondition = timeStamp.release();
    m_pAlgorithmConstraintSet = algorithms.release();
    return *this;
}

CommonRules::~CommonRules()
{
    delete m_pSignerRules;
    delete m_pVerifierRules;
    delete m_pSigningCertTrustCondition;
    delete m_pTimeStampTrustCondition;
    delete m_pAlgorithmConstraintSet;
}

// Shared by CommonRules and CommitmentRule, whose structures carry the same optional parts.
// Everything is built in locals and moved into the members at the end, so a part that fails to
// parse leaves the object unchanged. A null argument for a part means it is absent, and its member
// becomes null.
void CommonRules::ParseParts(const ESI_SignerAndVerifierRules* rules,
                             const ESI_SigningCertTrustCondition* signingCert,
                             const ESI_TimestampTrustCondition* timeStamp,
                             const ESI_AlgorithmConstraintSet* algorithms,
                             const STACK_OF(ESI_SIGN_POL_EXTN) * extensions)
{
    std::unique_ptr<SignerRules> signer;
    std::unique_ptr<VerifierRules> verifier;
    // Signer and verifier rules come as a pair: either both members are set or both are null. If
    // the pair is present but one half is null, that half's constructor throws 102.
    if (rules) {  // signerAndVeriferRules [0]
        signer.reset(new SignerRules(rules->signerRules));
        verifier.reset(new VerifierRules(rules->verifierRules));
    }
    std::unique_ptr<SigningCertTrustCondition> signingCertCond(
        signingCert ? new SigningCertTrustCondition(signingCert) : nullptr);  // [1]
    std::unique_ptr<TimeStampTrustCondition> timeStampCond(
        timeStamp ? new TimeStampTrustCondition(timeStamp) : nullptr);  // [2]
    // attributeTrustCondition [3] is decoded and not kept
    std::unique_ptr<AlgorithmConstraintSet> algorithmSet(
        algorithms ? new AlgorithmConstraintSet(algorithms) : nullptr);  // [4]
    tarnstd::TarnVector<SignaturePolicyExtension> ext;
    esi::ReadExtensions(ext, extensions);  // signPolExtensions [5]

    // The extension list is assigned before the old parts are deleted, because copying it may
    // throw while the deletes and releases below do not.
    m_vExtensions = ext;
    delete m_pSignerRules;
    delete m_pVerifierRules;
    delete m_pSigningCertTrustCondition;
    delete m_pTimeStampTrustCondition;
    delete m_pAlgorithmConstraintSet;
    m_pSignerRules = signer.release();
    m_pVerifierRules = verifier.release();
    m_pSigningCertTrustCondition = signingCertCond.release();
    m_pTimeStampTrustCondition = timeStampCond.release();
    m_pAlgorithmConstraintSet = algorithmSet.release();
}

void CommonRules::ParseESICommonRules(const ESI_CommonRules* rules)
{
    if (!rules)
        Fail(CryptException::kErrBadParameter, u"pRules = NULL");
    ParseParts(rules->signerAndVeriferRules, rules->signingCertTrustCondition,
               rules->timeStampTrustCondition, rules->algorithmConstraintSet,
               rules->signPolExtensions);
}

CommitmentRule::CommitmentRule() {}

CommitmentRule::CommitmentRule(const ESI_CommitmentRule* rule)
{
    ParseESICommitmentRule(rule);
}

// The memberwise copy goes through the CommonRules copy operations, which clone the owned parts,
// so two rules never share a pointer.
CommitmentRule::CommitmentRule(const CommitmentRule& other) = default;
CommitmentRule& CommitmentRule::operator=(const CommitmentRule& other) = default;
CommitmentRule::~CommitmentRule() = default;

// Entries are appended to the list without clearing it, so this expects a new object. The types
// are read before the shared parts, and a failure in either makes the constructor fail as a whole.
void CommitmentRule::ParseESICommitmentRule(const ESI_CommitmentRule* rule)
{
    if (!rule)
        Fail(CryptException::kErrBadParameter, u"pRule = NULL");
    const STACK_OF(ESI_SELECTED_COMMITMENT_TYPE)* types = rule->selCommitmentTypes;
    // OpenSSL returns -1 as the size of a null stack, so an absent list skips the loop and leaves
    // the vector empty.
    for (int i = 0; i < sk_ESI_SELECTED_COMMITMENT_TYPE_num(types); ++i) {  // selCommitmentTypes
        const ESI_SelectedCommitmentType* type = sk_ESI_SELECTED_COMMITMENT_TYPE_value(types, i);
        if (type)
            m_vSelectedCommitmentTypes.Add(SelectedCommitmentType(type));
    }
    ParseParts(rule->signerAndVeriferRules, rule->signingCertTrustCondition,
               rule->timeStampTrustCondition, rule->algorithmConstraintSet,
               rule->signPolExtensions);
}

// The flag starts at 1, so a default-constructed object has it switched on until it is changed.
SignaturePolicyOverrides::SignaturePolicyOverrides() : m_nCheckMandatedCertificateInfo(1) {}
SignaturePolicyOverrides::SignaturePolicyOverrides(const SignaturePolicyOverrides& other) = default;
SignaturePolicyOverrides&
SignaturePolicyOverrides::operator=(const SignaturePolicyOverrides& other) = default;
SignaturePolicyOverrides::~SignaturePolicyOverrides() = default;

}  // namespace VelcorLib
