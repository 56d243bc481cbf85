// Signing with a key on a SoftHSM2 token, loaded through the PKCS#11 key
// layer: a signature that verifies, a key whose signing fails once the
// token is logged out (125, the previous signature kept), and a wrong PIN
// (130 from the key load; nothing is signed). Each case runs in a process
// of its own: libp11 keeps a token logged in for the rest of the process.
#include <gtest/gtest.h>

#include <velcor/CryptException.h>
#include <velcor/SignedCms.h>
#include <velcor/SignerCms.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Pkcs11Store.h>

#include <openssl/err.h>

#include <cstring>
#include <functional>
#include <string>

#include <tarnpkcs11/PinEntry.h>

#include "common/tools.h"
#include "pki/TestPki.h"
#include "softhsm_tokens.h"

#define TARN_U16_(s) u##s
#define TARN_U16(s) TARN_U16_(s)

namespace {

using namespace VelcorLib;
using velcortest::CertificateDer;
using velcortest::SoftHsmTokens;
using Bytes = tarnstd::TarnArray<unsigned char>;

const char16_t kModule[] = TARN_U16(TARN_SOFTHSM2_MODULE);
const char16_t kEngine[] = TARN_U16(TARN_PKCS11_ENGINE);
const char kContent[] = "signed with a key on a token";

int AnswerPin(const char*, char* buffer, std::size_t size, void* context)
{
    std::strncpy(buffer, static_cast<const char*>(context), size - 1);
    return 1;
}

int CodeOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CryptException& e) {
        return e.GetErrorNumber();
    }
    return 0;
}

std::string ToString(const Bytes& b)
{
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize());
}

X509Certificate LeafA()
{
    const std::string der = tarntest::ReadFile(CertificateDer("leafA"));
    return X509Certificate(reinterpret_cast<const unsigned char*>(der.data()),
                           static_cast<long>(der.size()));
}

class TokenSigning : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(1, Velcor_Initialize(0));
        const unsigned long slot = m_tokens.AddToken("t1");
        m_tokens.ImportKey(slot, "leafA", "0abc");
        m_tokens.WriteCertificate(slot, CertificateDer("leafA"), "0abc", "c1");
        ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, kEngine));
    }
    void TearDown() override
    {
        TarnPKCS11Lib::SetPinEntryHandler(nullptr, nullptr);
        EXPECT_EQ(1, Velcor_UninitializePkcs11());
        Velcor_Uninitialize();
        ERR_clear_error();
    }

    SoftHsmTokens m_tokens{"signing"};
};

void OpenSslVerifies(const Bytes& der)
{
    const tarntest::TestPki& pki = tarntest::TestPki::ForThisRun();
    const std::string trust =
        tarntest::WriteTempFile("trust.pem", tarntest::ReadFile(pki.Path("root.cert.pem")) +
                                                 tarntest::ReadFile(pki.Path("int.cert.pem")));
    tarntest::RunTool("openssl cms -verify -binary -inform DER -in '" +
                      tarntest::WriteTempFile("token.p7s", ToString(der)) + "' -CAfile '" + trust +
                      "' -purpose any -out /dev/null 2>&1");
}

TEST_F(TokenSigning, TheTokenKeySignsAndALoggedOutKeyGives125WithTheSignatureKept)
{
    char pin[] = "1111";
    TarnPKCS11Lib::SetPinEntryHandler(AnswerPin, pin);
    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());
    X509Certificate cert = LeafA();
    ASSERT_EQ(1, store.FindCertificate(cert, 1));

    SignerCms signer(cert);
    signer.SetIncludeOption(SignerCms::cptIncludeSignerCert);
    signer.SetAttributeOption(SignerCms::cptAttributesStandard);
    SignedCms cms(Bytes(reinterpret_cast<const unsigned char*>(kContent), sizeof kContent - 1));
    cms.Sign(signer, SignedCms::cptCmsSigned, 0);
    OpenSslVerifies(cms.Encode());
    const Bytes before = cms.Encode();

    // The session is logged out: the key's signing fails, with no reason
    // the provider names.
    store.LogoutAll();
    EXPECT_EQ(125, CodeOf([&] { cms.Sign(signer, SignedCms::cptCmsSigned, 1); }));
    EXPECT_EQ(ToString(before), ToString(cms.Encode()));
    EXPECT_EQ(0, cms.IsDetached());
}

TEST_F(TokenSigning, AWrongPinGives130AndNothingIsSigned)
{
    char pin[] = "9999";
    TarnPKCS11Lib::SetPinEntryHandler(AnswerPin, pin);
    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());
    X509Certificate cert = LeafA();
    // PKCS#11 keys log in when they are loaded, so the PIN is asked (and
    // refused) there, before any signing step.
    EXPECT_EQ(130, CodeOf([&] { store.FindCertificate(cert, 1); }));
    SignedCms cms(Bytes(reinterpret_cast<const unsigned char*>(kContent), sizeof kContent - 1));
    EXPECT_EQ(106, CodeOf([&] { cms.Sign(SignerCms(cert), SignedCms::cptCmsSigned, 0); }));
    EXPECT_EQ(0u, cms.Encode().GetSize());
}

}  // namespace
