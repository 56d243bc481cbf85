// The time-stamp validation block: a signature time stamp is itself CMS
// signed data, so its TSA signer is validated with a complete basic
// signature validation process under the time-stamping purpose and the
// signature standard vptRFC3161. Whether the token's imprint matches the
// signature is the calling process's check, not this block's.
#pragma once
#include <brasko/TarnString.h>
#include <velcor/SignedCades.h>
#include <velcor/TimeStampValidationReport.h>
#include <velcor/ValidationBlock.h>
#include <velcor/X509Certificate.h>
#include <velcor/velcor_export.h>

class Logger;

namespace MirvanLib {
class TspTimeStamp;
}

namespace VelcorLib {

class CadesBasicSignatureValidationProcess;
class X509ChainPolicyTL;

// The token, the chain policy and the candidate TSA certificate are
// borrowed; the token must outlive the report, which points at it. The
// host's chain policy is never changed: the inner process runs under a
// purpose-9 copy. Nothing is thrown for a bad token; exceptions of the
// inner process's Execute pass through.
class VELCOR_API TimeStampValidationBlock : public ValidationBlock
{
public:
    TimeStampValidationBlock();
    // Copies the borrowed pointers, the OID and the report; the copy makes
    // its own logger and holds no inner process.
    TimeStampValidationBlock(const TimeStampValidationBlock& other);
    TimeStampValidationBlock& operator=(const TimeStampValidationBlock& other);
    ~TimeStampValidationBlock();

    void SetTimeStampCertificate(X509Certificate* certificate)
    {
        m_pTimeStampCertificate = certificate;
    }
    X509Certificate* GetTimeStampCertificate() { return m_pTimeStampCertificate; }
    const X509Certificate* GetTimeStampCertificate() const { return m_pTimeStampCertificate; }
    void SetChainPolicy(X509ChainPolicyTL* policy) { m_pChainPolicy = policy; }
    void SetTimeStamp(const MirvanLib::TspTimeStamp* timeStamp) { m_pTimeStamp = timeStamp; }
    void SetValidationPolicyOID(const tarnstd::TarnString& oid) { m_szValidationPolicyOID = oid; }
    const TimeStampValidationReport& GetTimeStampValidationReport() const { return m_report; }
    // A second run replaces the status, sub-status, basic report and token
    // of the first; an issue of the first run stays when the second sets
    // none.
    void Process() override;

private:
    bool DecodeToken(SignedCades& token);

    X509Certificate* m_pTimeStampCertificate;     // borrowed candidate
    X509ChainPolicyTL* m_pChainPolicy;            // borrowed
    const MirvanLib::TspTimeStamp* m_pTimeStamp;  // borrowed
    tarnstd::TarnString m_szValidationPolicyOID;
    // The inner process lives only while Process runs: the token's signer
    // and the policy copy it points at end with Process, so it is deleted
    // there too and is null between runs.
    CadesBasicSignatureValidationProcess* m_pInnerProcess;  // owned
    TimeStampValidationReport m_report;
    Logger* m_pLogger;  // owned
};

}  // namespace VelcorLib
