#pragma once

#include <brasko/TarnException.h>
#include <velcor/velcor_export.h>

namespace VelcorLib {

// Keeps one failure of a multi-step check, as an owned clone of any
// tarnstd::TarnException, so the check can carry on and rethrow it at the
// end with its own class and number. Keeping the first failure is the
// caller's part: store only while IsEmpty().
//
// Every member that clones (copy, assignment, SetException) clones first
// and replaces afterwards: when the clone throws (std::bad_alloc), the
// exception propagates and the store still holds what it held, so a kept
// failure is never lost into a silent success.
class VELCOR_API TarnExceptionStore
{
public:
    TarnExceptionStore();
    TarnExceptionStore(const TarnExceptionStore& other);
    TarnExceptionStore& operator=(const TarnExceptionStore& other);
    ~TarnExceptionStore();

    bool IsEmpty() const;
    // The held exception (still owned by the store) or null.
    tarnstd::TarnException* GetException() const;
    // Holds a clone of `exception` in place of what was held.
    void SetException(const tarnstd::TarnException& exception);
    // Empty afterwards.
    void Reset();
    // Throws a copy of the held exception as its own class; returns
    // normally when the store is empty.
    void ReThrow() const;

private:
    tarnstd::TarnException* m_pException;  // owned; null when empty
};

}  // namespace VelcorLib
