#pragma once

#include <dostel/OcspException.h>
#include <velcor/CryptException.h>

#include <memory>

namespace VelcorLib {

class TimeStampAttribute;

// A failed time stamp, with the attribute that failed. The exception holds
// its own immutable copy of the attribute, shared by its copies, so
// GetTimeStamp() stays valid for the exception's lifetime even after the
// signature that held the attribute was re-decoded or destroyed.
class VELCOR_API TimeStampException : public CryptException
{
public:
    // `attr` may be null; otherwise it is copied (std::bad_alloc propagates).
    TimeStampException(const TimeStampAttribute* attr, int code, const char16_t* message);
    TimeStampException(const TimeStampException& other);
    TimeStampException& operator=(const TimeStampException& other);
    ~TimeStampException() override;

    VELCOR_EXCEPTION_CLONE(TimeStampException);

    // Null when the thrower named no attribute.
    const TimeStampAttribute* GetTimeStamp() const { return m_pTimeStamp.get(); }

    [[noreturn]] static void Throw(const TimeStampAttribute* attr, int code,
                                   const char16_t* message);

protected:
    void Copy(const TimeStampException& other);

private:
    std::shared_ptr<const TimeStampAttribute> m_pTimeStamp;
};

// A failure the OCSP library raised while the time-stamp authority's
// certificates were checked, with the attribute that failed (held as in
// TimeStampException). Number, message and description are the base's,
// copied through its own copy constructor and assignment.
class VELCOR_API TimeStampOcspException : public DostelLib::OcspException
{
public:
    TimeStampOcspException(const TimeStampAttribute* attr, int code, const char16_t* message);
    TimeStampOcspException(const TimeStampOcspException& other);
    TimeStampOcspException& operator=(const TimeStampOcspException& other);
    ~TimeStampOcspException() override;

    const TimeStampAttribute* GetTimeStamp() const { return m_pTimeStamp.get(); }

    [[noreturn]] static void Throw(const TimeStampAttribute* attr, int code,
                                   const char16_t* message);

private:
    std::shared_ptr<const TimeStampAttribute> m_pTimeStamp;
};

}  // namespace VelcorLib
