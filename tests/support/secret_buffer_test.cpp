#include <gtest/gtest.h>

#include <string>

#include "support/secret_buffer.h"

namespace {

TEST(SecretBuffer, KeepsAtMostItsCapacityAndTerminates)
{
    SecretBuffer secret(8);
    EXPECT_EQ(5u, secret.Assign("hello", 5));
    EXPECT_STREQ("hello", secret.c_str());
    EXPECT_EQ(8u, secret.Assign("0123456789", 10));
    EXPECT_STREQ("01234567", secret.c_str());
    secret.SetSize(3);
    EXPECT_STREQ("012", secret.c_str());
    EXPECT_EQ('\0', secret.c_str()[4]) << "bytes past the size are cleansed";
    secret.Clear();
    EXPECT_EQ(0u, secret.size());
    EXPECT_EQ(std::string(9, '\0'), std::string(secret.c_str(), 9));
    EXPECT_EQ(0u, secret.Assign(nullptr, 4));
}

TEST(SecretBuffer, MovesOwnership)
{
    SecretBuffer a(16);
    a.Assign("pin", 3);
    SecretBuffer b(std::move(a));
    EXPECT_STREQ("pin", b.c_str());
    EXPECT_EQ(nullptr, a.c_str());
    SecretBuffer c(4);
    c = std::move(b);
    EXPECT_STREQ("pin", c.c_str());
    EXPECT_EQ(16u, c.capacity());
}

}  // namespace
