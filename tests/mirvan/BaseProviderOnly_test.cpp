// A process in which only OpenSSL's "base" provider is loaded, before any
// other use of OpenSSL: EVP_get_digestbyname still finds the five digests
// by name, but no provider implements them. The constructor must report
// that (134) instead of handing out a context that cannot hash. No
// Mirvan_Initialize runs here, so nothing loads "default" behind our back.
#include <mirvan/TspException.h>
#include <mirvan/TspHash.h>

#include <gtest/gtest.h>

#include "common/printers.h"

#include <openssl/err.h>
#include <openssl/provider.h>

namespace {

using MirvanLib::TspException;
using MirvanLib::TspHash;

TEST(TspHashWithoutDigestProvider, ConstructorReportsTheMissingDigest)
{
    static OSSL_PROVIDER* const kBase = OSSL_PROVIDER_load(nullptr, "base");  // kept reachable
    ASSERT_NE(nullptr, kBase);
    ASSERT_EQ(0, OSSL_PROVIDER_available(nullptr, "default"));
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const auto a = static_cast<TspHash::tspHashAlgorithm>(n);
        EXPECT_NE(nullptr, TspHash::GetHashEVP(a));  // the name is known all the same
        try {
            TspHash hash(a);
            FAIL() << "a digest without provider was accepted";
        } catch (const TspException& e) {
            EXPECT_EQ(TspException::kErrHashGeneration, e.GetErrorNumber());
            EXPECT_EQ("TspHash - Error loading Message Digest",
                      tarntest::ToUtf8(e.GetErrorMessage()));
        }
        EXPECT_EQ(0u, ERR_peek_error()) << "the error queue is left clean";
    }
}

}  // namespace
