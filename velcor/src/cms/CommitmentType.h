#pragma once

#include <brasko/TarnStringW.h>
#include <velcor/SignaturePolicyExtension.h>

namespace VelcorLib {

// A commitment type with its texts. 102 "pType = NULL"; 109 "Failed to
// convert Field of Application to UTF8." / "Failed to convert Semantics to
// UTF8." for a text that cannot be converted.
class VELCOR_API CommitmentType
{
public:
    CommitmentType();
    explicit CommitmentType(const ESI_CommitmentType* type);
    CommitmentType(const CommitmentType& other);
    CommitmentType& operator=(const CommitmentType& other);
    ~CommitmentType();

    const tarnstd::TarnString& GetOID() const { return m_szOID; }
    const tarnstd::TarnStringW& GetFieldOfApplication() const { return m_wszFieldOfApplication; }
    const tarnstd::TarnStringW& GetSemantics() const { return m_wszSemantics; }

private:
    void ParseESICommitmentType(const ESI_CommitmentType* type);

    tarnstd::TarnString m_szOID;
    tarnstd::TarnStringW m_wszFieldOfApplication;
    tarnstd::TarnStringW m_wszSemantics;
};

// One entry of selCommitmentTypes: the empty choice or a commitment type.
class VELCOR_API SelectedCommitmentType
{
public:
    SelectedCommitmentType();                                                 // the empty choice
    explicit SelectedCommitmentType(const ESI_SelectedCommitmentType* type);  // 102 "pType = NULL"
    SelectedCommitmentType(const SelectedCommitmentType& other);
    SelectedCommitmentType& operator=(const SelectedCommitmentType& other);
    ~SelectedCommitmentType();

    int IsEmpty() const { return m_nEmpty; }
    // 152 "Selected Commitment Type is empty" for the empty choice.
    const CommitmentType& GetCommitmentType() const;

private:
    void ParseESISelectedCommitmentType(const ESI_SelectedCommitmentType* type);

    int m_nEmpty;
    CommitmentType m_commitmentType;
};

}  // namespace VelcorLib
