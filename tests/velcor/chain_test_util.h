#pragma once
// Helpers shared by the chain tests: times written as text, and the outcome
// of one call that may throw.
#include <dostel/OcspException.h>
#include <velcor/CryptException.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

#include "common/printers.h"

namespace tarntest {

// "YYYY-MM-DD HH:MM:SS" in UTC as seconds since 1970; a text that does not
// parse fails the test.
inline int64_t At(const char* utc)
{
    struct tm tm
    {};
    if (!strptime(utc, "%Y-%m-%d %H:%M:%S", &tm))
        ADD_FAILURE() << "bad time " << utc;
    return static_cast<int64_t>(timegm(&tm));
}

// The outcome of one call: 0 or the CryptException's number and message.
struct Outcome
{
    int code = 0;
    std::string message;
};

// Runs `f`. A CryptException gives its number and message; any other
// exception goes to `other`, which runs inside the handler: it returns the
// code to record or rethrows (`throw;`) what it does not expect.
template <class F, class Other>
Outcome Attempt(F&& f, Other&& other)
{
    Outcome out;
    try {
        f();
    } catch (const VelcorLib::CryptException& e) {
        out.code = e.GetErrorNumber();
        out.message = ToUtf8(e.GetErrorMessage().c_str());
    } catch (...) {
        out.code = other();
    }
    return out;
}

// Runs `f`; only a CryptException is recorded, anything else passes on.
template <class F>
Outcome Attempt(F&& f)
{
    return Attempt(std::forward<F>(f), []() -> int { throw; });
}

// For Attempt's `other`: an OCSP library exception gives its number
// negated, apart from velcor's numbers; anything else is rethrown.
inline int NegatedOcspNumber()
{
    try {
        throw;
    } catch (const DostelLib::OcspException& e) {
        return -e.GetErrorNumber();
    }
}

}  // namespace tarntest
