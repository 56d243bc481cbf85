// What velcor relies on of dostel's exported classes, through dostel's own
// exports: vectors made by their default constructor, responses copied and
// compared by their bytes, the single response's fields, the certificate's
// null check, and an exception class deriving from OcspException that
// fills the protected fields itself.
#include <dostel/OcspCertificate.h>
#include <dostel/OcspException.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspSingleResponse.h>
#include <dostel/OcspVector.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/tools.h"
#include "pki/TestPki.h"

namespace {

using DostelLib::OcspException;
using DostelLib::OcspResponse;
using DostelLib::OcspSingleResponse;

OcspResponse Decoded(const std::string& role)
{
    const std::string der = tarntest::ReadFile(tarntest::TestPki::ForThisRun().Path(role));
    OcspResponse response;
    response.Decode(reinterpret_cast<const unsigned char*>(der.data()),
                    static_cast<unsigned long>(der.size()));
    return response;
}

TEST(DostelServices, ResponsesAndVectors)
{
    DostelLib::OcspVector<OcspResponse> responses;  // the default constructor: empty
    EXPECT_EQ(0u, responses.GetSize());
    auto made = std::make_unique<OcspResponse>(Decoded("ocsp.leafR-revoked.resp"));
    responses.Add(*made);
    OcspResponse copy(*made);
    made.reset();
    EXPECT_TRUE(responses.GetAt(0) == copy);
    EXPECT_FALSE(responses.GetAt(0) == Decoded("ocsp.leafA-good.resp"));
    EXPECT_LT(0u, copy.Encode().GetSize());
    EXPECT_LT(0u, copy.GetBasicResponse().GetSize());
    EXPECT_EQ(tarntest::TestPki::ForThisRun().Time("ocsp.at"), copy.GetProducedAt());
    EXPECT_NE(0, copy.GetSignatureAlgorithmNID());

    const DostelLib::OcspVector<OcspSingleResponse>& singles = copy.GetSingleResponses();
    ASSERT_EQ(1u, singles.GetSize());
    const OcspSingleResponse single(singles.GetAt(0));
    EXPECT_EQ(OcspSingleResponse::ocspCertStatusRevoked, single.GetCertificateStatus());
    EXPECT_EQ(OcspSingleResponse::ocspReasonKeyCompromise, single.GetRevocationReason());
    EXPECT_EQ(tarntest::TestPki::ForThisRun().Time("R"), single.GetRevocationTime());
    const OcspSingleResponse good(Decoded("ocsp.leafA-good.resp").GetSingleResponses().GetAt(0));
    EXPECT_EQ(OcspSingleResponse::ocspReasonNone, good.GetRevocationReason());
}

TEST(DostelServices, CertificateOfNullIs102)
{
    try {
        DostelLib::OcspCertificate certificate(static_cast<const X509*>(nullptr));
        FAIL() << "no exception";
    } catch (const OcspException& e) {
        EXPECT_EQ(102, e.GetErrorNumber());
        EXPECT_EQ(std::u16string(u"pCert=NULL"), e.GetErrorMessage());
    }
}

// A class of velcor's that derives from OcspException sets the fields
// through the protected members; copies keep them.
class DerivedException : public OcspException
{
public:
    DerivedException() : OcspException(OcspException::kErrUnspecified, nullptr)
    {
        m_nErrorNumber = OcspException::kErrResponseNotTimeValid;
        m_wszErrorMessage = DostelLib::StlStringW(u"thisUpdate");
    }
};

TEST(DostelServices, DerivedExceptionFillsTheFields)
{
    const DerivedException derived;
    const OcspException copy(derived);
    EXPECT_EQ(138, copy.GetErrorNumber());
    EXPECT_EQ(std::u16string(u"thisUpdate"), copy.GetErrorMessage());
    EXPECT_EQ(std::u16string(u"Unspecified error"), copy.GetErrorDescription());
    EXPECT_EQ(std::u16string(), OcspException(102).GetErrorMessage());
}

}  // namespace
