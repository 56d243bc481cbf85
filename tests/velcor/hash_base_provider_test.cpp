// With only OpenSSL's "base" provider loaded (it has encoders, no
// digests), EVP_get_digestbyname still answers for every name; the digest
// object must fail with its hash code when the context cannot start. Its
// own executable: the provider choice is process-wide and must come before
// any other OpenSSL use.
#include <velcor/CryptException.h>
#include <velcor/CryptHash.h>

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/provider.h>

namespace {

using Hash = VelcorLib::CryptHash;

TEST(CryptHashBaseProviderOnly, ConstructionFailsWithTheHashCode)
{
    OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "base");
    ASSERT_NE(nullptr, base);
    ASSERT_EQ(0, OSSL_PROVIDER_available(nullptr, "default"));
    for (Hash::cptHashAlgorithm algorithm :
         {Hash::cptHashSHA1, Hash::cptHashSHA256, Hash::cptHashSHA512}) {
        SCOPED_TRACE(algorithm);
        try {
            Hash hash(algorithm);
            ADD_FAILURE() << "no exception";
        } catch (const VelcorLib::CryptException& e) {
            EXPECT_EQ(116, e.GetErrorNumber());
            EXPECT_EQ(u"CryptHash - Error loading Message Digest",
                      std::u16string(e.GetErrorMessage().c_str()));
        }
        EXPECT_EQ(0u, ERR_peek_error());
    }
    OSSL_PROVIDER_unload(base);
}

}  // namespace
