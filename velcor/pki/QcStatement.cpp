#include <velcor/QcStatement.h>

#include <cstring>
#include <memory>
#include <utility>

#include <openssl/err.h>
#include <openssl/objects.h>

#include "velcor_traits.h"
#include "x509ext_qcstat.h"

namespace VelcorLib {

namespace {

const char kQcTypeId[] = "0.4.0.1862.1.6";

// The dotted text of an OID; 109 when OpenSSL gives none. OIDs longer
// than the buffer are no type or statement velcor knows, but they still
// have a text: the length is asked first.
tarnstd::TarnString DottedText(const ASN1_OBJECT* oid)
{
    ERR_set_mark();
    const int length = OBJ_obj2txt(nullptr, 0, oid, 1);
    std::unique_ptr<char[]> text(length > 0 ? new char[static_cast<size_t>(length) + 1] : nullptr);
    const bool ok = text && OBJ_obj2txt(text.get(), length + 1, oid, 1) == length;
    ERR_pop_to_mark();
    if (!ok)
        CryptTraits::Throw(CryptTraits::kDecode);
    return tarnstd::TarnString(text.get());
}

struct QcTypeFree
{
    void operator()(STACK_OF(ASN1_OBJECT) * types) const
    {
        ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(types), ASN1_ITEM_rptr(ESI_QC_TYPE));
    }
};

// A QcType statement's information, decoded from its ANY. Information that
// is no list of OIDs names no type: an empty list.
QcType QcTypeOf(const ASN1_TYPE* info)
{
    if (!info)
        return QcType(static_cast<const ESI_QcType*>(nullptr));  // 102 "pQcType=NULL"
    ERR_set_mark();
    std::unique_ptr<STACK_OF(ASN1_OBJECT), QcTypeFree> types(
        info->type == V_ASN1_SEQUENCE
            ? static_cast<STACK_OF(ASN1_OBJECT)*>(
                  ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(ESI_QC_TYPE), info))
            : nullptr);
    ERR_pop_to_mark();
    const ESI_QcType view{types.get()};
    return QcType(&view);
}

}  // namespace

QcStatementInfo::QcStatementInfo() = default;
QcStatementInfo::QcStatementInfo(const QcStatementInfo&) = default;
QcStatementInfo& QcStatementInfo::operator=(const QcStatementInfo&) = default;
QcStatementInfo::~QcStatementInfo() {}

QcType::QcType() : m_eCertificateType(cptCertificateTypeUnknown) {}

QcType::QcType(cptCertificateType type) : m_eCertificateType(type) {}

QcType::QcType(const ESI_QcType* info) : m_eCertificateType(cptCertificateTypeUnknown)
{
    ParseQCType(info);
}

QcType::QcType(const QcType& other)
    : QcStatementInfo(other), m_eCertificateType(other.m_eCertificateType)
{}

QcType& QcType::operator=(const QcType& other)
{
    m_eCertificateType = other.m_eCertificateType;
    return *this;
}

QcType::~QcType() {}

tarnstd::TarnString QcType::GetStatementId() const
{
    return tarnstd::TarnString(kQcTypeId);
}

void QcType::Reset()
{
    m_eCertificateType = cptCertificateTypeUnknown;
}

QcType::cptCertificateType QcType::GetCertificateType() const
{
    return m_eCertificateType;
}

// A list may name several types (a certificate for both e-signatures and
// e-seals); the first one of the three known types counts. Other OIDs are
// skipped, so a list without a known type leaves the type as it was.
void QcType::ParseQCType(const ESI_QcType* info)
{
    if (!info)
        CryptTraits::Throw(CryptTraits::kBadParameter, u"pQcType=NULL");
    static const struct
    {
        const char* oid;
        cptCertificateType type;
    } kTypes[] = {
        {"0.4.0.1862.1.6.1", cptCertificateTypeESign},
        {"0.4.0.1862.1.6.2", cptCertificateTypeESeal},
        {"0.4.0.1862.1.6.3", cptCertificateTypeWeb},
    };
    for (int i = 0; i < sk_ASN1_OBJECT_num(info->qcTypes); ++i) {
        const tarnstd::TarnString text = DottedText(sk_ASN1_OBJECT_value(info->qcTypes, i));
        for (const auto& known : kTypes)
            if (std::strcmp(text.c_str(), known.oid) == 0) {
                m_eCertificateType = known.type;
                return;
            }
    }
}

QcUnknown::QcUnknown() : m_szStatementId("") {}

QcUnknown::QcUnknown(const char* oid) : m_szStatementId(oid) {}

QcUnknown::QcUnknown(const QcUnknown& other)
    : QcStatementInfo(other), m_szStatementId(other.m_szStatementId)
{}

QcUnknown& QcUnknown::operator=(const QcUnknown& other)
{
    m_szStatementId = other.m_szStatementId;
    return *this;
}

QcUnknown::~QcUnknown() {}

tarnstd::TarnString QcUnknown::GetStatementId() const
{
    return m_szStatementId;
}

QcStatement::QcStatement() : m_szStatementId(""), m_pStatementInfo(nullptr) {}

QcStatement::QcStatement(const char* oid) : m_szStatementId(oid), m_pStatementInfo(nullptr) {}

QcStatement::QcStatement(const QC_STATEMENT_st* statement) : QcStatement()
{
    ParseQCStatement(statement);
}

QcStatement::QcStatement(const QcStatement& other) : QcStatement()
{
    Copy(other);
}

// Copy builds into a fresh statement; the swap below cannot throw, so a
// failed assignment leaves this statement as it was.
QcStatement& QcStatement::operator=(const QcStatement& other)
{
    if (this == &other)
        return *this;
    QcStatement copy(other);
    m_szStatementId = copy.m_szStatementId;  // the last step that may throw
    std::swap(m_pStatementInfo, copy.m_pStatementInfo);
    return *this;
}

QcStatement::~QcStatement()
{
    delete m_pStatementInfo;
}

void QcStatement::Reset()
{
    delete m_pStatementInfo;
    m_pStatementInfo = nullptr;
    m_szStatementId.clear();
}

const tarnstd::TarnString& QcStatement::GetStatementId() const
{
    return m_szStatementId;
}

const QcStatementInfo* QcStatement::GetStatementInfo() const
{
    return m_pStatementInfo;
}

// Parses into locals and commits at the end.
void QcStatement::ParseQCStatement(const QC_STATEMENT_st* statement)
{
    if (!statement)
        CryptTraits::Throw(CryptTraits::kBadParameter, u"pQcStatement=NULL");
    tarnstd::TarnString id = DottedText(statement->statementId);
    std::unique_ptr<QcStatementInfo> info;
    if (std::strcmp(id.c_str(), kQcTypeId) == 0)
        info.reset(new QcType(QcTypeOf(statement->statementInfo)));
    else
        info.reset(new QcUnknown(id.c_str()));
    m_szStatementId = id;  // the last step that may throw
    delete m_pStatementInfo;
    m_pStatementInfo = info.release();
}

// The information is rebuilt from its kind: a QcType keeps its type, any
// other information its statement's ID.
void QcStatement::Copy(const QcStatement& source)
{
    std::unique_ptr<QcStatementInfo> info;
    if (source.m_pStatementInfo) {
        if (const auto* type = dynamic_cast<const QcType*>(source.m_pStatementInfo))
            info.reset(new QcType(*type));
        else
            info.reset(new QcUnknown(source.m_pStatementInfo->GetStatementId().c_str()));
    }
    m_szStatementId = source.m_szStatementId;  // the last step that may throw
    delete m_pStatementInfo;
    m_pStatementInfo = info.release();
}

}  // namespace VelcorLib

namespace tarnstd {
template class TarnVector<VelcorLib::QcStatement>;
}
