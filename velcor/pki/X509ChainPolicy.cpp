#include <velcor/X509ChainPolicy.h>

#include <velcor/CryptException.h>

#include <limits>

namespace VelcorLib {

// ---- CautionPeriod ----------------------------------------------------------

CautionPeriod::CautionPeriod() : seconds(0), minutes(0), hours(0), days(0) {}

CautionPeriod::CautionPeriod(uint32_t days_, uint32_t hours_, uint32_t minutes_,
                             uint32_t seconds_)
    : seconds(seconds_), minutes(minutes_), hours(hours_), days(days_)
{}

CautionPeriod::CautionPeriod(const CautionPeriod& other) = default;

CautionPeriod& CautionPeriod::operator=(const CautionPeriod& other) = default;

void CautionPeriod::Reset()
{
    seconds = minutes = hours = days = 0;
}

int CautionPeriod::IsZero() const
{
    return (seconds == 0 && minutes == 0 && hours == 0 && days == 0) ? 1 : 0;
}

uint32_t CautionPeriod::ToTimestamp() const
{
    // Counted in 64 bits from fields of at most 2^32 - 1 each, the sum stays
    // far below 2^64; a period that does not fit the 32-bit result is
    // reported as the longest one, never as a shorter wrapped one, which
    // would let stale revocation data pass.
    const uint64_t total = ((static_cast<uint64_t>(days) * 24 + hours) * 60 + minutes) * 60
                           + seconds;
    const uint64_t most = std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(total > most ? most : total);
}

// ---- CautionPeriodIssuer ----------------------------------------------------

CautionPeriodIssuer::CautionPeriodIssuer(const tarnstd::TarnString& key,
                                         const CautionPeriod& period)
    : m_szIssuer(key), m_cautionPeriod(period)
{}

CautionPeriodIssuer::CautionPeriodIssuer(const CautionPeriodIssuer& other) = default;

CautionPeriodIssuer& CautionPeriodIssuer::operator=(const CautionPeriodIssuer& other)
{
    if (this != &other) {
        m_szIssuer = other.m_szIssuer;  // the only step that may throw
        m_cautionPeriod = other.m_cautionPeriod;
    }
    return *this;
}

CautionPeriodIssuer::~CautionPeriodIssuer() = default;

void CautionPeriodIssuer::Reset()
{
    m_szIssuer.clear();
    m_cautionPeriod.Reset();
}

tarnstd::TarnString CautionPeriodIssuer::GetIssuer() const
{
    return m_szIssuer;
}

void CautionPeriodIssuer::SetIssuer(const tarnstd::TarnString& key)
{
    m_szIssuer = key;
}

CautionPeriod CautionPeriodIssuer::GetCautionPeriod() const
{
    return m_cautionPeriod;
}

void CautionPeriodIssuer::SetCautionPeriod(const CautionPeriod& period)
{
    m_cautionPeriod = period;
}

// ---- X509ChainPolicy --------------------------------------------------------

X509ChainPolicy::X509ChainPolicy()
{
    Reset();
}

X509ChainPolicy::X509ChainPolicy(const X509ChainPolicy& other)
    : m_vCautionPeriods(other.m_vCautionPeriods),
      m_vAcceptablePolicies(other.m_vAcceptablePolicies)
{
    CopySettings(other);
}

X509ChainPolicy& X509ChainPolicy::operator=(const X509ChainPolicy& other)
{
    if (this == &other)
        return *this;
    // Copy the lists first: when a copy throws, this policy is unchanged.
    tarnstd::TarnVector<CautionPeriodIssuer> periods(other.m_vCautionPeriods);
    tarnstd::TarnVector<tarnstd::TarnString> policies(other.m_vAcceptablePolicies);
    m_vCautionPeriods = periods;
    m_vAcceptablePolicies = policies;
    CopySettings(other);
    return *this;
}

X509ChainPolicy::~X509ChainPolicy() = default;

void X509ChainPolicy::CopySettings(const X509ChainPolicy& other)
{
    m_eRevocationOption = other.m_eRevocationOption;
    m_eRevocationMode = other.m_eRevocationMode;
    m_eChainBuildMode = other.m_eChainBuildMode;
    m_nCheckRevocationThisUpdate = other.m_nCheckRevocationThisUpdate;
    m_nForceGetCrlAfterTimeUsage = other.m_nForceGetCrlAfterTimeUsage;
    m_nPreferCrl = other.m_nPreferCrl;
    m_pTrustStore = other.m_pTrustStore;
    m_pExtraStore = other.m_pExtraStore;
    m_pCrlClient = other.m_pCrlClient;
    m_pOcspClient = other.m_pOcspClient;
    m_defaultCautionPeriod = other.m_defaultCautionPeriod;
    m_nPurpose = other.m_nPurpose;
    m_nMaxPathLen = other.m_nMaxPathLen;
    m_nMaxOcspFreshness = other.m_nMaxOcspFreshness;
    m_nCheckPolicy = other.m_nCheckPolicy;
    m_nRequireExplicitPolicy = other.m_nRequireExplicitPolicy;
    m_nInhibitPolicyMapping = other.m_nInhibitPolicyMapping;
    m_nInhibitAnyPolicy = other.m_nInhibitAnyPolicy;
    m_pVerifyCertCrlCallback = other.m_pVerifyCertCrlCallback;
    m_pVerifyCertOcspResponseCallback = other.m_pVerifyCertOcspResponseCallback;
}

void X509ChainPolicy::Reset()
{
    m_eRevocationOption = revOptAllButSelfSigned;
    m_eRevocationMode = revCrl;
    m_eChainBuildMode = static_cast<cptChainBuildMode>(cptChainBuildOnline
                                                       | cptChainBuildSuppliedValData);
    m_nCheckRevocationThisUpdate = 0;
    m_nForceGetCrlAfterTimeUsage = 0;
    m_nPreferCrl = 0;
    m_pTrustStore = nullptr;
    m_pExtraStore = nullptr;
    m_pCrlClient = nullptr;
    m_pOcspClient = nullptr;
    m_defaultCautionPeriod.Reset();
    m_vCautionPeriods.RemoveAll();
    m_nPurpose = 4;
    m_vAcceptablePolicies.RemoveAll();
    m_nMaxPathLen = -1;
    m_nMaxOcspFreshness = -1;
    m_nCheckPolicy = 0;
    m_nRequireExplicitPolicy = 0;
    m_nInhibitPolicyMapping = 0;
    m_nInhibitAnyPolicy = 0;
    m_pVerifyCertCrlCallback = nullptr;
    m_pVerifyCertOcspResponseCallback = nullptr;
}

void X509ChainPolicy::SetTrustStore(X509Store* store) { m_pTrustStore = store; }
X509Store* X509ChainPolicy::GetTrustStore() const { return m_pTrustStore; }
void X509ChainPolicy::SetExtraStore(X509Store* store) { m_pExtraStore = store; }
X509Store* X509ChainPolicy::GetExtraStore() const { return m_pExtraStore; }

X509ChainPolicy::cptRevocationOption X509ChainPolicy::GetRevocationOption() const
{
    return m_eRevocationOption;
}
void X509ChainPolicy::SetRevocationOption(cptRevocationOption option)
{
    m_eRevocationOption = option;
}
X509ChainPolicy::cptRevocationMode X509ChainPolicy::GetRevocationMode() const
{
    return m_eRevocationMode;
}
void X509ChainPolicy::SetRevocationMode(cptRevocationMode mode) { m_eRevocationMode = mode; }
X509ChainPolicy::cptChainBuildMode X509ChainPolicy::GetChainBuildMode() const
{
    return m_eChainBuildMode;
}
void X509ChainPolicy::SetChainBuildMode(cptChainBuildMode mode) { m_eChainBuildMode = mode; }

int X509ChainPolicy::GetCheckRevocationThisUpdate() const { return m_nCheckRevocationThisUpdate; }
void X509ChainPolicy::SetCheckRevocationThisUpdate(int value)
{
    m_nCheckRevocationThisUpdate = value;
}
int X509ChainPolicy::GetForceGetCrlAfterTimeUsage() const { return m_nForceGetCrlAfterTimeUsage; }
void X509ChainPolicy::SetForceGetCrlAfterTimeUsage(int value)
{
    m_nForceGetCrlAfterTimeUsage = value;
}
int X509ChainPolicy::GetPreferCrl() const { return m_nPreferCrl; }
void X509ChainPolicy::SetPreferCrl(int value) { m_nPreferCrl = value; }

X509CrlClient* X509ChainPolicy::GetCrlClient() const { return m_pCrlClient; }
void X509ChainPolicy::SetCrlClient(X509CrlClient* client) { m_pCrlClient = client; }
X509OcspClient* X509ChainPolicy::GetOcspClient() const { return m_pOcspClient; }
void X509ChainPolicy::SetOcspClient(X509OcspClient* client) { m_pOcspClient = client; }

const CautionPeriod& X509ChainPolicy::GetDefaultCautionPeriod() const
{
    return m_defaultCautionPeriod;
}
void X509ChainPolicy::SetDefaultCautionPeriod(const CautionPeriod& period)
{
    m_defaultCautionPeriod = period;
}
const tarnstd::TarnVector<CautionPeriodIssuer>& X509ChainPolicy::GetCautionPeriods() const
{
    return m_vCautionPeriods;
}

// Keys are hex fingerprints, which hosts write in either case; the other
// fingerprint maps of the library ignore case too. Comparing bytes would
// give a host that keys by an upper-case fingerprint the default period
// without a word.
void X509ChainPolicy::SetCautionPeriod(const tarnstd::TarnString& key, const CautionPeriod& period)
{
    for (size_t i = 0; i < m_vCautionPeriods.GetSize(); ++i) {
        if (m_vCautionPeriods[i].GetIssuer().iequals(key))
            return;  // the period first set for a key stays
    }
    m_vCautionPeriods.push_back(CautionPeriodIssuer(key, period));
}

CautionPeriod X509ChainPolicy::GetCautionPeriod(const tarnstd::TarnString& key) const
{
    for (size_t i = 0; i < m_vCautionPeriods.GetSize(); ++i) {
        if (m_vCautionPeriods[i].GetIssuer().iequals(key))
            return m_vCautionPeriods[i].GetCautionPeriod();
    }
    return m_defaultCautionPeriod;
}

int X509ChainPolicy::GetPurpose() const { return m_nPurpose; }

void X509ChainPolicy::SetPurpose(int purpose)
{
    // OpenSSL's purposes run from 1 to 9; 0 switches the purpose check off.
    if (static_cast<unsigned>(purpose) <= 9u)
        m_nPurpose = purpose;
}

const tarnstd::TarnVector<tarnstd::TarnString>& X509ChainPolicy::GetAcceptablePolicies() const
{
    return m_vAcceptablePolicies;
}
void X509ChainPolicy::SetAcceptablePolicies(const tarnstd::TarnVector<tarnstd::TarnString>& policies)
{
    m_vAcceptablePolicies = policies;
}

int X509ChainPolicy::GetMaxPathLen() const { return m_nMaxPathLen; }
void X509ChainPolicy::SetMaxPathLen(int length) { m_nMaxPathLen = length; }
int32_t X509ChainPolicy::GetMaxOcspFreshness() const { return m_nMaxOcspFreshness; }
void X509ChainPolicy::SetMaxOcspFreshness(int32_t seconds) { m_nMaxOcspFreshness = seconds; }
int X509ChainPolicy::GetCheckPolicy() const { return m_nCheckPolicy; }
void X509ChainPolicy::SetCheckPolicy(int value) { m_nCheckPolicy = value; }
int X509ChainPolicy::GetRequireExplicitPolicy() const { return m_nRequireExplicitPolicy; }
void X509ChainPolicy::SetRequireExplicitPolicy(int value) { m_nRequireExplicitPolicy = value; }
int X509ChainPolicy::GetInhibitPolicyMapping() const { return m_nInhibitPolicyMapping; }
void X509ChainPolicy::SetInhibitPolicyMapping(int value) { m_nInhibitPolicyMapping = value; }
int X509ChainPolicy::GetInhibitAnyPolicy() const { return m_nInhibitAnyPolicy; }
void X509ChainPolicy::SetInhibitAnyPolicy(int value) { m_nInhibitAnyPolicy = value; }

X509ChainPolicy::VerifyCertCrlCallback X509ChainPolicy::GetVerifyCertCrlCallback() const
{
    return m_pVerifyCertCrlCallback;
}
void X509ChainPolicy::SetVerifyCertCrlCallback(VerifyCertCrlCallback callback)
{
    m_pVerifyCertCrlCallback = callback;
}
X509ChainPolicy::VerifyCertOcspResponseCallback
X509ChainPolicy::GetVerifyCertOcspResponseCallback() const
{
    return m_pVerifyCertOcspResponseCallback;
}
void X509ChainPolicy::SetVerifyCertOcspResponseCallback(VerifyCertOcspResponseCallback callback)
{
    m_pVerifyCertOcspResponseCallback = callback;
}

int X509ChainPolicy::IsRevCRLMode(const cptRevocationMode& mode)
{
    return (mode == revCrl || mode == revOcspOrCrl) ? 1 : 0;
}

int X509ChainPolicy::IsRevOCSPMode(const cptRevocationMode& mode)
{
    return (mode == revOcsp || mode == revOcspOrCrl) ? 1 : 0;
}

int X509ChainPolicy::UseValidationDataStore(const cptChainBuildMode& mode)
{
    return (mode & (cptChainBuildValData | cptChainBuildSuppliedValData)) != 0 ? 1 : 0;
}

// ---- X509ChainPolicyTL ------------------------------------------------------

X509ChainPolicyTL::X509ChainPolicyTL()
    : m_pTrustStoreTS(nullptr), m_pExtraStoreTS(nullptr), m_pTSUStore(nullptr)
{}

X509ChainPolicyTL::X509ChainPolicyTL(const X509ChainPolicyTL& other)
    : X509ChainPolicy(other),
      m_pTrustStoreTS(other.m_pTrustStoreTS),
      m_pExtraStoreTS(other.m_pExtraStoreTS),
      m_pTSUStore(other.m_pTSUStore)
{}

X509ChainPolicyTL& X509ChainPolicyTL::operator=(const X509ChainPolicyTL& other)
{
    if (this != &other) {
        X509ChainPolicy::operator=(other);
        m_pTrustStoreTS = other.m_pTrustStoreTS;
        m_pExtraStoreTS = other.m_pExtraStoreTS;
        m_pTSUStore = other.m_pTSUStore;
    }
    return *this;
}

X509ChainPolicyTL::~X509ChainPolicyTL() = default;

void X509ChainPolicyTL::Reset()
{
    X509ChainPolicy::Reset();
    m_pTrustStoreTS = nullptr;
    m_pExtraStoreTS = nullptr;
    m_pTSUStore = nullptr;
}

void X509ChainPolicyTL::SetTrustStore(X509Store*)
{
    CryptException::Throw(CryptException::kErrBadParameter,
                          u"X509ChainPolicyTL::SetTrustStore() wrong usage. Use "
                          u"X509ChainPolicyTL::SetTrustStoreSig() or "
                          u"X509ChainPolicyTL::SetTrustStoreTS() instead.");
}

X509Store* X509ChainPolicyTL::GetTrustStore() const
{
    return GetPurpose() == 9 ? m_pTrustStoreTS : X509ChainPolicy::GetTrustStore();
}

void X509ChainPolicyTL::SetExtraStore(X509Store*)
{
    CryptException::Throw(CryptException::kErrBadParameter,
                          u"X509ChainPolicyTL::SetExtraStore() wrong usage. Use "
                          u"X509ChainPolicyTL::SetExtraStoreSig() or "
                          u"X509ChainPolicyTL::SetExtraStoreTS() instead.");
}

X509Store* X509ChainPolicyTL::GetExtraStore() const
{
    return GetPurpose() == 9 ? m_pExtraStoreTS : X509ChainPolicy::GetExtraStore();
}

void X509ChainPolicyTL::SetTrustStoreSig(X509Store* store) { X509ChainPolicy::SetTrustStore(store); }
X509Store* X509ChainPolicyTL::GetTrustStoreSig() const { return X509ChainPolicy::GetTrustStore(); }
void X509ChainPolicyTL::SetExtraStoreSig(X509Store* store) { X509ChainPolicy::SetExtraStore(store); }
X509Store* X509ChainPolicyTL::GetExtraStoreSig() const { return X509ChainPolicy::GetExtraStore(); }
void X509ChainPolicyTL::SetTrustStoreTS(X509Store* store) { m_pTrustStoreTS = store; }
X509Store* X509ChainPolicyTL::GetTrustStoreTS() const { return m_pTrustStoreTS; }
void X509ChainPolicyTL::SetExtraStoreTS(X509Store* store) { m_pExtraStoreTS = store; }
X509Store* X509ChainPolicyTL::GetExtraStoreTS() const { return m_pExtraStoreTS; }
void X509ChainPolicyTL::SetTSUStore(X509Store* store) { m_pTSUStore = store; }
X509Store* X509ChainPolicyTL::GetTSUStore() const { return m_pTSUStore; }

}  // namespace VelcorLib

namespace tarnstd {
template class TarnVector<VelcorLib::CautionPeriodIssuer>;
}
