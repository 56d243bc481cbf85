// The result of a CRL fetch: it owns copies of what it is given, also when
// given its own CRL or certificate back, and copies of a response share
// nothing (run under ASan, a read of freed memory fails here).
#include <pellam/CrlResponse.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/printers.h"
#include "common/tools.h"
#include "crl_fixtures.h"
#include "pki/TestPki.h"

namespace {

using PellamLib::CrlResponse;
using PellamLib::X509Crl;
using PellamLib::X509CrlCertificate;
using pellamtest::Fixture;

X509Crl Crl(const std::string& name)
{
    X509Crl crl;
    crl.ImportPEM(tarnstd::TarnString(tarntest::ReadFile(Fixture(name)).c_str()));
    return crl;
}

X509CrlCertificate IntCertificate()
{
    return X509CrlCertificate(
        tarntest::ReadFile(tarntest::TestPki::ForThisRun().Path("int.cert.pem")).c_str());
}

TEST(CrlResponse, StartsEmpty)
{
    const CrlResponse r;
    EXPECT_EQ(nullptr, r.GetCrl());
    EXPECT_EQ(nullptr, r.GetIssuerCert());
    EXPECT_EQ(0u, r.GetErrorCode());
    EXPECT_TRUE(r.GetErrorMessage().empty());
}

TEST(CrlResponse, HoldsCopiesOfWhatItIsGiven)
{
    CrlResponse r;
    X509Crl given = Crl("rsa255.crl.pem");
    r.SetCrl(&given);
    ASSERT_NE(nullptr, r.GetCrl());
    EXPECT_NE(&given, r.GetCrl());
    given = Crl("v1.crl.pem");  // the caller's object changes, the response's does not
    EXPECT_STREQ("255", r.GetCrl()->GetCRLNumberDec().c_str());

    // Its own objects handed back: copied before the held ones go.
    r.SetCrl(r.GetCrl());
    ASSERT_NE(nullptr, r.GetCrl());
    EXPECT_STREQ("255", r.GetCrl()->GetCRLNumberDec().c_str());
    const X509CrlCertificate certificate = IntCertificate();
    r.SetIssuerCert(&certificate);
    r.SetIssuerCert(r.GetIssuerCert());
    ASSERT_NE(nullptr, r.GetIssuerCert());
    EXPECT_EQ(1, r.GetIssuerCert()->Equals(certificate));

    r.SetErrorCode(17);
    r.SetErrorMessage(u"X");
    EXPECT_EQ(17u, r.GetErrorCode());
    EXPECT_EQ(u"X", std::u16string(r.GetErrorMessage().c_str()));

    r.SetCrl(nullptr);
    EXPECT_EQ(nullptr, r.GetCrl());
    EXPECT_NE(nullptr, r.GetIssuerCert());
    r.Reset();
    EXPECT_EQ(nullptr, r.GetIssuerCert());
    EXPECT_EQ(0u, r.GetErrorCode());
    EXPECT_TRUE(r.GetErrorMessage().empty());
}

TEST(CrlResponse, CopiesShareNothing)
{
    const X509Crl crl = Crl("rsa255.crl.pem");
    const X509CrlCertificate certificate = IntCertificate();
    auto original = std::make_unique<CrlResponse>();
    original->SetCrl(&crl);
    original->SetIssuerCert(&certificate);
    original->SetErrorCode(4294967295u);

    CrlResponse copy(*original);
    EXPECT_NE(original->GetCrl(), copy.GetCrl());
    EXPECT_NE(original->GetIssuerCert(), copy.GetIssuerCert());
    CrlResponse assigned;
    assigned.SetCrl(&crl);
    assigned = *original;
    CrlResponse& alias = assigned;
    assigned = alias;
    original.reset();  // destroy one side: the others still read their own
    for (const CrlResponse* r : {&copy, &assigned}) {
        ASSERT_NE(nullptr, r->GetCrl());
        EXPECT_EQ(1, r->GetCrl()->Equals(crl));
        ASSERT_NE(nullptr, r->GetIssuerCert());
        EXPECT_EQ(1, r->GetIssuerCert()->Equals(certificate));
        EXPECT_EQ(4294967295u, r->GetErrorCode());
    }
    {
        CrlResponse second(copy);
    }
    EXPECT_STREQ("FF", copy.GetCrl()->GetCRLNumberHex().c_str());
    assigned = CrlResponse();
    EXPECT_EQ(nullptr, assigned.GetCrl());
    EXPECT_EQ(nullptr, assigned.GetIssuerCert());
}

}  // namespace
