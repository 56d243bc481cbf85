// Verification records.
#include <velcor/SignaturePolicy.h>
#include <velcor/VerificationData.h>
#include <velcor/X509Chain.h>

#include <memory>

namespace VelcorLib {

namespace {

// A chain clone without the borrowed policy pointer of the chain it came from.
std::unique_ptr<X509Chain> StoredChain(const X509Chain* chain)
{
    if (!chain)
        return nullptr;
    // The unique_ptr owns the clone before SetPolicy runs, so an exception there cannot leak it.
    std::unique_ptr<X509Chain> clone(chain->CloneX509Chain());
    clone->SetPolicy(nullptr);
    return clone;
}

template <class T>
std::unique_ptr<T> CopyOf(const T* p)
{
    // Null stays null, which keeps "not set" distinct from a value. The copy is built as T itself,
    // not as a subclass of it; exceptions therefore go through their own Clone instead.
    return p ? std::make_unique<T>(*p) : nullptr;
}

}  // namespace

VerificationData::VerificationData()
    : m_pVerifyTime(nullptr), m_pChain(nullptr), m_pSignaturePolicy(nullptr)
{}

// Delegating sets the three pointers to null before Copy runs, which matters because Copy calls
// Reset and Reset deletes them. It also means the destructor runs if Copy throws.
VerificationData::VerificationData(const VerificationData& other) : VerificationData()
{
    Copy(other);
}

VerificationData& VerificationData::operator=(const VerificationData& other)
{
    Copy(other);
    return *this;
}

VerificationData::~VerificationData()
{
    VerificationData::Reset();
}

void VerificationData::Reset()
{
    // The pointers are nulled after the deletes because Reset can run more than once on a record,
    // for example by a caller and then by the destructor.
    delete m_pVerifyTime;
    delete m_pChain;
    delete m_pSignaturePolicy;
    m_pVerifyTime = nullptr;
    m_pChain = nullptr;
    m_pSignaturePolicy = nullptr;
}

VerificationData* VerificationData::Clone() const
{
    // Not virtual: called through a VerificationData pointer to a time stamp record, it copies the
    // base part only.
    return new VerificationData(*this);
}

void VerificationData::Copy(const VerificationData& other)
{
    // Returning early also keeps the owned objects at their addresses, so pointers obtained from
    // the getters stay valid.
    if (this == &other)
        return;
    std::unique_ptr<int64_t> time = CopyOf(other.m_pVerifyTime);
    std::unique_ptr<X509Chain> chain = StoredChain(other.m_pChain);
    std::unique_ptr<SignaturePolicy> policy = CopyOf(other.m_pSignaturePolicy);
    // All three copies exist by now. The qualified call bypasses the override in
    // TimeStampVerificationData, which would also drop the time stamp and the exception when the
    // target is a derived record.
    VerificationData::Reset();
    m_pVerifyTime = time.release();
    m_pChain = chain.release();
    m_pSignaturePolicy = policy.release();
}

void VerificationData::SetVerifyTime(const int64_t* time)
{
    // Null clears the time, while a pointer to 0 stores 0 as a time that is set.
    std::unique_ptr<int64_t> copy = CopyOf(time);
    delete m_pVerifyTime;
    m_pVerifyTime = copy.release();
}

void VerificationData::SetChain(const X509Chain* chain)
{
    std::unique_ptr<X509Chain> copy = StoredChain(chain);  // before the old one goes
    delete m_pChain;
    m_pChain = copy.release();
}

void VerificationData::SetSignaturePolicy(const SignaturePolicy* policy)
{
    std::unique_ptr<SignaturePolicy> copy = CopyOf(policy);
    delete m_pSignaturePolicy;
    m_pSignaturePolicy = copy.release();
}

TimeStampVerificationData::TimeStampVerificationData()
    : m_pTimeStamp(nullptr), m_pException(nullptr), m_bChecked(0)
{}

TimeStampVerificationData::TimeStampVerificationData(const TimeStampVerificationData& other)
    : VerificationData(other), m_pTimeStamp(nullptr), m_pException(nullptr), m_bChecked(0)
{
    // The base constructor has already copied the base part. The pointers must be null here, since
    // Copy deletes the old ones.
    Copy(other);
}

TimeStampVerificationData&
TimeStampVerificationData::operator=(const TimeStampVerificationData& other)
{
    if (this == &other)
        return *this;
    // both parts are copied before either is replaced
    VerificationData base(other);
    std::unique_ptr<MirvanLib::TspTimeStamp> ts = CopyOf(other.m_pTimeStamp);
    std::unique_ptr<tarnstd::TarnException> ex(other.m_pException ? other.m_pException->Clone()
                                                                  : nullptr);
    // This copies `base` once more and can still throw. The time stamp, exception and flag are
    // untouched until it returns, so a failure leaves the whole record unchanged.
    VerificationData::operator=(base);
    delete m_pTimeStamp;
    delete m_pException;
    m_pTimeStamp = ts.release();
    m_pException = ex.release();
    m_bChecked = other.m_bChecked;
    return *this;
}

TimeStampVerificationData::~TimeStampVerificationData()
{
    // The base destructor runs its own Reset afterwards and finds only null pointers.
    TimeStampVerificationData::Reset();
}

void TimeStampVerificationData::Reset()
{
    VerificationData::Reset();
    delete m_pTimeStamp;
    delete m_pException;
    m_pTimeStamp = nullptr;
    m_pException = nullptr;
    m_bChecked = 0;
}

TimeStampVerificationData* TimeStampVerificationData::Clone() const
{
    return new TimeStampVerificationData(*this);
}

void TimeStampVerificationData::Copy(const TimeStampVerificationData& other)
{
    if (this == &other)
        return;
    std::unique_ptr<MirvanLib::TspTimeStamp> ts = CopyOf(other.m_pTimeStamp);
    std::unique_ptr<tarnstd::TarnException> ex(other.m_pException ? other.m_pException->Clone()
                                                                  : nullptr);
    delete m_pTimeStamp;
    delete m_pException;
    m_pTimeStamp = ts.release();
    m_pException = ex.release();
    // Set after both copies have succeeded, so the flag never ends up beside an exception from a
    // different record.
    m_bChecked = other.m_bChecked;
}

void TimeStampVerificationData::SetTimeStamp(const MirvanLib::TspTimeStamp* timeStamp)
{
    // Replaces the token only; the stored exception and the checked flag stay as they were.
    std::unique_ptr<MirvanLib::TspTimeStamp> copy = CopyOf(timeStamp);
    delete m_pTimeStamp;
    m_pTimeStamp = copy.release();
}

void TimeStampVerificationData::SetException(const tarnstd::TarnException* exception)
{
    // brasko's Clone never answers null: std::bad_alloc leaves this record as it was
    std::unique_ptr<tarnstd::TarnException> copy(exception ? exception->Clone() : nullptr);
    delete m_pException;
    m_pException = copy.release();
}

}  // namespace VelcorLib
