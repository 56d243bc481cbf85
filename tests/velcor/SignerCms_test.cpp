// The signer parameters: their defaults, Reset, and what a copy shares.
#include <velcor/SignerCades.h>
#include <velcor/SignerCms.h>

#include <gtest/gtest.h>

#include "pki/TestPki.h"
#include "velcor_start.h"

namespace {

using VelcorLib::CryptHash;
using VelcorLib::SignerCades;
using VelcorLib::SignerCms;
using VelcorLib::X509Certificate;

template <typename T>
T* Fake()
{
    static int storage;  // never dereferenced: only the pointer is carried
    return reinterpret_cast<T*>(&storage);
}

// Certificates are compared through their exported bytes, so an empty certificate shows up as an
// export of size 0.
void ExpectCmsDefaults(const SignerCms& s)
{
    EXPECT_EQ(0u, s.GetCertificate().Export().GetSize());
    EXPECT_EQ(0u, s.GetCertificates().GetSize());
    EXPECT_EQ(nullptr, s.GetTrustStore());
    EXPECT_EQ(nullptr, s.GetExtraStore());
    EXPECT_EQ(CryptHash::cptHashNone, s.GetHashAlgorithm());
    EXPECT_EQ(SignerCms::cptIncludeNone, s.GetIncludeOption());
    EXPECT_EQ(SignerCms::cptAttributesNone, s.GetAttributeOption());
    EXPECT_EQ(X509Certificate::cptVerifyTimeValidity, s.GetVerifyOption());
    EXPECT_EQ(nullptr, s.GetTspClient());
}

// Takes the base by reference, so the same values can be put into a SignerCades. The signer's own
// certificate is left alone: it comes from the constructor.
void Fill(SignerCms& s, const X509Certificate& extra)
{
    tarnstd::TarnVector<X509Certificate> certs;
    certs.Add(extra);
    s.SetCertificates(certs);
    certs.RemoveAll();  // the host's vector changes; the signer's does not
    s.SetTrustStore(Fake<VelcorLib::X509Store>());
    s.SetExtraStore(Fake<VelcorLib::X509Store>());
    s.SetHashAlgorithm(CryptHash::cptHashSHA384);
    s.SetIncludeOption(SignerCms::cptIncludeWholeChain);
    s.SetAttributeOption(SignerCms::cptAttributesStandard);
    s.SetVerifyOption(X509Certificate::cptVerifyChain);
    s.SetTspClient(Fake<MirvanLib::TspClient>());
}

// Checks the size of the certificate list but not its content, because the callers fill it with
// different certificates.
void ExpectFilled(const SignerCms& s, const X509Certificate& cert)
{
    EXPECT_EQ(cert.Export(), s.GetCertificate().Export());
    ASSERT_EQ(1u, s.GetCertificates().GetSize());
    EXPECT_EQ(Fake<VelcorLib::X509Store>(), s.GetTrustStore());
    EXPECT_EQ(CryptHash::cptHashSHA384, s.GetHashAlgorithm());
    EXPECT_EQ(SignerCms::cptIncludeWholeChain, s.GetIncludeOption());
    EXPECT_EQ(SignerCms::cptAttributesStandard, s.GetAttributeOption());
    EXPECT_EQ(X509Certificate::cptVerifyChain, s.GetVerifyOption());
    EXPECT_EQ(Fake<MirvanLib::TspClient>(), s.GetTspClient());
}

TEST(SignerParameters, DefaultsResetAndCopies)
{
    tarntest::StartVelcorForTests();
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    const X509Certificate leaf(pki.Text("leafA.cert.pem").c_str());
    const X509Certificate inter(pki.Text("int.cert.pem").c_str());

    SignerCms fresh;
    ExpectCmsDefaults(fresh);

    SignerCms cms(leaf);
    Fill(cms, inter);
    ExpectFilled(cms, leaf);
    // The certificate added in Fill is still readable although the vector it came from was
    // emptied.
    EXPECT_EQ(inter.Export(), cms.GetCertificates()[0].Export());

    SignerCms copied(cms);
    ExpectFilled(copied, leaf);
    SignerCms assigned;
    assigned = cms;
    ExpectFilled(assigned, leaf);
    assigned = assigned;  // to itself: nothing changes
    ExpectFilled(assigned, leaf);

    // Reset empties the certificate and puts every option back to 0; the
    // copies keep their own values.
    cms.Reset();
    ExpectCmsDefaults(cms);
    ExpectFilled(copied, leaf);
}

TEST(SignerParameters, CadesCopiesTheMimeTypeAndSharesThePolicy)
{
    tarntest::StartVelcorForTests();
    const X509Certificate leaf(tarntest::TestPki::ForThisRun().Text("leafA.cert.pem").c_str());

    SignerCades cades(leaf);
    EXPECT_EQ(nullptr, cades.GetSignaturePolicy());
    EXPECT_EQ(tarnstd::TarnStringW(u""), cades.GetMimeType());
    // Here the extra certificate is the signer's own, so the list holds the same certificate that
    // the constructor received.
    Fill(cades, leaf);
    cades.SetSignaturePolicy(Fake<VelcorLib::SignaturePolicy>());
    cades.SetMimeType(u"application/pdf");

    SignerCades copied(cades);
    SignerCades assigned;
    assigned = cades;
    for (const SignerCades* s : {&copied, &assigned}) {
        ExpectFilled(*s, leaf);
        // Equal addresses mean that the copies refer to the same policy object, whereas the MIME
        // type is compared by its text.
        EXPECT_EQ(Fake<VelcorLib::SignaturePolicy>(), s->GetSignaturePolicy());
        EXPECT_EQ(tarnstd::TarnStringW(u"application/pdf"), s->GetMimeType());
    }

    // Reset through the base's slot clears the CAdES fields too, and the
    // copies keep their own text.
    SignerCms* asBase = &cades;
    // The call goes through a SignerCms pointer: if Reset were not virtual, the policy and the
    // MIME type would survive and the checks below would fail.
    asBase->Reset();
    ExpectCmsDefaults(cades);
    EXPECT_EQ(nullptr, cades.GetSignaturePolicy());
    EXPECT_EQ(tarnstd::TarnStringW(u""), cades.GetMimeType());
    EXPECT_EQ(tarnstd::TarnStringW(u"application/pdf"), copied.GetMimeType());
}

}  // namespace
