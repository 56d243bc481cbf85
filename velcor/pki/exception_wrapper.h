#pragma once

#include <brasko/TarnException.h>
#include <brasko/TarnStringW.h>

namespace VelcorLib {

class TarnExceptionStore;

// Makes a failure of another kind (the time-stamp and OCSP clients'
// exceptions, std::exception) storable in a TarnExceptionStore: a
// TarnException that carries a copy of the caught T and, when rethrown,
// throws that T again, so the caller of a multi-step check receives the
// failure with the type, number and texts it was thrown with. The wrapper
// itself is never thrown. Internal to libvelcor.
template <class T>
class TarnExceptionWrapper : public tarnstd::TarnException
{
public:
    // Null texts are kept as empty texts.
    TarnExceptionWrapper(int errorNumber, const char16_t* message, const T& exception,
                         const char16_t* description)
        : tarnstd::TarnException(errorNumber, message),
          m_exception(exception),
          m_wszErrorDescription(description ? description : u"")
    {}
    TarnExceptionWrapper(const TarnExceptionWrapper& other) = default;
    ~TarnExceptionWrapper() override = default;

    tarnstd::TarnStringW GetErrorDescription() const override { return m_wszErrorDescription; }
    // Never null: std::bad_alloc propagates, so a store that keeps the clone
    // can never end up empty and report success.
    TarnExceptionWrapper* Clone() const override { return new TarnExceptionWrapper(*this); }
    void ReThrow() const override { throw T(m_exception); }

    const T& GetException() const { return m_exception; }

private:
    T m_exception;
    tarnstd::TarnStringW m_wszErrorDescription;
};

// Call only inside a catch handler. When `store` is empty, keeps the
// exception being handled: a TarnException as its own clone, a
// MirvanLib::TspException, TimeStampOcspException or DostelLib::OcspException
// inside the matching wrapper (number, detail and description), any other std::exception
// inside a wrapper with number 101 and empty texts. Exceptions of other
// types are not kept. Once the store was empty and a failure of a kept type
// is handled, the store is never left empty: when no copy can be made the
// routine throws std::bad_alloc in place of the handled exception. Returns
// normally otherwise; the caller then rethrows the handled exception.
void KeepFirstFailure(TarnExceptionStore& store);

}  // namespace VelcorLib
