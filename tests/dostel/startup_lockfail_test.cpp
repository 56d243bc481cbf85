// Dostel_Initialize(1) when the lock mutexes cannot be made: this program
// defines pthread_mutex_init itself, which the dynamic linker binds ahead
// of the C library's for libdostel too, and fails it on demand.
#include <dostel/Dostel.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <dlfcn.h>
#include <pthread.h>

namespace {

bool g_failMutexInit = false;

}  // namespace

extern "C" int pthread_mutex_init(pthread_mutex_t* mutex, const pthread_mutexattr_t* attributes)
{
    using Init = int (*)(pthread_mutex_t*, const pthread_mutexattr_t*);
    static const Init real = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "pthread_mutex_init"));
    if (g_failMutexInit)
        return EAGAIN;
    return real(mutex, attributes);
}

TEST(DostelStartup, FailingLockSetUp)
{
    const struct
    {
        int flags;
        bool fail;
        int expected;
    } rows[] = {
        {0, true, 1},                 // no locks asked for: nothing to fail
        {2, true, 1},                 // other bits are ignored
        {1, true, 0},                 // the one mutex cannot be made
        {3, true, 0}, {1, false, 1},  // and once it can, Initialize succeeds again
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.flags);
        g_failMutexInit = row.fail;
        EXPECT_EQ(row.expected, Dostel_Initialize(row.flags));
        g_failMutexInit = false;
        EXPECT_EQ(1, Dostel_Uninitialize());
    }
}
