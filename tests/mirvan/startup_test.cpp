// The lock array behind Mirvan_Initialize(1): OpenSSL 3.0 asks for one
// lock, and clean-up frees it once.
#include <mirvan/Mirvan.h>

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include "support/tarn_init_ssl.h"

TEST(MirvanLocks, OneMutexPerOpenSslLockAndNoneAfterCleanup)
{
    ASSERT_EQ(1, Mirvan_Initialize(0));
    EXPECT_EQ(0, TARN_OpenSSL_Thread_LockCount());
    ASSERT_EQ(1, Mirvan_Initialize(1));
    EXPECT_EQ(CRYPTO_num_locks(), TARN_OpenSSL_Thread_LockCount());
    ASSERT_EQ(1, Mirvan_Initialize(1));  // no second array
    EXPECT_EQ(CRYPTO_num_locks(), TARN_OpenSSL_Thread_LockCount());
    EXPECT_EQ(1, Mirvan_Uninitialize());
    EXPECT_EQ(0, TARN_OpenSSL_Thread_LockCount());
    EXPECT_EQ(1, Mirvan_Uninitialize());
    EXPECT_EQ(0, TARN_OpenSSL_Thread_Cleanup());
}
