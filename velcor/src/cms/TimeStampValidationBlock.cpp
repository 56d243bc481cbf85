// The time-stamp validation block.
#include "TimeStampValidationBlock.h"

#include <velcor/BasicSignatureValidationProcessReport.h>
#include <velcor/CadesBasicSignatureValidationProcess.h>
#include <velcor/X509ChainPolicy.h>

#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>

#include <brasko/TarnException.h>

#include <memory>
#include <new>

#include "support/logger.h"
#include "support/narrow.h"
#include "support/text.h"

namespace VelcorLib {

namespace {

// X509_PURPOSE_TIMESTAMP_SIGN: the inner process then requires the
// timeStamping key usage and a trusted TSU, and no signing time.
constexpr int kPurposeTimeStampSign = 9;

}  // namespace

TimeStampValidationBlock::TimeStampValidationBlock()
    : m_pTimeStampCertificate(nullptr), m_pChainPolicy(nullptr), m_pTimeStamp(nullptr),
      m_pInnerProcess(nullptr), m_pLogger(new Logger(u"TimeStampValidationBlock"))
{}

TimeStampValidationBlock::TimeStampValidationBlock(const TimeStampValidationBlock& other)
    : ValidationBlock(other), m_pTimeStampCertificate(other.m_pTimeStampCertificate),
      m_pChainPolicy(other.m_pChainPolicy), m_pTimeStamp(other.m_pTimeStamp),
      m_szValidationPolicyOID(other.m_szValidationPolicyOID), m_pInnerProcess(nullptr),
      m_report(other.m_report), m_pLogger(new Logger(u"TimeStampValidationBlock"))
{}

TimeStampValidationBlock& TimeStampValidationBlock::operator=(const TimeStampValidationBlock& other)
{
    if (this != &other) {
        m_szValidationPolicyOID = other.m_szValidationPolicyOID;
        m_report = other.m_report;
        m_pTimeStampCertificate = other.m_pTimeStampCertificate;
        m_pChainPolicy = other.m_pChainPolicy;
        m_pTimeStamp = other.m_pTimeStamp;
    }
    return *this;
}

TimeStampValidationBlock::~TimeStampValidationBlock()
{
    delete m_pInnerProcess;
    delete m_pLogger;
}

bool TimeStampValidationBlock::DecodeToken(SignedCades& token)
{
    try {
        MirvanLib::TspArray<unsigned char> der = m_pTimeStamp->Encode(0);
        long size = ToLong(der.GetSize());
        if (size <= 0)
            throw CryptException(CryptException::kErrAsn1Decoding);
        token.Decode(der.GetData(), size);
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const tarnstd::TarnException& e) {
        m_pLogger->Error(u"Process: Decode TimeStamp structure failed.");
        std::u16string className = NarrowToWide(e.GetClassNameW().c_str(), "char");
        m_pLogger->ErrorF(
            u"Process: TarnException caught (ClassName=%ls, Error code=%d, Message=%ls, "
            u"Description=%ls)",
            className.c_str(), e.GetErrorNumber(), e.GetErrorMessage().c_str(),
            e.GetErrorDescription().c_str());
    } catch (const MirvanLib::TspException& e) {
        m_pLogger->Error(u"Process: Decode TimeStamp structure failed.");
        m_pLogger->ErrorF(u"Process: TarnException caught (Error code=%d)", e.GetErrorNumber());
    } catch (...) {
        // Whatever the decoder throws, the token is not a readable
        // SignedData: that is the finding, recorded below.
        m_pLogger->Error(u"Process: Decode TimeStamp structure failed.");
    }
    m_report.SetStatusIndication(ValidationBlockReport::repFailed);
    m_report.SetSubStatusIndication(ValidationBlockReport::repFormatFailure);
    m_report.SetIssue(u"Decode TimeStamp structure failed");
    return false;
}

void TimeStampValidationBlock::Process()
{
    // Each run reports on its own token: nothing of an earlier run (its
    // issue included) may show beside this run's status.
    m_report = TimeStampValidationReport();
    delete m_pInnerProcess;
    m_pInnerProcess = nullptr;

    if (!m_pTimeStamp) {
        m_pLogger->Error(u"Process: TimeStamp is not set.");
        m_report.SetGenericIssue(u"TimeStamp is not set");
        return;
    }
    if (!m_pChainPolicy) {
        m_pLogger->Error(u"Process: Chain policy is null.");
        m_report.SetGenericIssue(u"Chain policy is not set.");
        return;
    }

    SignedCades token;
    if (!DecodeToken(token))
        return;
    size_t signers = token.GetSignerInfoCount();
    if (signers == 0 || !token.GetSignerInfos() || token.GetSignerInfos()->IsEmpty()) {
        m_pLogger->Error(u"Process: TsaSigners is empty");
        m_report.SetStatusIndication(ValidationBlockReport::repFailed);
        m_report.SetSubStatusIndication(ValidationBlockReport::repFormatFailure);
        m_report.SetIssue(u"No tsa signer found.");
        return;
    }
    if (signers > 1) {
        m_pLogger->Error(u"Process: Multiple TSA signers found.");
        m_report.SetStatusIndication(ValidationBlockReport::repFailed);
        m_report.SetSubStatusIndication(ValidationBlockReport::repFormatFailure);
        m_report.SetIssue(u"More than one tsa signer found.");
        return;
    }

    X509ChainPolicyTL policy(*m_pChainPolicy);
    policy.SetPurpose(kPurposeTimeStampSign);

    std::unique_ptr<CadesBasicSignatureValidationProcess> inner;
    try {
        inner.reset(new CadesBasicSignatureValidationProcess());
        inner->SetSignature(&(*token.GetSignerInfos())[0]);
        inner->SetValidationPolicyOID(m_szValidationPolicyOID);
        inner->SetSignatureStandard(ValidationProcess::vptRFC3161);
        inner->SetChainPolicy(&policy);
        if (m_pTimeStampCertificate)
            inner->SetSigningCertificate(*m_pTimeStampCertificate);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // Filling the process only copies values; a failure here is
        // recorded, not passed on, as every other finding of the block.
        m_pLogger->Error(u"Process: Error during creation of validation process.");
        m_report.SetGenericIssue(u"Error during creation of validation process");
        return;
    }
    m_pInnerProcess = inner.release();
    // The process points at `token` and `policy`, which end with this call:
    // it goes with them, also when Execute throws.
    std::unique_ptr<CadesBasicSignatureValidationProcess> owner(m_pInnerProcess);
    struct ClearInner
    {
        CadesBasicSignatureValidationProcess*& p;
        ~ClearInner() { p = nullptr; }
    } clearInner{m_pInnerProcess};

    m_pInnerProcess->Execute();
    const ValidationReport* innerReport = m_pInnerProcess->GetValidationReport();
    if (!innerReport)
        return;
    // The clone's chains carry no policy: SetCertificateChain of the X.509
    // report detaches them from the purpose-9 copy above.
    m_report.SetBasicSignatureValidationProcessReport(
        static_cast<const BasicSignatureValidationProcessReport*>(innerReport)->Clone());
    m_report.SetTimeStamp(m_pTimeStamp);
    m_report.SetStatusIndication(static_cast<ValidationBlockReport::cptReportStatus>(
        innerReport->GetTotalStatusIndication()));
    m_report.SetSubStatusIndication(innerReport->GetSubStatusIndication());
}

}  // namespace VelcorLib
