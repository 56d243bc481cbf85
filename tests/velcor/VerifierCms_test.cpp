// The verifier parameters: their defaults, Reset, and what a copy shares.
#include <velcor/VerifierCades.h>
#include <velcor/VerifierCms.h>

#include <gtest/gtest.h>

#include "pki/TestPki.h"
#include "velcor_start.h"

namespace {

using VelcorLib::VerifierCades;
using VelcorLib::VerifierCms;

VelcorLib::X509ChainPolicy* FakePolicy()
{
    static int storage;  // never dereferenced: only the pointer is carried
    return reinterpret_cast<VelcorLib::X509ChainPolicy*>(&storage);
}

void ExpectCmsDefaults(const VerifierCms& v)
{
    EXPECT_EQ(VerifierCms::cptVerifyWholeChain, v.GetVerifyOption());
    EXPECT_EQ(0, v.GetVerifyTime());
    EXPECT_EQ(0u, v.GetSignerCertificates().GetSize());
    EXPECT_EQ(nullptr, v.GetChainPolicy());
    EXPECT_EQ(1, v.GetCompareTsTimeVerifyTime());
}

void Fill(VerifierCms& v, const VelcorLib::X509Certificate& cert)
{
    v.SetVerifyOption(VerifierCms::cptVerifyNone);
    v.SetVerifyTime(1700000000);
    tarnstd::TarnVector<VelcorLib::X509Certificate> certs;
    certs.Add(cert);
    v.SetSignerCertificates(certs);
    certs.RemoveAll();  // the host's vector changes; the verifier's does not
    v.SetChainPolicy(FakePolicy());
    v.SetCompareTsTimeVerifyTime(0);
}

TEST(VerifierParameters, DefaultsResetAndCopies)
{
    tarntest::StartVelcorForTests();
    const VelcorLib::X509Certificate cert(
        tarntest::TestPki::ForThisRun().Text("leafA.cert.pem").c_str());

    VerifierCms cms;
    ExpectCmsDefaults(cms);
    Fill(cms, cert);
    EXPECT_EQ(1u, cms.GetSignerCertificates().GetSize());

    // A CAdES verifier made from a CMS one keeps the CMS fields, the
    // time-stamp comparison switched off included.
    VerifierCades fromCms(cms);
    EXPECT_EQ(VerifierCms::cptVerifyNone, fromCms.GetVerifyOption());
    EXPECT_EQ(1700000000, fromCms.GetVerifyTime());
    EXPECT_EQ(1u, fromCms.GetSignerCertificates().GetSize());
    EXPECT_EQ(FakePolicy(), fromCms.GetChainPolicy());
    EXPECT_EQ(0, fromCms.GetCompareTsTimeVerifyTime());
    EXPECT_EQ(0, fromCms.GetCheckSignaturePolicy());
    EXPECT_EQ(nullptr, fromCms.GetSignaturePolicy());

    VerifierCades assigned;
    assigned.SetCheckSignaturePolicy(1);
    assigned = fromCms;
    EXPECT_EQ(0, assigned.GetCheckSignaturePolicy());
    EXPECT_EQ(1u, assigned.GetSignerCertificates().GetSize());

    assigned.SetCheckSignaturePolicy(1);
    VelcorLib::VerifierCms* asBase = &assigned;
    asBase->Reset();  // through the slot: the CAdES fields too
    ExpectCmsDefaults(assigned);
    EXPECT_EQ(0, assigned.GetCheckSignaturePolicy());
    cms.Reset();
    ExpectCmsDefaults(cms);
}

}  // namespace
