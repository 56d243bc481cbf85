// libpellam's exception: its defaults and text, and the exception caught by
// its exported type across the library boundary, also after a Clone and
// ReThrow through the foundation's base class (the table of descriptions is
// pinned with dostel's in tests/clientkit).
#include <pellam/CrlException.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "common/printers.h"

namespace {

using PellamLib::CrlException;

TEST(CrlException, DefaultsNamesAndText)
{
    const CrlException plain;
    EXPECT_EQ(100, plain.GetErrorNumber());
    EXPECT_TRUE(plain.GetErrorMessage().empty());
    EXPECT_EQ("Unspecified error", tarntest::ToUtf8(plain.GetErrorDescription().c_str()));

    const CrlException noMessage(139, nullptr);
    ASSERT_NE(nullptr, noMessage.GetErrorMessage().c_str());
    EXPECT_TRUE(noMessage.GetErrorMessage().empty());

    const CrlException e(139, u"Tarn");
    EXPECT_STREQ("class PellamLib::CrlException", e.GetClassNameW().c_str());
    EXPECT_EQ("class PellamLib::CrlException (ErrorNumber: 139, ErrorMessage: Tarn, "
              "ErrorDescription: Required XML element is not found.)",
              tarntest::ToUtf8(e.ToString().c_str()));

    CrlException assigned(105, u"x");
    assigned = e;
    EXPECT_EQ(139, assigned.GetErrorNumber());
    EXPECT_EQ(u"Tarn", std::u16string(assigned.GetErrorMessage().c_str()));
}

// Throw runs inside libpellam: the handler here matches by the exported
// typeinfo. The clone made through the base class rethrows the dynamic
// type, as velcor's store of first failures does.
TEST(CrlException, CaughtByTypeAcrossTheLibraryAfterCloneAndReThrow)
{
    std::unique_ptr<tarnstd::TarnException> kept;
    try {
        CrlException::Throw(CrlException::kErrXmlAttributeMissing, u"Body - status");
        FAIL() << "no exception";
    } catch (const tarnstd::TarnException& e) {
        EXPECT_EQ(typeid(CrlException), typeid(e));
        kept.reset(e.Clone());
    }
    ASSERT_TRUE(kept);
    try {
        kept->ReThrow();
        FAIL() << "no exception";
    } catch (const CrlException& e) {
        EXPECT_EQ(140, e.GetErrorNumber());
        EXPECT_EQ(u"Body - status", std::u16string(e.GetErrorMessage().c_str()));
    } catch (...) {
        FAIL() << "not caught as PellamLib::CrlException";
    }
}

}  // namespace
