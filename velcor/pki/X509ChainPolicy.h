#pragma once

#include <brasko/TarnString.h>
#include <brasko/TarnVector.h>
#include <velcor/velcor_export.h>

#include <cstdint>

namespace DostelLib {
class OcspResponse;
}

namespace VelcorLib {

class X509Certificate;
class X509Crl;
class X509CrlClient;
class X509OcspClient;
class X509Store;

// A grace period that revocation data must cover beyond the time of a
// check. Fields run from the smallest unit up; the four-argument
// constructor takes them from the largest unit down.
struct VELCOR_API CautionPeriod
{
    uint32_t seconds;
    uint32_t minutes;
    uint32_t hours;
    uint32_t days;

    CautionPeriod();
    CautionPeriod(uint32_t days, uint32_t hours, uint32_t minutes, uint32_t seconds);
    CautionPeriod(const CautionPeriod& other);
    CautionPeriod& operator=(const CautionPeriod& other);

    void Reset();
    // 1 when all four fields are 0, else 0.
    int IsZero() const;
    // The period in seconds. A period longer than 2^32 - 1 seconds (about
    // 49,710 days) gives UINT32_MAX instead of a wrapped, shorter period.
    uint32_t ToTimestamp() const;
};

// A caution period bound to a key: chain building keys a period by the
// lower-case SHA-1 hex fingerprint of the certificate whose status is
// sought.
class VELCOR_API CautionPeriodIssuer
{
public:
    CautionPeriodIssuer(const tarnstd::TarnString& key, const CautionPeriod& period);
    CautionPeriodIssuer(const CautionPeriodIssuer& other);
    CautionPeriodIssuer& operator=(const CautionPeriodIssuer& other);
    ~CautionPeriodIssuer();

    void Reset();
    tarnstd::TarnString GetIssuer() const;
    void SetIssuer(const tarnstd::TarnString& key);
    CautionPeriod GetCautionPeriod() const;
    void SetCautionPeriod(const CautionPeriod& period);

private:
    tarnstd::TarnString m_szIssuer;
    CautionPeriod m_cautionPeriod;
};

}  // namespace VelcorLib

// libvelcor makes and exports the vector of caution periods a policy holds.
extern template class VELCOR_API tarnstd::TarnVector<VelcorLib::CautionPeriodIssuer>;

namespace VelcorLib {

// The choices under which a certification path is built and verified. A
// plain settings object: stores, clients and callbacks are borrowed (they
// must outlive every build that uses the policy); the policy owns only its
// two lists. No locks: one thread changes a policy at a time.
class VELCOR_API X509ChainPolicy
{
public:
    enum cptRevocationOption : int32_t
    {
        revOptNone = 0,
        revOptEndEntity = 1,
        revOptAllButSelfSigned = 2,
        revOptAll = 3,
    };
    enum cptRevocationMode : int32_t
    {
        revCrl = 0,
        revOcsp = 1,
        revOcspOrCrl = 2,
    };
    enum cptChainBuildMode : int32_t
    {
        cptChainBuildOnline = 1,
        cptChainBuildValData = 2,
        cptChainBuildSuppliedValData = 4,
    };

    // A callback reports a failure by throwing; returning means the
    // certificate passed. Times are seconds since 1970-01-01 UTC.
    typedef void (*VerifyCertCrlCallback)(const X509Certificate* cert, const X509Crl& crl,
                                          int64_t time, const CautionPeriod& period);
    typedef void (*VerifyCertOcspResponseCallback)(const X509Certificate* cert,
                                                   const DostelLib::OcspResponse& response,
                                                   int64_t time, const CautionPeriod& period);

    X509ChainPolicy();
    // Copies share the stores, clients and callbacks but not the lists.
    X509ChainPolicy(const X509ChainPolicy& other);
    X509ChainPolicy& operator=(const X509ChainPolicy& other);
    virtual ~X509ChainPolicy();

    // Back to the defaults: option 2, mode 0, build mode 5, purpose 4,
    // path length and OCSP freshness -1, everything else 0, null or empty.
    virtual void Reset();
    virtual void SetTrustStore(X509Store* store);
    virtual X509Store* GetTrustStore() const;
    virtual void SetExtraStore(X509Store* store);
    virtual X509Store* GetExtraStore() const;

    cptRevocationOption GetRevocationOption() const;
    void SetRevocationOption(cptRevocationOption option);
    cptRevocationMode GetRevocationMode() const;
    void SetRevocationMode(cptRevocationMode mode);
    cptChainBuildMode GetChainBuildMode() const;
    void SetChainBuildMode(cptChainBuildMode mode);
    int GetCheckRevocationThisUpdate() const;
    void SetCheckRevocationThisUpdate(int value);
    int GetForceGetCrlAfterTimeUsage() const;
    void SetForceGetCrlAfterTimeUsage(int value);
    int GetPreferCrl() const;
    void SetPreferCrl(int value);
    X509CrlClient* GetCrlClient() const;
    void SetCrlClient(X509CrlClient* client);
    X509OcspClient* GetOcspClient() const;
    void SetOcspClient(X509OcspClient* client);

    const CautionPeriod& GetDefaultCautionPeriod() const;
    void SetDefaultCautionPeriod(const CautionPeriod& period);
    const tarnstd::TarnVector<CautionPeriodIssuer>& GetCautionPeriods() const;
    // Keys are fingerprints in hex: letter case does not tell two keys
    // apart. The period first set for a key stays; a later call for the
    // same key changes nothing.
    void SetCautionPeriod(const tarnstd::TarnString& key, const CautionPeriod& period);
    // The period of the key, or a copy of the default period.
    CautionPeriod GetCautionPeriod(const tarnstd::TarnString& key) const;

    int GetPurpose() const;
    // Takes 0 (no purpose check) to 9; any other value leaves the purpose
    // unchanged.
    void SetPurpose(int purpose);
    const tarnstd::TarnVector<tarnstd::TarnString>& GetAcceptablePolicies() const;
    void SetAcceptablePolicies(const tarnstd::TarnVector<tarnstd::TarnString>& policies);
    int GetMaxPathLen() const;
    void SetMaxPathLen(int length);
    int32_t GetMaxOcspFreshness() const;
    void SetMaxOcspFreshness(int32_t seconds);
    int GetCheckPolicy() const;
    void SetCheckPolicy(int value);
    int GetRequireExplicitPolicy() const;
    void SetRequireExplicitPolicy(int value);
    int GetInhibitPolicyMapping() const;
    void SetInhibitPolicyMapping(int value);
    int GetInhibitAnyPolicy() const;
    void SetInhibitAnyPolicy(int value);
    VerifyCertCrlCallback GetVerifyCertCrlCallback() const;
    void SetVerifyCertCrlCallback(VerifyCertCrlCallback callback);
    VerifyCertOcspResponseCallback GetVerifyCertOcspResponseCallback() const;
    void SetVerifyCertOcspResponseCallback(VerifyCertOcspResponseCallback callback);

    // 1 for modes 0 and 2.
    static int IsRevCRLMode(const cptRevocationMode& mode);
    // 1 for modes 1 and 2.
    static int IsRevOCSPMode(const cptRevocationMode& mode);
    // 1 when flag 2 or flag 4 is set.
    static int UseValidationDataStore(const cptChainBuildMode& mode);

private:
    void CopySettings(const X509ChainPolicy& other);

    cptRevocationOption m_eRevocationOption;
    cptRevocationMode m_eRevocationMode;
    cptChainBuildMode m_eChainBuildMode;
    int m_nCheckRevocationThisUpdate;
    int m_nForceGetCrlAfterTimeUsage;
    int m_nPreferCrl;
    X509Store* m_pTrustStore;        // borrowed from SetTrustStore's caller
    X509Store* m_pExtraStore;        // borrowed from SetExtraStore's caller
    X509CrlClient* m_pCrlClient;     // borrowed from SetCrlClient's caller
    X509OcspClient* m_pOcspClient;   // borrowed from SetOcspClient's caller
    CautionPeriod m_defaultCautionPeriod;
    tarnstd::TarnVector<CautionPeriodIssuer> m_vCautionPeriods;
    int m_nPurpose;
    tarnstd::TarnVector<tarnstd::TarnString> m_vAcceptablePolicies;
    int m_nMaxPathLen;
    int32_t m_nMaxOcspFreshness;
    int m_nCheckPolicy;
    int m_nRequireExplicitPolicy;
    int m_nInhibitPolicyMapping;
    int m_nInhibitAnyPolicy;
    VerifyCertCrlCallback m_pVerifyCertCrlCallback;
    VerifyCertOcspResponseCallback m_pVerifyCertOcspResponseCallback;
};

// The policy of the validation processes: separate trust and extra stores
// for time-stamping certificates, chosen whenever the purpose is 9, and a
// store of trusted time-stamping units. The base's stores are the
// signature stores and are set only through the *Sig setters.
class VELCOR_API X509ChainPolicyTL : public X509ChainPolicy
{
public:
    X509ChainPolicyTL();
    X509ChainPolicyTL(const X509ChainPolicyTL& other);
    X509ChainPolicyTL& operator=(const X509ChainPolicyTL& other);
    ~X509ChainPolicyTL() override;

    void Reset() override;
    // Always throws CryptException 102: use SetTrustStoreSig/SetTrustStoreTS.
    void SetTrustStore(X509Store* store) override;
    X509Store* GetTrustStore() const override;
    // Always throws CryptException 102: use SetExtraStoreSig/SetExtraStoreTS.
    void SetExtraStore(X509Store* store) override;
    X509Store* GetExtraStore() const override;

    void SetTrustStoreSig(X509Store* store);
    X509Store* GetTrustStoreSig() const;
    void SetExtraStoreSig(X509Store* store);
    X509Store* GetExtraStoreSig() const;
    void SetTrustStoreTS(X509Store* store);
    X509Store* GetTrustStoreTS() const;
    void SetExtraStoreTS(X509Store* store);
    X509Store* GetExtraStoreTS() const;
    void SetTSUStore(X509Store* store);
    X509Store* GetTSUStore() const;

private:
    X509Store* m_pTrustStoreTS;  // borrowed from SetTrustStoreTS's caller
    X509Store* m_pExtraStoreTS;  // borrowed from SetExtraStoreTS's caller
    X509Store* m_pTSUStore;      // borrowed from SetTSUStore's caller
};

}  // namespace VelcorLib
