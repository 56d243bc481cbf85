// The qcStatements extension: templates, printing (i2r), building from a
// configuration (r2i) and the registration of its method.
#include "x509ext_qcstat.h"

#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "x509ext_method.h"
#include "x509ext_text.h"

namespace VelcorLib {

namespace {

enum class Kind
{
    Other,
    Semantics,  // id-qcs-pkixQCSyntax-v1 and -v2
    EuPds,      // id-etsi-qcs-QcPDS
    QcType,     // id-etsi-qcs-QcType
};

Kind KindOf(const ASN1_OBJECT* oid)
{
    char text[80];
    const int length = OBJ_obj2txt(text, sizeof text, oid, 1);
    if (length <= 0 || length >= static_cast<int>(sizeof text))
        return Kind::Other;
    if (std::strcmp(text, "1.3.6.1.5.5.7.11.1") == 0 ||
        std::strcmp(text, "1.3.6.1.5.5.7.11.2") == 0)
        return Kind::Semantics;
    if (std::strcmp(text, "0.4.0.1862.1.5") == 0)
        return Kind::EuPds;
    if (std::strcmp(text, "0.4.0.1862.1.6") == 0)
        return Kind::QcType;
    return Kind::Other;
}

// A value of `it` owned until it is handed on.
struct ItemFree
{
    const ASN1_ITEM* it;
    void operator()(void* value) const { ASN1_item_free(static_cast<ASN1_VALUE*>(value), it); }
};
using ItemPtr = std::unique_ptr<void, ItemFree>;

ItemPtr Unpack(const ASN1_TYPE* info, const ASN1_ITEM* it)
{
    void* value =
        info && info->type == V_ASN1_SEQUENCE ? ASN1_TYPE_unpack_sequence(it, info) : nullptr;
    return ItemPtr(value, ItemFree{it});
}

struct ConfValuesFree
{
    void operator()(STACK_OF(CONF_VALUE) * values) const
    {
        sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
    }
};
using ConfValuesPtr = std::unique_ptr<STACK_OF(CONF_VALUE), ConfValuesFree>;

void Indent(BIO* out, int indent)
{
    BIO_printf(out, "\n%*s", indent, "");
}

void PrintSemantics(BIO* out, const ASN1_TYPE* info, int indent)
{
    ItemPtr decoded = Unpack(info, ASN1_ITEM_rptr(SEMANTICS_INFO));
    if (!decoded) {
        Indent(out, indent);
        BIO_puts(out, "bad data");
        return;
    }
    const auto* semantics = static_cast<const SEMANTICS_INFO*>(decoded.get());
    if (semantics->semanticsIdentifier) {
        Indent(out, indent);
        BIO_puts(out, "Identifier: ");
        i2a_ASN1_OBJECT(out, semantics->semanticsIdentifier);
    }
    if (semantics->nameRegistrationAuthorities) {
        Indent(out, indent);
        BIO_puts(out, "RegistrationAuthorities:");
        ConfValuesPtr lines(
            i2v_GENERAL_NAMES(nullptr, semantics->nameRegistrationAuthorities, nullptr));
        for (int i = 0; lines && i < sk_CONF_VALUE_num(lines.get()); ++i) {
            const CONF_VALUE* line = sk_CONF_VALUE_value(lines.get(), i);
            Indent(out, indent + 2);
            PrintSafeText(out, line->name);
            BIO_puts(out, ": ");
            PrintSafeText(out, line->value);
        }
    }
}

// A PDS that is no list of locations prints as "bad data"; a well-formed
// one shows its locations, one line each: "<url> (<language>)".
void PrintEuPds(BIO* out, const ASN1_TYPE* info, int indent)
{
    ItemPtr decoded = Unpack(info, ASN1_ITEM_rptr(ESI_PDS_LOCATIONS));
    Indent(out, indent);
    if (!decoded) {
        BIO_puts(out, "QcEuPDS: bad data");
        return;
    }
    BIO_puts(out, "QcEuPDS:");
    const auto* locations = static_cast<const STACK_OF(ESI_PDS_LOCATION)*>(decoded.get());
    for (int i = 0; i < sk_ESI_PDS_LOCATION_num(locations); ++i) {
        const ESI_PDS_LOCATION* location = sk_ESI_PDS_LOCATION_value(locations, i);
        Indent(out, indent + 2);
        PrintSafeBytes(out, ASN1_STRING_get0_data(location->url),
                       static_cast<size_t>(ASN1_STRING_length(location->url)));
        BIO_puts(out, " (");
        PrintSafeBytes(out, ASN1_STRING_get0_data(location->language),
                       static_cast<size_t>(ASN1_STRING_length(location->language)));
        BIO_puts(out, ")");
    }
}

void PrintQcType(BIO* out, const ASN1_TYPE* info, int indent)
{
    ItemPtr decoded = Unpack(info, ASN1_ITEM_rptr(ESI_QC_TYPE));
    Indent(out, indent);
    BIO_puts(out, "QcType: ");
    if (!decoded) {
        BIO_puts(out, "bad data");
        return;
    }
    const auto* types = static_cast<const STACK_OF(ASN1_OBJECT)*>(decoded.get());
    for (int i = 0; i < sk_ASN1_OBJECT_num(types); ++i) {
        if (i)
            BIO_puts(out, ", ");
        i2a_ASN1_OBJECT(out, sk_ASN1_OBJECT_value(types, i));
    }
}

// Statement lines at `indent`, their information at indent + 2, the
// general names of a semantics statement at indent + 4.
int i2r_qcstats(const X509V3_EXT_METHOD*, void* ext, BIO* out, int indent)
{
    const auto* statements = static_cast<const STACK_OF(QC_STATEMENT)*>(ext);
    ERR_set_mark();
    for (int i = 0; i < sk_QC_STATEMENT_num(statements); ++i) {
        const QC_STATEMENT* statement = sk_QC_STATEMENT_value(statements, i);
        if (i)
            BIO_puts(out, "\n");
        BIO_printf(out, "%*s", indent, "");
        i2a_ASN1_OBJECT(out, statement->statementId);
        if (!statement->statementInfo)
            continue;
        switch (KindOf(statement->statementId)) {
        case Kind::Semantics:
            PrintSemantics(out, statement->statementInfo, indent + 2);
            break;
        case Kind::EuPds:
            PrintEuPds(out, statement->statementInfo, indent + 2);
            break;
        case Kind::QcType:
            PrintQcType(out, statement->statementInfo, indent + 2);
            break;
        case Kind::Other:
            break;
        }
    }
    ERR_pop_to_mark();
    return 1;
}

// A section of the configuration named by "@name", released with it.
class Section
{
public:
    Section(X509V3_CTX* ctx, const char* reference) : m_ctx(ctx)
    {
        if (reference && reference[0] == '@')
            m_values = X509V3_get_section(ctx, reference + 1);
        if (!m_values)
            ERR_raise(ERR_LIB_X509V3, X509V3_R_SECTION_NOT_FOUND);
    }
    ~Section()
    {
        if (m_values)
            X509V3_section_free(m_ctx, m_values);
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
    STACK_OF(CONF_VALUE) * Values() const { return m_values; }

private:
    X509V3_CTX* m_ctx;
    STACK_OF(CONF_VALUE) * m_values = nullptr;
};

// Wraps a built value of `it` into the ANY of statementInfo.
ASN1_TYPE* Packed(const ItemPtr& value, const ASN1_ITEM* it)
{
    return value ? ASN1_TYPE_pack_sequence(it, value.get(), nullptr) : nullptr;
}

// semanticsIdentifier = <OID>, nameRegistrationAuthorities = <GeneralNames>
ASN1_TYPE* SemanticsFromSection(X509V3_CTX* ctx, const char* reference)
{
    const ASN1_ITEM* it = ASN1_ITEM_rptr(SEMANTICS_INFO);
    Section section(ctx, reference);
    if (!section.Values())
        return nullptr;
    ItemPtr built(ASN1_item_new(it), ItemFree{it});
    if (!built)
        return nullptr;
    auto* semantics = static_cast<SEMANTICS_INFO*>(built.get());
    for (int i = 0; i < sk_CONF_VALUE_num(section.Values()); ++i) {
        const CONF_VALUE* entry = sk_CONF_VALUE_value(section.Values(), i);
        if (std::strcmp(entry->name, "semanticsIdentifier") == 0 &&
            !semantics->semanticsIdentifier) {
            semantics->semanticsIdentifier = OBJ_txt2obj(entry->value, 0);
            if (!semantics->semanticsIdentifier)
                return nullptr;
        } else if (std::strcmp(entry->name, "nameRegistrationAuthorities") == 0 &&
                   !semantics->nameRegistrationAuthorities) {
            ConfValuesPtr names(X509V3_parse_list(entry->value));
            if (!names)
                return nullptr;
            semantics->nameRegistrationAuthorities = v2i_GENERAL_NAMES(nullptr, ctx, names.get());
            if (!semantics->nameRegistrationAuthorities)
                return nullptr;
        } else {
            ERR_raise_data(ERR_LIB_X509V3, X509V3_R_INVALID_NAME, "name=%s", entry->name);
            return nullptr;
        }
    }
    return Packed(built, it);
}

// <two-letter language> = <URL>, one entry per location.
ASN1_TYPE* EuPdsFromSection(X509V3_CTX* ctx, const char* reference)
{
    const ASN1_ITEM* it = ASN1_ITEM_rptr(ESI_PDS_LOCATIONS);
    Section section(ctx, reference);
    if (!section.Values() || sk_CONF_VALUE_num(section.Values()) == 0)
        return nullptr;
    ItemPtr built(sk_ESI_PDS_LOCATION_new_null(), ItemFree{it});
    if (!built)
        return nullptr;
    auto* locations = static_cast<STACK_OF(ESI_PDS_LOCATION)*>(built.get());
    const ASN1_ITEM* locationIt = ASN1_ITEM_rptr(ESI_PDS_LOCATION);
    for (int i = 0; i < sk_CONF_VALUE_num(section.Values()); ++i) {
        const CONF_VALUE* entry = sk_CONF_VALUE_value(section.Values(), i);
        if (std::strlen(entry->name) != 2 || !entry->value) {
            ERR_raise_data(ERR_LIB_X509V3, X509V3_R_INVALID_NAME, "language=%s", entry->name);
            return nullptr;
        }
        ItemPtr location(ASN1_item_new(locationIt), ItemFree{locationIt});
        if (!location)
            return nullptr;
        auto* l = static_cast<ESI_PDS_LOCATION*>(location.get());
        if (!ASN1_STRING_set(l->url, entry->value, -1) ||
            !ASN1_STRING_set(l->language, entry->name, 2))
            return nullptr;
        if (!sk_ESI_PDS_LOCATION_push(locations, l))
            return nullptr;
        location.release();
    }
    return Packed(built, it);
}

ASN1_TYPE* QcTypeFromText(const char* text)
{
    const ASN1_ITEM* it = ASN1_ITEM_rptr(ESI_QC_TYPE);
    ItemPtr built(sk_ASN1_OBJECT_new_null(), ItemFree{it});
    ASN1_OBJECT* type = OBJ_txt2obj(text, 0);
    if (!built || !type ||
        !sk_ASN1_OBJECT_push(static_cast<STACK_OF(ASN1_OBJECT)*>(built.get()), type)) {
        ASN1_OBJECT_free(type);
        return nullptr;
    }
    return Packed(built, it);
}

// "<statement>[:<information>], ..." in item order; an item's information
// is read by its statement's kind, and ignored for other statements.
void* r2i_qcstats(const X509V3_EXT_METHOD*, X509V3_CTX* ctx, const char* value)
{
    const ASN1_ITEM* it = ASN1_ITEM_rptr(QC_STATEMENTS_BADPDS);
    const ASN1_ITEM* statementIt = ASN1_ITEM_rptr(QC_STATEMENT);
    ConfValuesPtr items(X509V3_parse_list(value));
    if (!items)
        return nullptr;
    ItemPtr built(sk_QC_STATEMENT_new_null(), ItemFree{it});
    if (!built)
        return nullptr;
    auto* statements = static_cast<STACK_OF(QC_STATEMENT)*>(built.get());
    for (int i = 0; i < sk_CONF_VALUE_num(items.get()); ++i) {
        const CONF_VALUE* item = sk_CONF_VALUE_value(items.get(), i);
        ItemPtr statement(ASN1_item_new(statementIt), ItemFree{statementIt});
        if (!statement)
            return nullptr;
        auto* s = static_cast<QC_STATEMENT*>(statement.get());
        ASN1_OBJECT_free(s->statementId);
        s->statementId = OBJ_txt2obj(item->name, 0);
        if (!s->statementId)
            return nullptr;
        if (item->value && item->value[0]) {
            switch (KindOf(s->statementId)) {
            case Kind::Semantics:
                s->statementInfo = SemanticsFromSection(ctx, item->value);
                break;
            case Kind::EuPds:
                s->statementInfo = EuPdsFromSection(ctx, item->value);
                break;
            case Kind::QcType:
                s->statementInfo = QcTypeFromText(item->value);
                break;
            case Kind::Other:
                break;
            }
            if (KindOf(s->statementId) != Kind::Other && !s->statementInfo)
                return nullptr;
        }
        if (!sk_QC_STATEMENT_push(statements, s))
            return nullptr;
        statement.release();
    }
    return built.release();
}

}  // namespace

STACK_OF(QC_STATEMENT) * DecodeQcStatements(const unsigned char* der, long length)
{
    const unsigned char* p = der;
    ERR_set_mark();
    auto* statements = reinterpret_cast<STACK_OF(QC_STATEMENT)*>(
        ASN1_item_d2i(nullptr, &p, length, ASN1_ITEM_rptr(QC_STATEMENTS_BADPDS)));
    if (statements && p != der + length) {  // bytes after the list are malformed input too
        FreeQcStatements(statements);
        statements = nullptr;
    }
    ERR_pop_to_mark();
    return statements;
}

void FreeQcStatements(STACK_OF(QC_STATEMENT) * statements)
{
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(statements), ASN1_ITEM_rptr(QC_STATEMENTS_BADPDS));
}

}  // namespace VelcorLib

int TARN_X509Ext_QcStatements_BadPDS_Add()
{
    X509V3_EXT_METHOD record{};
    record.ext_nid = NID_qcStatements;
    record.ext_flags = X509V3_EXT_DYNAMIC | X509V3_EXT_MULTILINE;
    record.it = ASN1_ITEM_ref(QC_STATEMENTS_BADPDS);
    record.i2r = VelcorLib::i2r_qcstats;
    record.r2i = VelcorLib::r2i_qcstats;
    return TARN_X509Ext_AddOnce(record);
}

// The template macros expand to definitions the formatter cannot follow;
// they stay unformatted to the end of the file. Shapes: x509ext_qcstat.h.
// clang-format off

ASN1_SEQUENCE(QC_STATEMENT) = {
    ASN1_SIMPLE(QC_STATEMENT, statementId, ASN1_OBJECT),
    ASN1_OPT(QC_STATEMENT, statementInfo, ASN1_ANY),
} ASN1_SEQUENCE_END(QC_STATEMENT)

// QCStatements ::= SEQUENCE OF QCStatement
ASN1_ITEM_TEMPLATE(QC_STATEMENTS_BADPDS) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, QcStatements, QC_STATEMENT)
ASN1_ITEM_TEMPLATE_END(QC_STATEMENTS_BADPDS)

ASN1_SEQUENCE(SEMANTICS_INFO) = {
    ASN1_OPT(SEMANTICS_INFO, semanticsIdentifier, ASN1_OBJECT),
    ASN1_SEQUENCE_OF_OPT(SEMANTICS_INFO, nameRegistrationAuthorities, GENERAL_NAME),
} ASN1_SEQUENCE_END(SEMANTICS_INFO)

ASN1_SEQUENCE(ESI_PDS_LOCATION) = {
    ASN1_SIMPLE(ESI_PDS_LOCATION, url, ASN1_IA5STRING),
    ASN1_SIMPLE(ESI_PDS_LOCATION, language, ASN1_PRINTABLESTRING),
} ASN1_SEQUENCE_END(ESI_PDS_LOCATION)

// QcEuPDS ::= PdsLocations; PdsLocations ::= SEQUENCE SIZE (1..MAX) OF PdsLocation
ASN1_ITEM_TEMPLATE(ESI_PDS_LOCATIONS) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, PdsLocations, ESI_PDS_LOCATION)
ASN1_ITEM_TEMPLATE_END(ESI_PDS_LOCATIONS)

// QcType ::= SEQUENCE OF OBJECT IDENTIFIER (id-etsi-qct-esign | -eseal | -web, ...)
ASN1_ITEM_TEMPLATE(ESI_QC_TYPE) =
    ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, QcTypes, ASN1_OBJECT)
ASN1_ITEM_TEMPLATE_END(ESI_QC_TYPE)
