// libpellam's exception: its table of descriptions, pinned number by number,
// and the exception caught by its exported type across the library boundary,
// also after a Clone and ReThrow through the foundation's base class.
#include <pellam/CrlException.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "common/printers.h"

namespace {

using PellamLib::CrlException;

TEST(CrlException, DescriptionOfEveryNumber)
{
    const struct
    {
        int number;
        const char* text;
    } rows[] = {
        {100, "Unspecified error"},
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
        {131, "Certificate or one of the certificates in the certificate chain is not time "
              "valid."},
        {132, "Certificate or one of the certificates in the certificate chain does not have a "
              "valid signature."},
        {133, "User action aborted."},
        {134, "Failed to create request."},
        {135, "Error while adding request nonce."},
        {136, "Issuer certificate not found."},
        {137, "Unable to parse response."},
        {138, "Response is not time valid."},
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
    for (const auto& row : rows) {
        SCOPED_TRACE(row.number);
        const CrlException e(row.number, u"m");
        EXPECT_EQ(row.number, e.GetErrorNumber());
        EXPECT_EQ(row.text, tarntest::ToUtf8(e.GetErrorDescription().c_str()));
    }
}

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
