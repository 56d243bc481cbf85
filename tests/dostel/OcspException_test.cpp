// libdostel's exception caught by its exported type across the library
// boundary (the design and the table of descriptions are tested over every
// library in tests/clientkit).
#include <dostel/OcspException.h>
#include <dostel/OcspHash.h>

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "common/printers.h"

namespace {

using DostelLib::OcspException;

// A real failure inside the shared library, caught here by reference to the
// exported class: the typeinfo is one across the boundary.
TEST(OcspException, CaughtAcrossTheLibraryBoundary)
{
    try {
        DostelLib::OcspHash::GetHashAlgorithmByName("SHA-256");
        FAIL() << "no exception";
    } catch (OcspException& e) {
        EXPECT_EQ(OcspException::kErrAlgorithmNotSupported, e.GetErrorNumber());
        EXPECT_EQ(typeid(OcspException), typeid(e));
        OcspException kept(e);
        EXPECT_EQ("Algorithm not supported.", tarntest::ToUtf8(kept.GetErrorDescription()));
    }
}

}  // namespace
