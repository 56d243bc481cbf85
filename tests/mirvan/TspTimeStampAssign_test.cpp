// TspTimeStamp's assignment when memory runs out part-way: the copy of the
// other token is made before the old one goes, so a failed assignment
// leaves the target as it was. The test replaces the global operator new
// of this process (so its own binary) to fail the n-th allocation, for
// every n the assignment makes.
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "timestamp_files.h"

namespace {

// Allocations left before one fails; negative: none fails.
thread_local long g_allocationsLeft = -1;

void* Allocate(size_t size)
{
    if (g_allocationsLeft == 0) {
        g_allocationsLeft = -1;
        throw std::bad_alloc();
    }
    if (g_allocationsLeft > 0)
        --g_allocationsLeft;
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(size_t size)
{
    return Allocate(size);
}
void* operator new[](size_t size)
{
    return Allocate(size);
}
// The containers allocate with the nothrow form and report 104 on null.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

using MirvanLib::TspArray;
using MirvanLib::TspException;
using MirvanLib::TspTimeStamp;

TEST(TspTimeStamp, AFailedAssignmentLeavesTheTargetAsItWas)
{
    const TspArray<unsigned char> realDer = tstest::TokenArray("real.token.der");
    const TspArray<unsigned char> craftedDer = tstest::TokenArray("crafted-base.der");
    TspTimeStamp source;
    source.Decode(realDer);
    int failures = 0;
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        TspTimeStamp target;
        target.Decode(craftedDer);
        bool failed = false;
        g_allocationsLeft = n;
        try {
            target = source;
        } catch (const std::bad_alloc&) {
            failed = true;
        } catch (const TspException& e) {
            EXPECT_EQ(TspException::kErrOutOfMemory, e.GetErrorNumber());
            failed = true;
        }
        g_allocationsLeft = -1;
        if (!failed) {
            EXPECT_EQ(realDer, target.Encode(0));
            break;
        }
        ++failures;
        EXPECT_EQ(craftedDer, target.Encode(0));
        EXPECT_STREQ("0A0B0C", target.GetSerialNumberStringHex().c_str());
        EXPECT_STREQ("20261217011500.5Z", target.GetGeneralizedTime().c_str());
        ASSERT_NE(nullptr, target.GetTsaCertificate());
    }
    // The copy allocates (DER, texts, the certificate's fields), so the
    // sweep met failures before the assignment went through.
    EXPECT_LT(3, failures);
}
