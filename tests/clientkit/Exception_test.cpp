// The client exception design (clientkit/Exception.ipp) over every library
// that has it. The full table is pinned once, in the library's own test;
// here the default, the edges and the copies.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/printers.h"
#include "kits.h"

namespace {

template <class Kit>
class ClientException : public ::testing::Test
{};
using Kits = ::testing::Types<kit::Mirvan, kit::Dostel>;
TYPED_TEST_SUITE(ClientException, Kits, kit::Names);

std::string Utf8(const char16_t* text)
{
    return text ? tarntest::ToUtf8(text) : std::string("(null)");
}

TYPED_TEST(ClientException, NumbersDetailsAndDescriptions)
{
    using E = typename TypeParam::Exception;
    const std::string none = TypeParam::kNullDetailIsNull ? "(null)" : "";
    struct Row
    {
        const char* name;
        E made;
        int number;
        std::string message;
        std::string description;
    };
    const Row rows[] = {
        {"default", E(), 100, none, "Unspecified error"},
        {"below the table", E(100, nullptr), 100, none, "Unspecified error"},
        {"past the table", E(TypeParam::kLastNumber + 1, u"x"), TypeParam::kLastNumber + 1, "x",
         "Unspecified error"},
        {"negative", E(-1, u""), -1, "", "Unspecified error"},
        {"first", E(101, nullptr), 101, none, Utf8(TypeParam::kText101)},
        {"last", E(TypeParam::kLastNumber, u"d\u00e9tail"), TypeParam::kLastNumber, "d\xc3\xa9tail",
         Utf8(TypeParam::kTextLast)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.number, row.made.GetErrorNumber());
        EXPECT_EQ(row.message, Utf8(row.made.GetErrorMessage()));
        EXPECT_EQ(row.description, Utf8(row.made.GetErrorDescription()));
    }
}

TYPED_TEST(ClientException, ThrowCarriesNumberAndDetail)
{
    using E = typename TypeParam::Exception;
    try {
        E::Throw(122, nullptr);
        FAIL() << "Throw returned";
    } catch (const E& e) {
        EXPECT_EQ(122, e.GetErrorNumber());
        EXPECT_EQ(TypeParam::kNullDetailIsNull ? "(null)" : "", Utf8(e.GetErrorMessage()));
        EXPECT_EQ(Utf8(TypeParam::kText122), Utf8(e.GetErrorDescription()));
    }
}

// Each object owns its description: copies, assignments (self included)
// and destruction in any order release each text once (the sanitizer build
// reports a double release or a read of a freed text).
TYPED_TEST(ClientException, CopiesOwnTheirTexts)
{
    using E = typename TypeParam::Exception;
    auto first = std::make_unique<E>(101, u"first");
    auto second = std::make_unique<E>(*first);
    auto third = std::make_unique<E>(TypeParam::kLastNumber, nullptr);
    *third = *first;
    E& alias = *third;
    *third = alias;
    first.reset();
    EXPECT_EQ(101, third->GetErrorNumber());
    EXPECT_EQ("first", Utf8(third->GetErrorMessage()));
    EXPECT_EQ(Utf8(TypeParam::kText101), Utf8(third->GetErrorDescription()));
    EXPECT_NE(second->GetErrorDescription(), third->GetErrorDescription());
    third.reset();
    EXPECT_EQ(Utf8(TypeParam::kText101), Utf8(second->GetErrorDescription()));

    // Assigning an exception without detail over one with a detail.
    E withDetail(102, u"x");
    E plain(103, nullptr);
    withDetail = plain;
    EXPECT_EQ(TypeParam::kNullDetailIsNull ? "(null)" : "", Utf8(withDetail.GetErrorMessage()));
}

}  // namespace
