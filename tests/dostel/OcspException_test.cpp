// libdostel's table of error descriptions, pinned number by number, and the
// exception caught by its exported type across the library boundary (the
// design is tested over every library in tests/clientkit).
#include <dostel/OcspException.h>
#include <dostel/OcspHash.h>

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "common/printers.h"

namespace {

using DostelLib::OcspException;

TEST(OcspException, DescriptionOfEveryNumber)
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
        {139, "Not yet implemented."},
        {140, "Unspecified error"},
        {0, "Unspecified error"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.number);
        const OcspException e(row.number, nullptr);
        EXPECT_EQ(row.number, e.GetErrorNumber());
        EXPECT_EQ(row.text, tarntest::ToUtf8(e.GetErrorDescription()));
        ASSERT_NE(nullptr, e.GetErrorMessage());
        EXPECT_EQ(u"", std::u16string(e.GetErrorMessage()));
    }
}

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
