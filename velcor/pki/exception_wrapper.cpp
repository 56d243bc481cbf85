#include "exception_wrapper.h"

#include <velcor/CryptException.h>
#include <velcor/TarnExceptionStore.h>
#include <velcor/TimeStampException.h>

#include <dostel/OcspException.h>
#include <mirvan/TspException.h>

#include <exception>
#include <new>

namespace VelcorLib {

namespace {

void Keep(TarnExceptionStore& store, const tarnstd::TarnException& failure)
{
    store.SetException(failure);
    // A TarnException subclass of another library may answer Clone with
    // null; the store would then hold nothing and its ReThrow would report
    // success for a failed check.
    if (store.IsEmpty())
        throw std::bad_alloc();
}

}  // namespace

void KeepFirstFailure(TarnExceptionStore& store)
{
    if (!store.IsEmpty())
        return;  // a later failure never replaces the first one
    try {
        throw;
    } catch (const tarnstd::TarnException& e) {
        Keep(store, e);
    } catch (const MirvanLib::TspException& e) {
        Keep(store, TarnExceptionWrapper<MirvanLib::TspException>(
                        e.GetErrorNumber(), e.GetErrorMessage(), e, e.GetErrorDescription()));
    } catch (const TimeStampOcspException& e) {
        // before its base's clause, so it comes back as its own type with
        // the attribute it names
        Keep(store, TarnExceptionWrapper<TimeStampOcspException>(
                        e.GetErrorNumber(), e.GetErrorMessage(), e, e.GetErrorDescription()));
    } catch (const DostelLib::OcspException& e) {
        // A class derived from OcspException that must come back with its own
        // type needs a clause of its own above this one.
        Keep(store, TarnExceptionWrapper<DostelLib::OcspException>(
                        e.GetErrorNumber(), e.GetErrorMessage(), e, e.GetErrorDescription()));
    } catch (const std::exception& e) {
        Keep(store, TarnExceptionWrapper<std::exception>(CryptException::kErrInternal, nullptr, e,
                                                         nullptr));
    } catch (...) {
        // Other types are not kept: the caller rethrows them unchanged.
    }
}

}  // namespace VelcorLib
