#pragma once

#include <brasko/TarnException.h>
#include <mirvan/TspTimeStamp.h>
#include <velcor/velcor_export.h>

#include <cstdint>

namespace VelcorLib {

class X509Chain;
class SignaturePolicy;

// What a verification leaves behind: the time it used, a clone of the chain
// it built and a copy of the policy it applied; each owned, null when not
// set.
//
// Every setter and the assignment copy first and release afterwards, so a
// record given its own objects (SetChain(GetChain())) or assigned to itself
// keeps them, and a copy that throws leaves the record as it was. A stored
// chain never keeps its policy pointer: that policy belonged to the
// verification (often a local copy) and would dangle, so GetChain()->
// GetPolicy() is null.
class VELCOR_API VerificationData
{
public:
    VerificationData();
    VerificationData(const VerificationData& other);
    VerificationData& operator=(const VerificationData& other);
    virtual ~VerificationData();

    virtual void Reset();
    // A new deep copy for the caller to delete.
    VerificationData* Clone() const;

    void SetVerifyTime(const int64_t* time);
    void SetChain(const X509Chain* chain);
    void SetSignaturePolicy(const SignaturePolicy* policy);

    const int64_t* GetVerifyTime() const { return m_pVerifyTime; }
    X509Chain* GetChain() { return m_pChain; }
    const X509Chain* GetChain() const { return m_pChain; }
    SignaturePolicy* GetSignaturePolicy() { return m_pSignaturePolicy; }
    const SignaturePolicy* GetSignaturePolicy() const { return m_pSignaturePolicy; }

protected:
    void Copy(const VerificationData& other);

private:
    int64_t* m_pVerifyTime;               // owned
    X509Chain* m_pChain;                  // owned; its policy pointer is null
    SignaturePolicy* m_pSignaturePolicy;  // owned
};

// The record of one signature or archive time stamp: the base record plus
// a copy of the token and a clone of the failure of its verification.
//
// An archive time stamp's record is judged only when IsChecked() is 1: the
// verification reached it, and GetVerificationException() is then null
// when the archive time stamp holds and its failure otherwise. With
// IsChecked() 0 nothing was judged (the signer's verification stopped
// before its archive phase, or never ran): the exception, when set, is the
// failure that stopped it, and the record never reads as a passed one.
class VELCOR_API TimeStampVerificationData : public VerificationData
{
public:
    TimeStampVerificationData();
    TimeStampVerificationData(const TimeStampVerificationData& other);
    TimeStampVerificationData& operator=(const TimeStampVerificationData& other);
    ~TimeStampVerificationData() override;

    void Reset() override;
    TimeStampVerificationData* Clone() const;

    void SetTimeStamp(const MirvanLib::TspTimeStamp* timeStamp);
    const MirvanLib::TspTimeStamp* GetTimeStamp() const { return m_pTimeStamp; }
    const tarnstd::TarnException* GetVerificationException() const { return m_pException; }

protected:
    // Keeps exception->Clone(); a Clone that throws (std::bad_alloc) leaves
    // the record as it was. A subclass without its own Clone is kept as
    // its base class.
    void SetException(const tarnstd::TarnException* exception);
    // The time stamp and the exception only, not the base part.
    void Copy(const TimeStampVerificationData& other);

private:
    MirvanLib::TspTimeStamp* m_pTimeStamp;  // owned
    tarnstd::TarnException* m_pException;   // owned

public:
    // 1 when the verification reached this record and judged it; see above.
    int IsChecked() const { return m_bChecked; }

protected:
    void SetChecked(int checked) { m_bChecked = checked ? 1 : 0; }

private:
    int m_bChecked;  // copied with the record, cleared by Reset
};

}  // namespace VelcorLib
