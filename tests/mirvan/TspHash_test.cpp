// mirvan's own parts of TspHash (the shared body is tested in
// tests/clientkit): the OID lookup and a failure caught across the library
// boundary by the exported type.
#include <mirvan/TspException.h>
#include <mirvan/TspHash.h>

#include <gtest/gtest.h>

#include "common/printers.h"

#include <typeinfo>

namespace {

using MirvanLib::TspException;
using MirvanLib::TspHash;

TEST(TspHash, OidRoundTrip)
{
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE(n);
        const auto a = static_cast<TspHash::tspHashAlgorithm>(n);
        EXPECT_EQ(a, TspHash::GetHashAlgorithmByOID(TspHash::GetHashAlgorithmOid(a).c_str()));
    }
    EXPECT_STREQ("2.16.840.1.101.3.4.2.4",
                 TspHash::GetHashAlgorithmOid(TspHash::tspHashSHA224).c_str());
    EXPECT_STREQ("", TspHash::GetHashAlgorithmOid(TspHash::tspHashNone).c_str());
    EXPECT_STREQ("",
                 TspHash::GetHashAlgorithmOid(static_cast<TspHash::tspHashAlgorithm>(6)).c_str());
}

// A real failure inside the shared library, caught here by reference to the
// exported class: the typeinfo is one across the boundary.
TEST(TspHash, FailureIsCaughtAcrossTheLibraryBoundary)
{
    try {
        TspHash::GetHashAlgorithmByName("SHA-256");
        FAIL() << "no exception";
    } catch (MirvanLib::TspException& e) {
        EXPECT_EQ(TspException::kErrAlgorithmNotSupported, e.GetErrorNumber());
        EXPECT_EQ(typeid(TspException), typeid(e));
        TspException kept(e);
        EXPECT_EQ("Algorithm not supported.", tarntest::ToUtf8(kept.GetErrorDescription()));
    }
}

}  // namespace
