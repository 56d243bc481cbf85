// The client exception design (clientkit/Exception.ipp) over every library
// that has it: the default, the edges and the copies. The descriptions the
// OCSP and CRL libraries share are pinned here number by number, once for
// both, with each library's own numbers beside them; mirvan's table is
// pinned in its own test.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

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

// The numbers 101-138, whose descriptions dostel's OcspException and
// pellam's CrlException share word for word.
struct NumberText
{
    int number;
    const char* text;
};

const NumberText kSharedTexts[] = {
    {101, "An internal error."},
    {102, "Bad parameter value."},
    {103, "Out of bounds."},
    {104, "Out of memory."},
    {105, "Error while communicating with the server."},
    {106, "The server authentication certificate is not set."},
    {107, "No response was present."},
    {108, "Nonce is not correct."},
    {109, "Algorithm not supported."},
    {110, "ASN.1 encoding error."},
    {111, "ASN.1 decoding error."},
    {112, "Unable to read private key."},
    {113, "Response size mismatch."},
    {114, "Unexpected response from server."},
    {115, "Invalid response status."},
    {116, "Invalid response."},
    {117, "Invalid signature."},
    {118, "Response verification error."},
    {119, "Initialization error."},
    {120, "HTTP(s) Service Unavailable - http status code 503."},
    {121, "HTTP(s) Unauthorized - http status code 401."},
    {122, "HTTP(s) unexpected status code."},
    {123, "Communication timeout expired."},
    {124, "Base64 encoding error."},
    {125, "Base64 decoding error."},
    {126, "PKCS12 decoding error."},
    {127, "Password contains invalid characters"},
    {128, "Incorrect password."},
    {129, "PKCS12 parsing error."},
    {130, "Hash generation error."},
    {131, "Certificate or one of the certificates in the certificate chain is not time valid."},
    {132, "Certificate or one of the certificates in the certificate chain does not have a "
          "valid signature."},
    {133, "User action aborted."},
    {134, "Failed to create request."},
    {135, "Error while adding request nonce."},
    {136, "Issuer certificate not found."},
    {137, "Unable to parse response."},
    {138, "Response is not time valid."},
};

// Each library's numbers outside the shared ones, up to the first past its
// table.
template <class Kit>
std::vector<NumberText> OwnTexts();

template <>
std::vector<NumberText> OwnTexts<kit::Dostel>()
{
    return {
        {100, "Unspecified error"}, {139, "Not yet implemented."}, {140, "Unspecified error"},
        {0, "Unspecified error"},   {-1, "Unspecified error"},
    };
}

template <>
std::vector<NumberText> OwnTexts<kit::Pellam>()
{
    return {
        {100, "Unspecified error"},
        {139, "Required XML element is not found."},
        {140, "Required element's attribute not found."},
        {141, "Value of XML element/attribut is invalid."},
        {142, "Error while parsing XML."},
        {143, "CRL has invalid thisUpdate time."},
        {144, "Unspecified error"},
        {149, "Unspecified error"},
        {150, "Not yet implemented."},
        {151, "Unspecified error"},
        {0, "Unspecified error"},
        {-1, "Unspecified error"},
    };
}

template <class E>
std::string DescriptionOf(const E& e)
{
    if constexpr (std::is_base_of_v<tarnstd::TarnException, E>)
        return tarntest::ToUtf8(e.GetErrorDescription().c_str());
    else
        return Utf8(e.GetErrorDescription());
}

template <class Kit>
class RevocationException : public ::testing::Test
{};
using RevocationKits = ::testing::Types<kit::Dostel, kit::Pellam>;
TYPED_TEST_SUITE(RevocationException, RevocationKits, kit::Names);

// An exception made without detail carries its number, the description of
// the table and an empty (never null) detail.
TYPED_TEST(RevocationException, DescriptionOfEveryNumber)
{
    using E = typename TypeParam::Exception;
    std::vector<NumberText> rows(std::begin(kSharedTexts), std::end(kSharedTexts));
    for (const NumberText& own : OwnTexts<TypeParam>())
        rows.push_back(own);
    for (const NumberText& row : rows) {
        SCOPED_TRACE(row.number);
        const E e(row.number, nullptr);
        EXPECT_EQ(row.number, e.GetErrorNumber());
        EXPECT_EQ(row.text, DescriptionOf(e));
        EXPECT_EQ("", kit::DetailOf(e, "(null)"));
    }
}

}  // namespace
