#pragma once

// The error number of the tarnstd exception that a call throws:
//
//   EXPECT_EQ(100, ErrorNumberOf<StdLibException>([&] { v.GetAt(3); }));
//
// std::nullopt when the call returns normally (GoogleTest prints it as
// "(nullopt)"); an exception of another type propagates and fails the test.

#include <brasko/TarnException.h>

#include <optional>
#include <utility>

namespace tarntest {

template <class E = tarnstd::TarnException, class F>
std::optional<int> ErrorNumberOf(F&& call)
{
    try {
        std::forward<F>(call)();
    } catch (const E& e) {
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

}  // namespace tarntest
