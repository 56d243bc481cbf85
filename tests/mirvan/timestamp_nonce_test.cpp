// The nonce draw under a RAND method of the test's own. RAND_set_rand_method
// is process-wide (and deprecated, but present in OpenSSL 3.0), so this runs
// in an executable of its own; each case restores OpenSSL's method.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <mirvan/TspException.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "mirvan/timestamp_request.h"

using MirvanLib::TimeStampRequest;
using MirvanLib::TspException;

namespace {

// What each call of the bytes function returns (and the first byte it
// writes); an exhausted script keeps returning 0.
struct Draw
{
    int result;
    unsigned char first;
};
std::deque<Draw> g_script;
int g_calls = 0;

int ScriptedBytes(unsigned char* buffer, int length)
{
    ++g_calls;
    Draw d = g_script.empty() ? Draw{0, 0} : g_script.front();
    if (!g_script.empty())
        g_script.pop_front();
    std::memset(buffer, 0x5A, static_cast<size_t>(length));
    buffer[0] = d.first;
    return d.result;
}

int Status()
{
    return 1;
}

RAND_METHOD g_scripted = {nullptr, ScriptedBytes, nullptr, nullptr, ScriptedBytes, Status};
RAND_METHOD g_noBytes = {nullptr, nullptr, nullptr, nullptr, nullptr, Status};

std::optional<int> DrawNonce(TimeStampRequest& request)
{
    try {
        request.GenerateNonce();
    } catch (const TspException& e) {
        // The one detail of this failure.
        EXPECT_EQ(std::u16string(u"RAND_bytes failed"), e.GetErrorMessage());
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

class NonceDraw : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // OpenSSL's own generator is set up before it is replaced: when the
        // process never used it, OpenSSL's clean-up at exit creates and
        // leaks its state (seen with LeakSanitizer on 3.0.19).
        unsigned char warm;
        ASSERT_EQ(1, RAND_bytes(&warm, 1));
        g_script.clear();
        g_calls = 0;
    }
    void TearDown() override { RAND_set_rand_method(nullptr); }
};

}  // namespace

// A drawn first byte 0 becomes 1, so the nonce keeps 8 significant bytes.
TEST_F(NonceDraw, FirstByteZeroBecomesOne)
{
    ASSERT_EQ(1, RAND_set_rand_method(&g_scripted));
    g_script = {{1, 0x00}};
    TimeStampRequest request;
    EXPECT_EQ(std::nullopt, DrawNonce(request));
    EXPECT_EQ(8, request.GetNonce().length);
    EXPECT_EQ(0x01, request.GetNonce().data[0]);
    EXPECT_EQ(0x5A, request.GetNonce().data[7]);
}

// RAND_bytes gives 0 while the generator lacks entropy: two failures and
// then a success take the third draw.
TEST_F(NonceDraw, TransientFailuresAreRetried)
{
    ASSERT_EQ(1, RAND_set_rand_method(&g_scripted));
    g_script = {{0, 0x11}, {0, 0x22}, {1, 0x33}};
    TimeStampRequest request;
    EXPECT_EQ(std::nullopt, DrawNonce(request));
    EXPECT_EQ(3, g_calls);
    EXPECT_EQ(0x33, request.GetNonce().data[0]);
}

// A generator that never delivers gives 113 after three draws instead of
// hanging the caller.
TEST_F(NonceDraw, AGeneratorThatKeepsFailingGives113)
{
    ASSERT_EQ(1, RAND_set_rand_method(&g_scripted));
    TimeStampRequest request;
    EXPECT_EQ(TspException::kErrAsn1Encoding, DrawNonce(request));
    EXPECT_EQ(3, g_calls);
    EXPECT_EQ(0, request.GetNonce().length);
}

// -1 (here: no bytes function) is a failure, not a success.
TEST_F(NonceDraw, MinusOneIsAFailure)
{
    ASSERT_EQ(1, RAND_set_rand_method(&g_noBytes));
    TimeStampRequest request;
    EXPECT_EQ(TspException::kErrAsn1Encoding, DrawNonce(request));
    EXPECT_EQ(0, request.GetNonce().length);
}
