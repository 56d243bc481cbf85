// X509Pkcs11Store against SoftHSM2 tokens made per test, with keys loaded
// through OpenSSL's PKCS#11 engine and PINs from the platform's PIN
// handler. Each case runs in a process of its own: libp11 keeps a token
// logged in for the rest of the process.
#define OPENSSL_SUPPRESS_DEPRECATED  // the ENGINE API
#include <gtest/gtest.h>

#include <velcor/CryptException.h>
#include <velcor/CryptKey.h>
#include <velcor/Pkcs11Manager.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Pkcs11Store.h>

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <tarnpkcs11/PKCS11Exception.h>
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

const char16_t kModule[] = TARN_U16(TARN_SOFTHSM2_MODULE);
const char16_t kEngine[] = TARN_U16(TARN_PKCS11_ENGINE);

// What the PIN handler answers, and what it was asked.
struct PinScript
{
    explicit PinScript(std::string p, int a = 1) : pin(std::move(p)), answer(a) {}
    std::string pin;
    int answer;
    int calls = 0;
    std::string prompt;
};

int AnswerPin(const char* prompt, char* buffer, std::size_t size, void* context)
{
    auto* script = static_cast<PinScript*>(context);
    ++script->calls;
    script->prompt = prompt;
    std::strncpy(buffer, script->pin.c_str(), size - 1);
    return script->answer;
}

X509Certificate Certificate(const std::string& role)
{
    const std::string der = tarntest::ReadFile(CertificateDer(role));
    return X509Certificate(reinterpret_cast<const unsigned char*>(der.data()),
                           static_cast<long>(der.size()));
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string DerHex(const X509Certificate& cert)
{
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert.GetX509(), &der);
    std::string out(reinterpret_cast<const char*>(der), n > 0 ? static_cast<std::size_t>(n) : 0);
    OPENSSL_free(der);
    return Hex(out);
}

// Whether the certificate's attached key still signs.
bool KeySigns(const X509Certificate& cert)
{
    BIO* in = BIO_new_mem_buf("x", 1);
    CMS_ContentInfo* cms = CMS_sign(cert.GetX509(), cert.GetPrivateKey()->GetKeyEVP(), nullptr,
                                    in, CMS_BINARY | CMS_DETACHED);
    BIO_free(in);
    CMS_ContentInfo_free(cms);
    ERR_clear_error();
    return cms != nullptr;
}

// Signs `data` with the certificate's attached key into a detached CMS
// signature and has `openssl cms -verify` check it against the test PKI.
void SignatureVerifies(const X509Certificate& cert)
{
    ASSERT_NE(nullptr, cert.GetPrivateKey());
    const std::string data = "signed on a token";
    BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    CMS_ContentInfo* cms = CMS_sign(cert.GetX509(), cert.GetPrivateKey()->GetKeyEVP(), nullptr,
                                    in, CMS_BINARY | CMS_DETACHED);
    BIO_free(in);
    ASSERT_NE(nullptr, cms) << ERR_error_string(ERR_get_error(), nullptr);
    BIO* out = BIO_new(BIO_s_mem());
    ASSERT_EQ(1, i2d_CMS_bio(out, cms));
    char* pem = nullptr;  // DER bytes
    const long n = BIO_get_mem_data(out, &pem);
    const std::string sig = tarntest::WriteTempFile("token.sig.der", std::string(pem, pem + n));
    BIO_free(out);
    CMS_ContentInfo_free(cms);
    const std::string content = tarntest::WriteTempFile("token.data", data);
    const auto& pki = tarntest::TestPki::ForThisRun();
    const std::string trust =
        tarntest::WriteTempFile("token.trust.pem", tarntest::ReadFile(pki.Path("root.cert.pem")) +
                                                       tarntest::ReadFile(pki.Path("int.cert.pem")));
    tarntest::RunTool("openssl cms -verify -binary -inform DER -in '" + sig + "' -content '" +
                      content + "' -CAfile '" + trust + "' -purpose any -out /dev/null 2>&1");
}

class TokenStore : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(1, Velcor_Initialize(0)); }
    void TearDown() override
    {
        TarnPKCS11Lib::SetPinEntryHandler(nullptr, nullptr);
        EXPECT_EQ(1, Velcor_UninitializePkcs11());
        Velcor_Uninitialize();
        ERR_clear_error();
    }

    // A token "t1" with leafA's key and certificate under id 0abc.
    unsigned long LeafToken(SoftHsmTokens& tokens, const std::string& label = "t1")
    {
        const unsigned long slot = tokens.AddToken(label);
        tokens.ImportKey(slot, "leafA", "0abc");
        tokens.WriteCertificate(slot, CertificateDer("leafA"), "0abc", "c1");
        return slot;
    }

    void UsePin(PinScript& script) { TarnPKCS11Lib::SetPinEntryHandler(AnswerPin, &script); }

    static int CodeOf(X509Pkcs11Store& store, X509Certificate& cert)
    {
        try {
            store.FindCertificate(cert, 1);
        } catch (const CryptException& e) {
            return e.GetErrorNumber();
        }
        return 0;
    }
};

TEST_F(TokenStore, OpenNeedsAModuleAndATokenInIt)
{
    X509Pkcs11Store store;
    EXPECT_EQ(0, store.Open());  // no module in the manager

    SoftHsmTokens tokens("open");  // SoftHSM2 shows only its empty slot
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, nullptr));
    try {
        store.Open();
        FAIL() << "opened without a token";
    } catch (const CryptException& e) {
        EXPECT_EQ(127, e.GetErrorNumber());
    }
    EXPECT_TRUE(store.GetCertificates().IsEmpty());
}

TEST_F(TokenStore, TwoTokensListInSlotOrderAsPkcs11ToolReadsThem)
{
    SoftHsmTokens tokens("two");
    const unsigned long a = LeafToken(tokens, "ta");
    const unsigned long b = tokens.AddToken("tb");
    tokens.WriteCertificate(b, CertificateDer("root"), "01", "root");
    tokens.WriteCertificate(b, CertificateDer("int"), "02", "int");
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, kEngine));

    // Slot order holds; within a token SoftHSM2's object order changes from
    // one session to the next, so each token's part is compared as a set.
    std::vector<std::vector<std::string>> perSlot;
    for (unsigned long slot : {std::min(a, b), std::max(a, b)})
        perSlot.push_back(tokens.ListCertificates(slot));
    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());
    const auto certs = store.GetCertificates();
    ASSERT_EQ(perSlot[0].size() + perSlot[1].size(), certs.GetSize());
    std::size_t at = 0;
    for (auto& expected : perSlot) {
        std::vector<std::string> listed;
        for (std::size_t i = 0; i < expected.size(); ++i)
            listed.push_back(DerHex(certs.GetAt(at++)));
        std::sort(listed.begin(), listed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, listed);
    }
    EXPECT_EQ(3u, certs.GetSize());

    // A copy lists the same; the certificates without a key are found
    // without one.
    X509Pkcs11Store copy(store);
    EXPECT_EQ(3u, copy.GetCertificates().GetSize());
    X509Certificate root = Certificate("root");
    EXPECT_EQ(1, copy.FindCertificate(root, 0));
    EXPECT_EQ(nullptr, root.GetPrivateKey());
    X509Certificate other = Certificate("other");
    EXPECT_EQ(0, store.FindCertificate(other, 1));
}

TEST_F(TokenStore, KeyIsAttachedAndSigns)
{
    SoftHsmTokens tokens("sign");
    LeafToken(tokens);
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, kEngine));
    PinScript pin{SoftHsmTokens::kUserPin};
    UsePin(pin);

    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());
    X509Certificate cert = Certificate("leafA");
    ASSERT_EQ(1, store.FindCertificate(cert, 1));
    EXPECT_EQ(1, pin.calls);
    EXPECT_NE(std::string::npos, pin.prompt.find("t1")) << pin.prompt;
    EXPECT_EQ(1, cert.HasPrivateKey());
    SignatureVerifies(cert);

    // Without a key: the certificate alone.
    X509Certificate plain = Certificate("leafA");
    ASSERT_EQ(1, store.FindCertificate(plain, 0));
    EXPECT_EQ(nullptr, plain.GetPrivateKey());
}

TEST_F(TokenStore, WithoutEngineCertificatesListButKeysDoNotLoad)
{
    SoftHsmTokens tokens("noengine");
    LeafToken(tokens);
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, nullptr));
    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());
    EXPECT_EQ(1u, store.GetCertificates().GetSize());
    X509Certificate cert = Certificate("leafA");
    try {
        store.FindCertificate(cert, 1);
        FAIL() << "loaded a key without engine";
    } catch (const CryptException& e) {
        EXPECT_EQ(101, e.GetErrorNumber());
        EXPECT_EQ(u"Cannot get engine.", std::u16string(e.GetErrorMessage().c_str() ? e.GetErrorMessage().c_str() : u""));
    }
    EXPECT_EQ(nullptr, cert.GetPrivateKey());
}

// Failed key loads: the code, and the caller's certificate as it was.
TEST_F(TokenStore, FailedKeyLoadsCarryTheirCodes)
{
    SoftHsmTokens tokens("pins");
    const unsigned long slot = LeafToken(tokens);
    // A certificate whose id no key object has.
    tokens.WriteCertificate(slot, CertificateDer("root"), "77", "lonely");
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, kEngine));
    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());

    // A PIN the engine refuses for its length is a failed PIN entry (128),
    // not an unreadable key (107).
    const std::string longPin(200, '7');
    const struct
    {
        const char* name;
        const char* role;
        const char* pin;
        int answer;
        int code;
    } rows[] = {
        {"wrong PIN", "leafA", "9999", 1, 130},
        {"cancelled", "leafA", "", 0, 128},
        {"PIN of two characters", "leafA", "12", 1, 128},
        {"PIN of 200 characters", "leafA", longPin.c_str(), 1, 128},
        {"empty PIN", "leafA", "", 1, 128},
        {"no key of the certificate's id", "root", SoftHsmTokens::kUserPin, 1, 107},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PinScript pin{row.pin, row.answer};
        UsePin(pin);
        X509Certificate cert = Certificate(row.role);
        EXPECT_EQ(row.code, CodeOf(store, cert));
        EXPECT_EQ(nullptr, cert.GetPrivateKey());
        EXPECT_EQ(0u, ERR_peek_error());
    }
}

// Without a PIN handler the load is cancelled, and nothing prompts: the
// pseudo-terminal run of this case (velcor.pkcs11.no_prompt_on_terminal)
// shows no PIN prompt in its transcript.
TEST_F(TokenStore, NoHandlerCancelsTheKeyLoad)
{
    SoftHsmTokens tokens("nohandler");
    LeafToken(tokens);
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, kEngine));
    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());
    X509Certificate cert = Certificate("leafA");
    EXPECT_EQ(128, CodeOf(store, cert));
    EXPECT_EQ(nullptr, cert.GetPrivateKey());
}

TEST_F(TokenStore, LogoutAllEndsTheLogin)
{
    SoftHsmTokens tokens("logout");
    LeafToken(tokens);
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, kEngine));
    PinScript pin{SoftHsmTokens::kUserPin};
    UsePin(pin);
    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());
    X509Certificate first = Certificate("leafA");
    ASSERT_EQ(1, store.FindCertificate(first, 1));
    X509Certificate second = Certificate("leafA");
    ASSERT_EQ(1, store.FindCertificate(second, 1));
    EXPECT_EQ(1, pin.calls);  // the token stays logged in
    ASSERT_TRUE(KeySigns(first));
    store.LogoutAll();  // logs the one slot out twice
    store.LogoutAll();  // nothing left to log out
    // The token's session is logged out: its private key no longer signs.
    EXPECT_FALSE(KeySigns(first));
    EXPECT_FALSE(KeySigns(second));
}

TEST_F(TokenStore, SameCertificateOnTwoTokensAsksOnePin)
{
    SoftHsmTokens tokens("twice");
    const unsigned long a = LeafToken(tokens, "ta");
    const unsigned long b = LeafToken(tokens, "tb");
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, kEngine));
    PinScript pin{SoftHsmTokens::kUserPin};
    UsePin(pin);
    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());
    X509Certificate cert = Certificate("leafA");
    ASSERT_EQ(1, store.FindCertificate(cert, 1));
    EXPECT_EQ(1, pin.calls);
    const std::string first = a < b ? "ta" : "tb";
    EXPECT_NE(std::string::npos, pin.prompt.find(first)) << pin.prompt;
    SignatureVerifies(cert);
}

TEST_F(TokenStore, FinalizeWithAStoreOpenLeavesItClosed)
{
    SoftHsmTokens tokens("finalize");
    LeafToken(tokens);
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, nullptr));
    X509Pkcs11Store store;
    ASSERT_EQ(1, store.Open());
    X509Pkcs11Store copy(store);
    ASSERT_EQ(1, Velcor_UninitializePkcs11());

    // The old module's slots are gone; nothing may reach them.
    for (X509Pkcs11Store* s : {&store, &copy}) {
        EXPECT_TRUE(s->GetCertificates().IsEmpty());
        X509Certificate cert = Certificate("leafA");
        EXPECT_EQ(0, s->FindCertificate(cert, 0));
        s->LogoutAll();
        EXPECT_NE(nullptr, s->GetX509Store());
    }
    // A new module does not bring the old slots back; Open does.
    ASSERT_EQ(1, Velcor_InitializePkcs11(kModule, nullptr));
    EXPECT_TRUE(store.GetCertificates().IsEmpty());
    ASSERT_EQ(1, store.Open());
    EXPECT_EQ(1u, store.GetCertificates().GetSize());
}

// The identifiers the engine gets for a key.
class KeyIds : public X509Pkcs11Store
{
public:
    using X509Pkcs11Store::KeyIdentifier;
};

TEST(TokenKeyIdentifier, DecimalSlotAndLowerCaseHexId)
{
    const unsigned char ab[] = {0x0A, 0xBC};
    const unsigned char one_two[] = {0x01, 0x02};
    const struct
    {
        unsigned long slot;
        const char* serial;
        const unsigned char* id;
        std::size_t length;
        const char* expected;
    } rows[] = {
        {1, "", ab, 2, "slot_1-id_0abc"},
        {10, "", one_two, 2, "slot_10-id_0102"},
        {16, "", ab, 2, "slot_16-id_0abc"},
        {1099407554UL, "", ab, 2, "slot_1099407554-id_0abc"},
        {static_cast<unsigned long>(INT_MAX), "", ab, 1, "slot_2147483647-id_0a"},
        {static_cast<unsigned long>(INT_MAX) + 1, "4187a0c2 x", ab, 2,
         "pkcs11:serial=4187a0c2%20x;id=%0a%bc;type=private"},
        {5394374850UL, "s/1", one_two, 2, "pkcs11:serial=s%2f1;id=%01%02;type=private"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(row.expected, KeyIds::KeyIdentifier(row.slot, row.serial, row.id, row.length));
    }
}

}  // namespace
