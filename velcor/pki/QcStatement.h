#pragma once

#include <brasko/TarnString.h>
#include <brasko/TarnVector.h>
#include <velcor/velcor_export.h>

#include <cstdint>

// OpenSSL-side forms of a statement and of a QcType's information; their
// templates are internal to libvelcor.
struct QC_STATEMENT_st;
typedef struct ESI_QcType_st ESI_QcType;

namespace VelcorLib {

// The information of one QC statement (ETSI EN 319 412-5, RFC 3739).
// Slots: destructor, GetStatementId.
class VELCOR_API QcStatementInfo
{
public:
    QcStatementInfo();
    QcStatementInfo(const QcStatementInfo& other);
    QcStatementInfo& operator=(const QcStatementInfo& other);
    virtual ~QcStatementInfo();
    // The dotted OID of the statement this information belongs to.
    virtual tarnstd::TarnString GetStatementId() const = 0;
};

// QcType (0.4.0.1862.1.6): the certificate type. ETSI EN 319 412-5 makes
// it a SEQUENCE OF OBJECT IDENTIFIER; the type is the first OID of the list
// that is one of the three known types, 0 when none is.
class VELCOR_API QcType : public QcStatementInfo
{
public:
    enum cptCertificateType : int32_t
    {
        cptCertificateTypeUnknown = 0,
        cptCertificateTypeESign = 1,  // 0.4.0.1862.1.6.1
        cptCertificateTypeESeal = 2,  // 0.4.0.1862.1.6.2
        cptCertificateTypeWeb = 3,    // 0.4.0.1862.1.6.3
    };

    QcType();
    explicit QcType(cptCertificateType type);
    // 102 "pQcType=NULL" for null (a QcType statement without
    // information); 109 when an OID has no dotted text.
    explicit QcType(const ESI_QcType* info);
    QcType(const QcType& other);
    QcType& operator=(const QcType& other);
    ~QcType() override;

    // "0.4.0.1862.1.6".
    tarnstd::TarnString GetStatementId() const override;
    void Reset();
    cptCertificateType GetCertificateType() const;

protected:
    void ParseQCType(const ESI_QcType* info);

private:
    cptCertificateType m_eCertificateType;
};

// Every statement other than QcType, with or without information: only its
// OID is kept.
class VELCOR_API QcUnknown : public QcStatementInfo
{
public:
    QcUnknown();
    explicit QcUnknown(const char* oid);  // null: empty
    QcUnknown(const QcUnknown& other);
    QcUnknown& operator=(const QcUnknown& other);
    ~QcUnknown() override;

    tarnstd::TarnString GetStatementId() const override;

private:
    tarnstd::TarnString m_szStatementId;
};

// One statement of a certificate's qcStatements extension: its OID and,
// unless it was made from an OID alone, its information (a QcType for
// QcType statements, a QcUnknown for every other).
//
// Throws CryptException 102 "pQcStatement=NULL" for a null statement, 102
// "pQcType=NULL" for a QcType statement without information, 109 when an
// OID has no dotted text. Copy and assignment build the copy first: when
// they fail (std::bad_alloc) the target is as it was.
class VELCOR_API QcStatement
{
public:
    QcStatement();
    // A statement with this ID and no information, to look one up by OID.
    explicit QcStatement(const char* oid);
    explicit QcStatement(const QC_STATEMENT_st* statement);
    QcStatement(const QcStatement& other);
    QcStatement& operator=(const QcStatement& other);
    virtual ~QcStatement();

    void Reset();
    const tarnstd::TarnString& GetStatementId() const;
    // The information (owned by the statement) or null.
    const QcStatementInfo* GetStatementInfo() const;

protected:
    void ParseQCStatement(const QC_STATEMENT_st* statement);
    void Copy(const QcStatement& source);

private:
    tarnstd::TarnString m_szStatementId;
    QcStatementInfo* m_pStatementInfo;  // owned; null when none
};

}  // namespace VelcorLib

// libvelcor makes and exports the vector of statements a certificate holds.
extern template class VELCOR_API tarnstd::TarnVector<VelcorLib::QcStatement>;
