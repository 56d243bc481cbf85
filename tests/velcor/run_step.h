#pragma once
// One step of a multi-step check as the library runs it: the step's failure
// is kept in the store, then rethrown to the step's caller.
#include <velcor/TarnExceptionStore.h>

#include <functional>

#include "exception_wrapper.h"

namespace tarntest {

// Runs `fail` as such a step. The rethrown exception ends here; the test
// reads the store.
inline void RunStep(VelcorLib::TarnExceptionStore& store, const std::function<void()>& fail)
{
    try {
        try {
            fail();
        } catch (...) {
            VelcorLib::KeepFirstFailure(store);
            throw;
        }
    } catch (...) {
        // the step's own exception reached the caller
    }
}

}  // namespace tarntest
