// The time-stamp token verifier over the tokens of the ts_tokens fixture
// (real tokens of the test PKI's TSA and crafted ones), with `openssl ts
// -verify` as the oracle wherever it judges the same thing (signature,
// imprint, signer count, purpose), and a signature whose time stamp the
// test PKI's TSA makes over its signature value.
#include <velcor/CryptException.h>
#include <velcor/SignedCms.h>
#include <velcor/TimeStampAttribute.h>
#include <velcor/TimeStampException.h>
#include <velcor/ValidationDataStore.h>
#include <velcor/VerifierCades.h>
#include <velcor/VerifierTimeStamp.h>
#include <velcor/X509Chain.h>
#include <velcor/X509ChainPolicy.h>
#include <velcor/X509Crl.h>
#include <velcor/X509MemoryStore.h>

#include <dostel/OcspException.h>
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/primitive_set.h"
#include "common/tools.h"
#include "pki/TestPki.h"
#include "velcor_start.h"

namespace {

using tarntest::TestPki;
using VelcorLib::CryptException;
using VelcorLib::SignedCms;
using VelcorLib::VerifierCades;
using VelcorLib::VerifierCms;
using VelcorLib::VerifierTimeStamp;
using VelcorLib::X509Certificate;
using VelcorLib::X509Chain;
using Bytes = tarnstd::TarnArray<unsigned char>;

Bytes ToBytes(const std::string& s)
{
    return Bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string TokenPath(const std::string& name)
{
    return std::string(TARN_TSTOKEN_DIR) + "/" + name;
}

// The code of any exception a verification may end in; 0 when none.
struct Outcome
{
    int code = 0;
    std::u16string message;
};

Outcome OutcomeOf(const std::function<void()>& f)
{
    Outcome out;
    try {
        f();
    } catch (const CryptException& e) {
        out.code = e.GetErrorNumber();
        out.message = e.GetErrorMessage().c_str() ? e.GetErrorMessage().c_str() : u"";
    } catch (const MirvanLib::TspException& e) {
        out.code = e.GetErrorNumber();
    } catch (const DostelLib::OcspException& e) {
        out.code = e.GetErrorNumber();
    }
    return out;
}

int CodeOf(const std::function<void()>& f)
{
    return OutcomeOf(f).code;
}

X509Certificate Cert(const std::string& role)
{
    BIO* in = BIO_new_file(TestPki::ForThisRun().Path(role + ".cert.pem").c_str(), "r");
    X509* x = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    EXPECT_NE(nullptr, x) << role;
    X509Certificate c(x);
    X509_free(x);
    return c;
}

Bytes FromHex(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return Bytes(out.data(), out.size());
}

// The SHA-256 of the fixture's data.txt, which every fixture token stamps.
std::string DataHashHex()
{
    std::string hex = tarntest::ReadFile(TokenPath("data.sha256"));
    return hex.substr(0, 64);
}

std::string OneByteOff(std::string hex)
{
    hex[0] = hex[0] == '0' ? '1' : '0';
    return hex;
}

struct Token
{
    MirvanLib::TspTimeStamp ts;
    explicit Token(const std::string& name, bool primitiveSet = false)
    {
        tarntest::StartVelcorForTests();
        std::string der = tarntest::ReadFile(TokenPath(name));
        if (primitiveSet)
            der = tarntest::PrimitiveAttributeSet(der, tarntest::kMessageDigestOid);
        ts.Decode(reinterpret_cast<const unsigned char*>(der.data()),
                  static_cast<unsigned int>(der.size()));
    }
};

// The test PKI's root as trust anchor, its intermediate as extra
// certificate, no revocation checking.
struct Trust
{
    VelcorLib::X509MemoryStore trust;
    VelcorLib::X509MemoryStore extra;
    VelcorLib::X509ChainPolicy policy;
    VerifierCades verifier;
    Trust()
    {
        tarntest::StartVelcorForTests();
        trust.AddCertificate(Cert("root"));
        extra.AddCertificate(Cert("int"));
        policy.SetTrustStore(&trust);
        policy.SetExtraStore(&extra);
        policy.SetRevocationOption(VelcorLib::X509ChainPolicy::revOptNone);
        verifier.SetVerifyOption(VerifierCms::cptVerifyWholeChain);
        verifier.SetChainPolicy(&policy);
        verifier.SetCompareTsTimeVerifyTime(1);
    }
    void WithTsaCertificate()
    {
        tarnstd::TarnVector<X509Certificate> certs;
        certs.Add(Cert("tsa"));
        verifier.SetSignerCertificates(certs);
    }
};

// The chain over proof-of-existence data takes revocation from CRLs only:
// the test PKI's current CRLs of the intermediate and the root, proven to
// exist now.
struct PoeStore
{
    VelcorLib::ValidationDataStore store;
    PoeStore()
    {
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        for (const char* role : {"crl.int-now.der", "crl.root-now.der"}) {
            const std::vector<unsigned char> der = TestPki::ForThisRun().Bytes(role);
            const VelcorLib::X509Crl crl(der.data(), static_cast<long>(der.size()));
            store.AddCrl(&crl, now);
        }
    }
};

// `openssl ts -verify` over the same token and digest, trusting the same
// root; the TSA certificate is offered beside the intermediate when the
// verifier has it among its signer certificates.
bool OracleAccepts(const std::string& token, const std::string& hex, bool withTsaCert)
{
    const TestPki& pki = TestPki::ForThisRun();
    std::string untrusted = pki.Path("int.cert.pem");
    if (withTsaCert) {
        untrusted = tarntest::WriteTempFile("untrusted.pem",
                                            tarntest::ReadFile(pki.Path("int.cert.pem")) +
                                                tarntest::ReadFile(pki.Path("tsa.cert.pem")));
    }
    const std::string command = "openssl ts -verify -digest " + hex + " -in '" + TokenPath(token) +
                                "' -token_in -CAfile '" + pki.Path("root.cert.pem") +
                                "' -untrusted '" + untrusted + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// ---- one row per token: our verdict, and the oracle's where it judges ------

struct TokenRow
{
    const char* name;
    const char* token;
    bool wrongImprint;
    bool tsaCertGiven;  // the TSA certificate among the verifier's signer certificates
    int expected;
    // `openssl ts -verify` reads tokens through PKCS#7, which knows neither
    // signers named by key identifier nor attribute certificates.
    bool oracleJudges = true;
    // The message-digest attribute's values SET tagged primitive, which
    // OpenSSL's reader takes (see PrimitiveAttributeSet): `openssl ts
    // -verify` accepts such a token, so it does not judge these rows.
    bool primitiveSet = false;
};

const TokenRow kTokenRows[] = {
    {"real token", "real.token.der", false, false, 0},
    {"real token, imprint one byte off", "real.token.der", true, false, 136},
    {"ESS v1 signing certificate", "essv1.token.der", false, false, 0},
    {"signer named by key identifier", "signed-keyid.der", false, false, 0, false},
    {"attribute certificates beside the chain", "attrcert.token.der", false, false, 0, false},
    {"crafted, ESS v2", "crafted-base.der", false, false, 0},
    {"crafted without ESS signing certificate", "signed-plain.der", false, false, 134},
    {"no certReq, certificate given", "nocerts.token.der", false, true, 0},
    {"no certReq, certificate not given", "nocerts.token.der", false, false, 114},
    {"crafted without certificates, given", "signed-nocerts.der", false, true, 0},
    {"crafted without certificates, not given", "signed-nocerts.der", false, false, 114},
    {"TSA without extended key usage", "signed-noeku.der", false, false, 145},
    {"TSA whose timeStamping usage is not critical", "signed-noncritical.der", false, false, 145},
    {"two signers", "two-signers.token.der", false, false, 114},
    {"two signers, imprint one byte off", "two-signers.token.der", true, false, 136},
    {"real token, message digest's SET tagged primitive", "real.token.der", false, false, 114,
     false, true},
};

TEST(VerifierTimeStamp, TokensAgainstTheirImprint)
{
    const std::string hex = DataHashHex();
    for (const TokenRow& row : kTokenRows) {
        SCOPED_TRACE(row.name);
        Token token(row.token, row.primitiveSet);
        Trust t;
        if (row.tsaCertGiven)
            t.WithTsaCertificate();
        const std::string digest = row.wrongImprint ? OneByteOff(hex) : hex;
        VerifierTimeStamp v(&token.ts);
        int64_t time = -1;
        X509Chain* chain = nullptr;
        EXPECT_EQ(row.expected,
                  CodeOf([&] { v.VerifyDigest(FromHex(digest), t.verifier, &time, &chain); }));
        std::unique_ptr<X509Chain> hold(chain);
        if (row.oracleJudges) {
            EXPECT_EQ(row.expected == 0, OracleAccepts(row.token, digest, row.tsaCertGiven));
        }
        if (row.expected == 0) {
            EXPECT_EQ(token.ts.GetTime(), time);
            ASSERT_NE(nullptr, chain);
            EXPECT_EQ(3u, chain->GetElements().GetSize());  // TSA, intermediate, root
        }
        EXPECT_EQ(0u, ERR_peek_error());
    }
}

// A token that carries certificates but not its signer's never reaches
// the verifier: the time-stamp client refuses to decode it.
TEST(VerifierTimeStamp, TokenWithoutItsSignersCertificateDoesNotDecode)
{
    tarntest::StartVelcorForTests();
    const std::string der = tarntest::ReadFile(TokenPath("signed-certs-nosigner.der"));
    MirvanLib::TspTimeStamp ts;
    EXPECT_EQ(102, CodeOf([&] {
                  ts.Decode(reinterpret_cast<const unsigned char*>(der.data()),
                            static_cast<unsigned int>(der.size()));
              }));
}

// A TSA certificate without the usage: 145, and the token's signature and
// chain are still checked - the chain is handed out.
TEST(VerifierTimeStamp, UsageFailureStillBuildsTheChain)
{
    Token token("signed-noeku.der");
    Trust t;
    VerifierTimeStamp v(&token.ts);
    X509Chain* chain = nullptr;
    // OpenSSL's time-stamping purpose refuses the certificate too; the
    // usage failure, kept first, is what the caller receives.
    EXPECT_EQ(145, CodeOf([&] {
                  v.VerifyDigest(FromHex(DataHashHex()), t.verifier, (int64_t*)nullptr, &chain);
              }));
    std::unique_ptr<X509Chain> hold(chain);
    EXPECT_NE(nullptr, chain);
}

// The token's time against the verification time: equal passes, one
// second earlier gives 158 with no time handed out but the chain built,
// and wins over a wrong imprint; without the comparison a token from the
// future passes.
TEST(VerifierTimeStamp, TimeAgainstTheVerificationTime)
{
    struct Row
    {
        const char* name;
        int64_t offset;  // verification time minus the token's time
        int compare;
        bool wrongImprint;
        int expected;
    };
    const Row rows[] = {
        {"same second", 0, 1, false, 0},
        {"token one second later", -1, 1, false, 158},
        {"later, imprint also wrong", -1, 1, true, 158},
        {"later, comparison off", -1, 0, false, 0},
        {"later, comparison off, imprint wrong", -1, 0, true, 136},
    };
    Token token("real.token.der");
    const std::string hex = DataHashHex();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Trust t;
        t.verifier.SetVerifyTime(token.ts.GetTime() + row.offset);
        t.verifier.SetCompareTsTimeVerifyTime(row.compare);
        VerifierTimeStamp v(&token.ts);
        int64_t time = -1;
        X509Chain* chain = nullptr;
        EXPECT_EQ(row.expected, CodeOf([&] {
                      v.VerifyDigest(FromHex(row.wrongImprint ? OneByteOff(hex) : hex), t.verifier,
                                     &time, &chain);
                  }));
        std::unique_ptr<X509Chain> hold(chain);
        EXPECT_NE(nullptr, chain);
        EXPECT_EQ(row.expected == 158 ? -1 : token.ts.GetTime(), time);
    }
}

// A verification time of 0 is now, in both forms: a real token made now
// passes, a token from the far future does not.
TEST(VerifierTimeStamp, ZeroVerificationTimeIsNow)
{
    Token token("real.token.der");
    Trust t;
    PoeStore poe;
    VerifierTimeStamp v(&token.ts);
    const Bytes hash = FromHex(DataHashHex());
    EXPECT_EQ(0, CodeOf([&] { v.VerifyDigest(hash, t.verifier, (int64_t*)nullptr, nullptr); }));
    X509Chain* chain = nullptr;
    EXPECT_EQ(0, CodeOf([&] { v.VerifyDigest(hash, t.verifier, &poe.store, &chain); }));
    std::unique_ptr<X509Chain> hold(chain);
    ASSERT_NE(nullptr, chain);
    EXPECT_EQ(3u, chain->GetElements().GetSize());
    // The chain added the token's certificates to a copy: the caller's
    // store is as it was.
    EXPECT_EQ(0u, poe.store.GetCertificates().GetSize());

    // Without the CRLs the chain over proof-of-existence data has no
    // revocation data: the store form fails where the time form passed.
    VelcorLib::ValidationDataStore bare;
    EXPECT_EQ(147, CodeOf([&] { v.VerifyDigest(hash, t.verifier, &bare, nullptr); }));

    // The store form compares the times too.
    t.verifier.SetVerifyTime(token.ts.GetTime() - 1);
    EXPECT_EQ(158, CodeOf([&] { v.VerifyDigest(hash, t.verifier, &poe.store, nullptr); }));
}

// The data forms hash with the imprint's algorithm; empty input is named
// by its own message, and the parameter failures come before anything else.
TEST(VerifierTimeStamp, DataFormsAndBadParameters)
{
    Token token("real.token.der");
    Trust t;
    const Bytes data = ToBytes(tarntest::ReadFile(TokenPath("data.txt")));
    VerifierTimeStamp v(&token.ts);
    int64_t time = 0;
    EXPECT_EQ(0, CodeOf([&] { v.Verify(data, t.verifier, &time, nullptr); }));
    EXPECT_EQ(token.ts.GetTime(), time);
    PoeStore poe;
    VelcorLib::ValidationDataStore& store = poe.store;
    EXPECT_EQ(0, CodeOf([&] { v.Verify(data, t.verifier, &store, nullptr); }));
    EXPECT_EQ(136, CodeOf([&] { v.Verify(ToBytes("other data"), t.verifier, &time, nullptr); }));

    Outcome empty = OutcomeOf([&] { v.Verify(Bytes(), t.verifier, &time, nullptr); });
    EXPECT_EQ(102, empty.code);
    EXPECT_EQ(u"TimeStampAttribute - msg.IsEmpty()", empty.message);
    empty = OutcomeOf([&] { v.VerifyDigest(Bytes(), t.verifier, &time, nullptr); });
    EXPECT_EQ(102, empty.code);
    EXPECT_EQ(u"TimeStampAttribute - hash.IsEmpty()", empty.message);

    VerifierCades noPolicy;
    Outcome policy = OutcomeOf([&] { v.Verify(data, noPolicy, &time, nullptr); });
    EXPECT_EQ(102, policy.code);
    EXPECT_EQ(u"TimeStampAttribute - policy == NULL", policy.message);

    VerifierTimeStamp unset;
    const Bytes hash = FromHex(DataHashHex());
    for (const std::function<void()>& call : std::vector<std::function<void()>>{
             [&] { unset.Verify(data, t.verifier, &time, nullptr); },
             [&] { unset.Verify(data, t.verifier, &store, nullptr); },
             [&] { unset.VerifyDigest(hash, t.verifier, &time, nullptr); },
             [&] { unset.VerifyDigest(hash, t.verifier, &store, nullptr); },
         }) {
        const Outcome o = OutcomeOf(call);
        EXPECT_EQ(101, o.code);
        EXPECT_EQ(u"_timestamp == NULL", o.message);
    }
}

// The chain output never keeps what the caller left in it.
TEST(VerifierTimeStamp, ChainOutputIsResetFirst)
{
    Token token("real.token.der");
    Trust t;
    t.verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
    VerifierTimeStamp v(&token.ts);
    X509Chain* chain = reinterpret_cast<X509Chain*>(&t);  // garbage on purpose
    EXPECT_EQ(0, CodeOf([&] {
                  v.VerifyDigest(FromHex(DataHashHex()), t.verifier, (int64_t*)nullptr, &chain);
              }));
    EXPECT_EQ(nullptr, chain);  // option 0 builds no chain
}

// Option 0 still verifies the token's own signature: a token whose
// TSTInfo was changed after signing fails.
TEST(VerifierTimeStamp, TokenSignatureIsVerifiedWithoutChain)
{
    std::string der = tarntest::ReadFile(TokenPath("crafted-base.der"));
    // The crafted serial 0A0B0C inside the signed TSTInfo, changed.
    const std::string serial("\x02\x03\x0a\x0b\x0c", 5);
    const size_t at = der.find(serial);
    ASSERT_NE(std::string::npos, at);
    der[at + 4] = 0x0d;
    MirvanLib::TspTimeStamp changed;
    changed.Decode(reinterpret_cast<const unsigned char*>(der.data()),
                   static_cast<unsigned int>(der.size()));
    Trust t;
    t.verifier.SetVerifyOption(VerifierCms::cptVerifyNone);
    VerifierTimeStamp v(&changed);
    EXPECT_NE(0, CodeOf([&] {
                  v.VerifyDigest(FromHex(DataHashHex()), t.verifier, (int64_t*)nullptr, nullptr);
              }));
    Token intact("crafted-base.der");
    VerifierTimeStamp w(&intact.ts);
    EXPECT_EQ(0, CodeOf([&] {
                  w.VerifyDigest(FromHex(DataHashHex()), t.verifier, (int64_t*)nullptr, nullptr);
              }));
}

// A token whose signature does not verify: both forms throw the signature's
// failure and hand out the authority's chain all the same (the store form
// builds it over proof-of-existence data after the failed signature).
TEST(VerifierTimeStamp, BrokenTokenSignatureStillHandsOutTheChain)
{
    std::string der = tarntest::ReadFile(TokenPath("crafted-base.der"));
    // The crafted serial 0A0B0C inside the signed TSTInfo, changed.
    const std::string serial("\x02\x03\x0a\x0b\x0c", 5);
    const size_t at = der.find(serial);
    ASSERT_NE(std::string::npos, at);
    const std::string intactDer = der;
    der[at + 4] = 0x0d;
    struct Row
    {
        const char* name;
        const std::string& token;
        bool withStore;
        bool intact;
    };
    const Row rows[] = {
        {"intact, time form", intactDer, false, true},
        {"intact, store form", intactDer, true, true},
        {"changed TSTInfo, time form", der, false, false},
        {"changed TSTInfo, store form", der, true, false},
    };
    int brokenCode = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MirvanLib::TspTimeStamp ts;
        ts.Decode(reinterpret_cast<const unsigned char*>(row.token.data()),
                  static_cast<unsigned int>(row.token.size()));
        Trust t;
        PoeStore poe;
        VerifierTimeStamp v(&ts);
        X509Chain* chain = nullptr;
        const int code = CodeOf([&] {
            if (row.withStore)
                v.VerifyDigest(FromHex(DataHashHex()), t.verifier, &poe.store, &chain);
            else
                v.VerifyDigest(FromHex(DataHashHex()), t.verifier, (int64_t*)nullptr, &chain);
        });
        std::unique_ptr<X509Chain> hold(chain);
        if (row.intact) {
            EXPECT_EQ(0, code);
        } else {
            EXPECT_NE(0, code);
            if (brokenCode != 0) {
                EXPECT_EQ(brokenCode, code);  // the same failure from both forms
            }
            brokenCode = code;
        }
        ASSERT_NE(nullptr, chain);
        EXPECT_EQ(3u, chain->GetElements().GetSize());  // TSA, intermediate, root
    }
}

// Copies borrow the same token and can be destroyed in any order.
TEST(VerifierTimeStamp, CopiesShareTheToken)
{
    Token token("real.token.der");
    Trust t;
    auto first = std::make_unique<VerifierTimeStamp>(&token.ts);
    auto second = std::make_unique<VerifierTimeStamp>(*first);
    VerifierTimeStamp third;
    third = *second;
    EXPECT_EQ(&token.ts, third.GetTimeStamp());
    first.reset();
    EXPECT_EQ(0, CodeOf([&] {
                  second->VerifyDigest(FromHex(DataHashHex()), t.verifier, (int64_t*)nullptr,
                                       nullptr);
              }));
    second.reset();
    third.Reset();
    EXPECT_EQ(nullptr, third.GetTimeStamp());
}

// ---- through the attribute ----------------------------------------------------

TEST(VerifierTimeStamp, ThroughTheAttribute)
{
    Trust t;
    const Bytes data = ToBytes(tarntest::ReadFile(TokenPath("data.txt")));
    VelcorLib::TimeStampAttribute empty;
    const Outcome none =
        OutcomeOf([&] { empty.Verify(data, t.verifier, (int64_t*)nullptr, nullptr); });
    EXPECT_EQ(152, none.code);
    EXPECT_EQ(u"TimeStampAttribute - GetValue().IsEmpty()", none.message);

    const Bytes token = ToBytes(tarntest::ReadFile(TokenPath("real.token.der")));
    const VelcorLib::TimeStampAttribute attr =
        VelcorLib::TimeStampAttribute::CreateFromToken(token);
    int64_t time = 0;
    X509Chain* chain = nullptr;
    EXPECT_EQ(0, CodeOf([&] { attr.Verify(data, t.verifier, &time, &chain); }));
    std::unique_ptr<X509Chain> hold(chain);
    EXPECT_EQ(attr.GetTimeStamp().GetTime(), time);
    EXPECT_NE(nullptr, chain);
    PoeStore poe;
    EXPECT_EQ(0, CodeOf([&] { attr.Verify(data, t.verifier, &poe.store, nullptr); }));
    EXPECT_EQ(136, CodeOf([&] { attr.Verify(ToBytes("x"), t.verifier, &time, nullptr); }));
}

// ---- a signature time stamp ---------------------------------------------------

std::string SignatureWithTimeStamp(bool tokenOverSignature)
{
    const TestPki& pki = TestPki::ForThisRun();
    BIO* in = BIO_new_file(pki.Path("leafA.cert.pem").c_str(), "r");
    X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    in = BIO_new_file(pki.Path("leafA.key.pem").c_str(), "r");
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    const std::string content = "content with a signature time stamp";
    BIO* data = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, data, flags);
    CMS_SignerInfo* si = CMS_add1_signer(cms, cert, key, EVP_sha256(), CMS_BINARY);
    EXPECT_EQ(1, CMS_final(cms, data, nullptr, flags));

    // The TSA of the test PKI stamps the signature value (or other bytes).
    const ASN1_OCTET_STRING* sig = CMS_SignerInfo_get0_signature(si);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    const std::string other = "not the signature";
    if (tokenOverSignature)
        EVP_Digest(ASN1_STRING_get0_data(sig), static_cast<size_t>(ASN1_STRING_length(sig)), md, &n,
                   EVP_sha256(), nullptr);
    else
        EVP_Digest(other.data(), other.size(), md, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    const std::string dir = tarntest::WriteTempFile("tsa-serial", "01\n");
    const std::string conf =
        tarntest::WriteTempFile("tsa.cnf", tarntest::RunTool("sed 's|^serial .*|serial = " + dir +
                                                             "|' '" + pki.Path("tsa.cnf") + "'"));
    const std::string tsq = tarntest::WriteTempFile("sig.tsq", "");
    const std::string tsr = tarntest::WriteTempFile("sig.tsr", "");
    const std::string tok = tarntest::WriteTempFile("sig.token.der", "");
    tarntest::RunTool("openssl ts -query -digest " + hex + " -sha256 -cert -out '" + tsq + "'");
    tarntest::RunTool("openssl ts -reply -config '" + conf + "' -queryfile '" + tsq + "' -out '" +
                      tsr + "' 2>/dev/null");
    tarntest::RunTool("openssl ts -reply -in '" + tsr + "' -token_out -out '" + tok + "'");
    const std::string token = tarntest::ReadFile(tok);
    EXPECT_EQ(1, CMS_unsigned_add1_attr_by_NID(si, NID_id_smime_aa_timeStampToken, V_ASN1_SEQUENCE,
                                               token.data(), static_cast<int>(token.size())));
    unsigned char* der = nullptr;
    const int len = i2d_CMS_ContentInfo(cms, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len > 0 ? len : 0));
    OPENSSL_free(der);
    BIO_free(data);
    CMS_ContentInfo_free(cms);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// The signer's signature time stamp goes through the token verifier: a
// token over the signature value passes (flag 0x8, the authority's chain
// in the record), one over other bytes fails with the imprint's 136.
TEST(VerifierTimeStamp, SignatureTimeStampOfASigner)
{
    Trust t;
    for (bool over : {true, false}) {
        SCOPED_TRACE(over ? "token over the signature value" : "token over other bytes");
        SignedCms cms;
        cms.Decode(ToBytes(SignatureWithTimeStamp(over)));
        SignedCms::SignerInfo& signer = *cms.GetSignerInfo(0);
        ASSERT_EQ(SignedCms::cptCmsTimeStamped, signer.GetCadesType());
        int code = 0;
        try {
            cms.Verify(t.verifier, SignedCms::cptCmsNone);
        } catch (const VelcorLib::TimeStampException& e) {
            code = e.GetErrorNumber();
        }
        EXPECT_EQ(over ? 0 : 136, code);
        EXPECT_EQ(over ? 0xFu : 0x7u, signer.GetVerifyInfo());
        EXPECT_NE(nullptr, signer.GetTimeStampChain());
    }
}

}  // namespace
