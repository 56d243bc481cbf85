// The time-stamp attribute and the exceptions that name one.
#include <velcor/TimeStampAttribute.h>
#include <velcor/TimeStampException.h>
#include <velcor/VerifierTimeStamp.h>

#include <climits>
#include <memory>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include "esi_read.h"
#include "support/logger.h"

namespace VelcorLib {

using esi::Fail;

namespace {

const char kTimeStampTokenOid[] = "1.2.840.113549.1.9.16.2.14";
const char kArchiveTimeStampOid[] = "0.4.0.1733.2.4";  // ETSI EN 319 122-1, no NID

struct AttrFree
{
    void operator()(X509_ATTRIBUTE* p) const { X509_ATTRIBUTE_free(p); }
};
using AttrPtr = std::unique_ptr<X509_ATTRIBUTE, AttrFree>;

// One SEQUENCE value holding the token bytes verbatim.
AttrPtr BuildTokenAttribute(const unsigned char* token, unsigned int length)
{
    // No attribute is built around no bytes: 108, as for any attribute
    // that cannot be built.
    if (!token || length == 0 || length > INT_MAX)
        Fail(CryptException::kErrAsn1Encoding);
    AttrPtr attr(X509_ATTRIBUTE_create_by_NID(nullptr, NID_id_smime_aa_timeStampToken,
                                              V_ASN1_SEQUENCE, token, static_cast<int>(length)));
    if (!attr)
        Fail(CryptException::kErrAsn1Encoding);
    return attr;
}

// Decodes the token of `attr` into `timeStamp` and returns a copy of the
// attribute; throws before anything but `timeStamp` is touched.
AttrPtr ReadTokenAttribute(const x509_attributes_st* attr, MirvanLib::TspTimeStamp& timeStamp)
{
    if (!attr)
        Fail(CryptException::kErrBadParameter, u"TimeStampAttribude - pAttr is null");
    X509_ATTRIBUTE* given = const_cast<X509_ATTRIBUTE*>(attr);
    const tarnstd::TarnString type = X509Attribute::GetOID(given);
    if (type != kTimeStampTokenOid && type != kArchiveTimeStampOid)
        Fail(CryptException::kErrAsn1Decoding);
    const tarnstd::TarnArray<unsigned char> token = X509Attribute::GetValue(given);
    timeStamp.Decode(token.GetData(), static_cast<unsigned int>(token.GetSize()));
    AttrPtr copy(X509_ATTRIBUTE_dup(given));
    if (!copy)
        Fail(CryptException::kErrOutOfMemory);
    return copy;
}

}  // namespace

TimeStampAttribute::TimeStampAttribute() : m_pLogger(new Logger(u"TimeStampAttribute")) {}

TimeStampAttribute::TimeStampAttribute(const TimeStampAttribute& other)
    : X509Attribute(other), m_pLogger(new Logger(u"TimeStampAttribute")),
      m_timeStamp(other.m_timeStamp)
{}

// A new attribute has nothing to keep on failure, so the token is decoded
// straight into it: Decode's copy of the decoded time stamp (its token and
// certificates) is saved on the path every signer's stamps take.
TimeStampAttribute::TimeStampAttribute(x509_attributes_st* attr)
    : m_pLogger(new Logger(u"TimeStampAttribute"))
{
    m_pAttribute = ReadTokenAttribute(attr, m_timeStamp).release();
}

TimeStampAttribute::TimeStampAttribute(const tarnstd::TarnArray<unsigned char>& der)
    : m_pLogger(new Logger(u"TimeStampAttribute"))
{
    Decode(der);
}

TimeStampAttribute& TimeStampAttribute::operator=(const TimeStampAttribute& other)
{
    if (this == &other)
        return *this;
    MirvanLib::TspTimeStamp copy(other.m_timeStamp);  // copies first: may throw
    X509Attribute::operator=(other);
    m_timeStamp = copy;
    return *this;
}

TimeStampAttribute::~TimeStampAttribute()
{
    TimeStampAttribute::Reset();
}

void TimeStampAttribute::Reset()
{
    X509Attribute::Reset();
    m_timeStamp.Reset();
}

void TimeStampAttribute::Decode(const tarnstd::TarnArray<unsigned char>& der)
{
    Decode(static_cast<const X509_ATTRIBUTE*>(
        esi::ReadWholeAttribute(der, u"TimeStampAttribude - attr is empty").get()));
}

void TimeStampAttribute::Decode(const x509_attributes_st* attr)
{
    // Token and attribute are read into locals; the object changes only
    // once both are whole, so a failed decode leaves it as it was.
    MirvanLib::TspTimeStamp timeStamp;
    AttrPtr copy = ReadTokenAttribute(attr, timeStamp);
    m_timeStamp = timeStamp;
    X509Attribute::Reset();
    m_pAttribute = copy.release();
}

int TimeStampAttribute::CompareByTime(const TimeStampAttribute* a, const TimeStampAttribute* b)
{
    if (!a)
        Fail(CryptException::kErrBadParameter, u"pAttr1 is null");
    if (!b)
        Fail(CryptException::kErrBadParameter, u"pAttr2 is null");
    const int64_t ta = a->m_timeStamp.GetTime();
    const int64_t tb = b->m_timeStamp.GetTime();
    return ta < tb ? -1 : (ta > tb ? 1 : 0);
}

TimeStampAttribute TimeStampAttribute::CreateFromToken(const unsigned char* token,
                                                       unsigned int length)
{
    AttrPtr attr = BuildTokenAttribute(token, length);
    TimeStampAttribute result;
    result.Decode(static_cast<const X509_ATTRIBUTE*>(attr.get()));
    return result;
}

TimeStampAttribute
TimeStampAttribute::CreateFromToken(const tarnstd::TarnArray<unsigned char>& token)
{
    if (token.GetSize() > UINT_MAX)
        Fail(CryptException::kErrAsn1Encoding);
    return CreateFromToken(token.GetData(), static_cast<unsigned int>(token.GetSize()));
}

TimeStampAttribute TimeStampAttribute::CreateFromTimeStamp(const MirvanLib::TspTimeStamp& timeStamp)
{
    // mirvan's Encode refuses an empty time stamp with its own 107; a time
    // stamp without a token is our caller's empty input
    if (timeStamp.GetGeneralizedTime().empty())
        Fail(CryptException::kErrBadParameter, u"token is empty");
    const MirvanLib::TspArray<unsigned char> token = timeStamp.Encode(0);  // as received
    if (token.GetSize() == 0)
        Fail(CryptException::kErrBadParameter, u"token is empty");
    AttrPtr attr = BuildTokenAttribute(token.GetData(), static_cast<unsigned int>(token.GetSize()));
    TimeStampAttribute result;
    result.m_timeStamp = timeStamp;
    result.m_pAttribute = attr.release();
    return result;
}

namespace {

// Both forms of Verify: an attribute without value never reaches the token
// verifier.
template <class Check>
void VerifyAttribute(const TimeStampAttribute& attr, Logger* log, Check&& check)
{
    log->Debug(u"Verify()");
    if (attr.GetValue().GetSize() == 0) {
        log->Error(u"Verify: Invalid operation - attribute is empty");
        Fail(esi::kErrInvalidState, u"TimeStampAttribute - GetValue().IsEmpty()");
    }
    VerifierTimeStamp verifier(&attr.GetTimeStamp());
    check(verifier);
}

}  // namespace

void TimeStampAttribute::Verify(const tarnstd::TarnArray<unsigned char>& data,
                                const VerifierCades& verifier, int64_t* time,
                                X509Chain** chain) const
{
    VerifyAttribute(*this, m_pLogger.get(),
                    [&](VerifierTimeStamp& v) { v.Verify(data, verifier, time, chain); });
}

void TimeStampAttribute::Verify(const tarnstd::TarnArray<unsigned char>& data,
                                const VerifierCades& verifier, const ValidationDataStore* store,
                                X509Chain** chain) const
{
    VerifyAttribute(*this, m_pLogger.get(),
                    [&](VerifierTimeStamp& v) { v.Verify(data, verifier, store, chain); });
}

// ---- TimeStampException, TimeStampOcspException ------------------------------

namespace {

std::shared_ptr<const TimeStampAttribute> KeepCopy(const TimeStampAttribute* attr)
{
    return attr ? std::make_shared<const TimeStampAttribute>(*attr) : nullptr;
}

}  // namespace

TimeStampException::TimeStampException(const TimeStampAttribute* attr, int code,
                                       const char16_t* message)
    : CryptException(code, message), m_pTimeStamp(KeepCopy(attr))
{}

TimeStampException::TimeStampException(const TimeStampException& other)
    : CryptException(other), m_pTimeStamp(other.m_pTimeStamp)
{}

TimeStampException& TimeStampException::operator=(const TimeStampException& other)
{
    Copy(other);
    return *this;
}

TimeStampException::~TimeStampException() = default;

void TimeStampException::Copy(const TimeStampException& other)
{
    if (this == &other)
        return;
    CryptException::operator=(other);
    m_pTimeStamp = other.m_pTimeStamp;
}

VELCOR_EXCEPTION_CLONE_DEFINE(TimeStampException)

void TimeStampException::Throw(const TimeStampAttribute* attr, int code, const char16_t* message)
{
    throw TimeStampException(attr, code, message);
}

TimeStampOcspException::TimeStampOcspException(const TimeStampAttribute* attr, int code,
                                               const char16_t* message)
    : DostelLib::OcspException(code, message), m_pTimeStamp(KeepCopy(attr))
{}

TimeStampOcspException::TimeStampOcspException(const TimeStampOcspException& other)
    : DostelLib::OcspException(other), m_pTimeStamp(other.m_pTimeStamp)
{}

TimeStampOcspException& TimeStampOcspException::operator=(const TimeStampOcspException& other)
{
    DostelLib::OcspException::operator=(other);  // copies first; self-assignment is safe
    m_pTimeStamp = other.m_pTimeStamp;
    return *this;
}

TimeStampOcspException::~TimeStampOcspException() = default;

void TimeStampOcspException::Throw(const TimeStampAttribute* attr, int code,
                                   const char16_t* message)
{
    throw TimeStampOcspException(attr, code, message);
}

}  // namespace VelcorLib
