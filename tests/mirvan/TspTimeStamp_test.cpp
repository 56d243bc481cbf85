// TspTimeStamp through libmirvan's exports: decoding real and crafted
// tokens against the openssl tool, the re-encoding without attribute
// certificates, the signature check, and the value semantics velcor relies
// on.
#include <mirvan/TspException.h>
#include <mirvan/TspTimeStamp.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificate_files.h"
#include "common/primitive_set.h"
#include "common/tools.h"
#include "pki/TestPki.h"
#include "timestamp_files.h"

using certtest::NumberOf;
using MirvanLib::StlString;
using MirvanLib::TspArray;
using MirvanLib::TspBigNumber;
using MirvanLib::TspCertificate;
using MirvanLib::TspException;
using MirvanLib::TspTimeStamp;
using MirvanLib::TspVector;
using tstest::TokenArray;
using tstest::TokenBytes;
using tstest::TokenPath;

namespace {

TspTimeStamp Decoded(const std::string& name)
{
    TspTimeStamp ts;
    ts.Decode(TokenArray(name));
    return ts;
}

std::string HexOf(const TspBigNumber& n)
{
    return n.length > 0 ? tstest::Hex(n.data, static_cast<size_t>(n.length)) : "";
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// "20261217041018.722Z" as the tool prints it: "Dec 17 04:10:18.722 2026 GMT".
std::string ToolTime(const std::string& generalized)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int month = std::stoi(generalized.substr(4, 2));
    const int day = std::stoi(generalized.substr(6, 2));
    std::string fraction = generalized.substr(14, generalized.size() - 15);
    char text[64];
    std::snprintf(text, sizeof text, "%s %2d %s:%s:%s%s %s GMT", kMonths[month - 1], day,
                  generalized.substr(8, 2).c_str(), generalized.substr(10, 2).c_str(),
                  generalized.substr(12, 2).c_str(), fraction.c_str(),
                  generalized.substr(0, 4).c_str());
    return text;
}

TspVector<TspCertificate> Anchors(const std::string& role)
{
    TspVector<TspCertificate> v;
    v.Add(certtest::Load(certtest::Pki(role)));
    return v;
}

}  // namespace

// What a host sees of a token made by the real TSA equals what
// `openssl ts -reply -text` prints of it.
TEST(TspTimeStamp, FieldsOfRealTokensMatchTheTool)
{
    for (const char* name : {"real", "nocerts", "essv1", "policy5", "nononce"}) {
        SCOPED_TRACE(name);
        const tstest::ToolTstInfo tool =
            tstest::AskTool(TokenPath(std::string(name) + ".tsr"), false);
        TspTimeStamp ts = Decoded(std::string(name) + ".token.der");
        EXPECT_EQ(1, ts.GetVersion());
        EXPECT_EQ(tool.serialHex, Upper(HexOf(ts.GetSerialNumber())));
        EXPECT_EQ(tool.nonceHex, Upper(HexOf(ts.GetNonce())));
        // The tool names 1.2.3.4.1 after the system configuration; the
        // library prints every OID numerically.
        EXPECT_EQ(tool.policy == "tsa_policy1" ? "1.2.3.4.1" : tool.policy,
                  std::string(ts.GetPolicyId().c_str()));
        EXPECT_EQ(tool.genTime, ToolTime(ts.GetGeneralizedTime().c_str()));
        EXPECT_EQ(MirvanLib::TspHash::tspHashSHA256, ts.GetMessageImprint().hashAlgorithm);
        const TspArray<unsigned char>& imprint = ts.GetMessageImprint().hashedMessage;
        EXPECT_EQ(tool.imprintHex, Upper(tstest::Hex(imprint.GetData(), imprint.GetSize())));
        EXPECT_EQ(tstest::DataHashHex(), tstest::Hex(imprint.GetData(), imprint.GetSize()));
    }
}

TEST(TspTimeStamp, SerialNumberTextsAreThoseOfOpenSsl)
{
    const tstest::ToolTstInfo tool = tstest::AskTool(TokenPath("real.tsr"), false);
    TspTimeStamp real = Decoded("real.token.der");
    EXPECT_STREQ(tool.serialHex.c_str(), real.GetSerialNumberStringHex().c_str());

    // Serial 0x0A0B0C: whole bytes in upper case, and 658188 in decimal.
    TspTimeStamp crafted = Decoded("crafted-base.der");
    EXPECT_STREQ("0A0B0C", crafted.GetSerialNumberStringHex().c_str());
    EXPECT_STREQ("658188", crafted.GetSerialNumberStringDec().c_str());
    EXPECT_STREQ("0102030405060708", crafted.GetNonceStringHex().c_str());
    EXPECT_STREQ("72623859790382856", crafted.GetNonceStringDec().c_str());

    TspTimeStamp noNonce = Decoded("crafted-nononce.der");
    EXPECT_EQ(0, noNonce.GetNonce().length);
    EXPECT_STREQ("0", noNonce.GetNonceStringHex().c_str());
    EXPECT_STREQ("0", noNonce.GetNonceStringDec().c_str());
}

// genTime keeps its text as carried; the value drops the fraction. OpenSSL
// writes one to three fraction digits and none for a whole second, so the
// real token is held against its own text rather than a fixed form.
TEST(TspTimeStamp, GenTimeKeepsItsTextAndFloorsItsValue)
{
    TspTimeStamp crafted = Decoded("crafted-base.der");
    EXPECT_STREQ("20261217011500.5Z", crafted.GetGeneralizedTime().c_str());
    EXPECT_EQ(int64_t{1797470100}, crafted.GetTime());  // 2026-12-17 01:15:00 UTC

    TspTimeStamp real = Decoded("real.token.der");
    std::string text = real.GetGeneralizedTime().c_str();
    ASSERT_GE(text.size(), 15u);
    EXPECT_EQ('Z', text.back());
    struct tm parts = {};
    ASSERT_NE(nullptr, strptime(text.substr(0, 14).c_str(), "%Y%m%d%H%M%S", &parts));
    EXPECT_EQ(static_cast<int64_t>(timegm(&parts)), real.GetTime());
}

struct DecodeRow
{
    const char* token;
    std::optional<int> expected;
    const char* detail;  // expected detail, or null for any
};

// Every crafted token decodes or fails with its number; a failure leaves no
// token behind (Encode gives 107).
TEST(TspTimeStamp, DecodeTable)
{
    const DecodeRow rows[] = {
        {"crafted-base.der", std::nullopt, nullptr},
        {"crafted-noz.der", TspException::kErrAsn1Decoding, "genTime"},
        {"crafted-bigserial.der", TspException::kErrOutOfBounds, "serialNumber"},
        {"crafted-md5.der", TspException::kErrAlgorithmNotSupported, nullptr},
        {"crafted-negnonce.der", std::nullopt, nullptr},
        {"crafted-negserial.der", std::nullopt, nullptr},
        {"crafted-topbitnonce.der", std::nullopt, nullptr},
        {"crafted-widepolicy.der", std::nullopt, nullptr},
        {"crafted-longpolicy.der", TspException::kErrAsn1Decoding, "policy"},
        {"contentinfo-data.der", TspException::kErrAsn1Decoding, "TSTInfo"},
        {"signed-detached.der", TspException::kErrAsn1Decoding, "TSTInfo"},
        {"signed-econtent-data.der", TspException::kErrAsn1Decoding, "TSTInfo"},
        {"signed-certs-nosigner.der", TspException::kErrBadParameter, "pCert=NULL"},
        {"signed-keyid.der", std::nullopt, nullptr},
        {"signed-nocerts.der", std::nullopt, nullptr},
        {"signed-emptysubject.der", std::nullopt, nullptr},
        {"attrcert.token.der", std::nullopt, nullptr},
        {"real.tsr", TspException::kErrTokenNotRecognized,
         "ContentInfo"},  // a response, not a token
    };
    for (const DecodeRow& row : rows) {
        SCOPED_TRACE(row.token);
        TspTimeStamp ts;
        std::string detail;
        EXPECT_EQ(row.expected, NumberOf([&] { ts.Decode(TokenArray(row.token)); }, &detail));
        if (row.detail) {
            EXPECT_EQ(row.detail, detail);
        }
        if (row.expected) {
            EXPECT_EQ(TspException::kErrNoToken, NumberOf([&] { ts.Encode(0); }));
        } else {
            EXPECT_EQ(TokenArray(row.token), ts.Encode(0));
        }
    }
    // Bytes that are no ASN.1 at all.
    const unsigned char garbage[] = "not a token";
    TspTimeStamp ts;
    EXPECT_EQ(TspException::kErrTokenNotRecognized,
              NumberOf([&] { ts.Decode(garbage, sizeof garbage); }));
    EXPECT_EQ(TspException::kErrNoToken, NumberOf([&] { ts.Decode(nullptr, 10); }));
}

// The array form takes 32-bit lengths: an array of 4 GiB or more is no
// token, however its first bytes read (here a whole token).
TEST(TspTimeStamp, ArraysOf4GiBOrMoreAreNoToken)
{
    TspArray<unsigned char> der = TokenArray("real.token.der");
    const size_t real = der.GetSize();
    struct Row
    {
        size_t claimed;
        std::optional<int> expected;
    };
    const Row rows[] = {
        {real, std::nullopt},
        {(size_t{1} << 32) + real, TspException::kErrTokenNotRecognized},
        {(size_t{1} << 40) + real, TspException::kErrTokenNotRecognized},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.claimed);
        TspTimeStamp ts;
        tstest::ClaimedSize claim(der, row.claimed);
        EXPECT_EQ(row.expected, NumberOf([&] { ts.Decode(der); }));
    }
}

// A token followed by other bytes (here an OCTET STRING "abc") is no
// token: Encode(0) would hand the extra bytes back and store them with it.
TEST(TspTimeStamp, BytesAfterTheTokenAreRefused)
{
    std::vector<unsigned char> bytes = TokenBytes("real.token.der");
    bytes.insert(bytes.end(), {0x04, 0x03, 'a', 'b', 'c'});
    TspTimeStamp ts = Decoded("crafted-base.der");
    std::string detail;
    EXPECT_EQ(TspException::kErrTokenNotRecognized,
              NumberOf([&] { ts.Decode(tstest::ArrayOf(bytes)); }, &detail));
    EXPECT_EQ("ContentInfo: bytes after its end", detail);
    EXPECT_EQ(TspException::kErrNoToken, NumberOf([&] { ts.Encode(0); }));
    EXPECT_EQ(TspException::kErrNoToken, NumberOf([&] { ts.VerifySignature(nullptr); }));
}

// Serial numbers and nonces keep their sign: the texts show it as OpenSSL
// prints it, GetNonce/GetSerialNumber hold the magnitude, and the token
// still verifies.
TEST(TspTimeStamp, NegativeNumbersAreKeptWithTheirSign)
{
    struct Row
    {
        const char* token;
        const char* serialDec;
        const char* serialHex;
        const char* nonceDec;
        const char* nonceHex;
        const char* nonceMagnitude;  // GetNonce in lower-case hex
    };
    const Row rows[] = {
        {"crafted-negserial.der", "-1234", "-04D2", "72623859790382856", "0102030405060708",
         "0102030405060708"},
        {"crafted-negnonce.der", "658188", "0A0B0C", "-1234", "-04D2", "04d2"},
        {"crafted-topbitnonce.der", "658188", "0A0B0C",
         "-582294582628071140846356551201173080880305860077",
         "-65FEFDFCFBFAF9F8F7F6F5F4F3F2F1F0EFEEEDED", "65fefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeeded"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token);
        TspTimeStamp ts = Decoded(row.token);
        EXPECT_STREQ(row.serialDec, ts.GetSerialNumberStringDec().c_str());
        EXPECT_STREQ(row.serialHex, ts.GetSerialNumberStringHex().c_str());
        EXPECT_STREQ(row.nonceDec, ts.GetNonceStringDec().c_str());
        EXPECT_STREQ(row.nonceHex, ts.GetNonceStringHex().c_str());
        EXPECT_EQ(row.nonceMagnitude, HexOf(ts.GetNonce()));
        TspVector<TspCertificate> anchors = Anchors("root.cert.pem");
        EXPECT_EQ(std::nullopt, NumberOf([&] { ts.VerifySignature(&anchors); }));
    }
}

TEST(TspTimeStamp, TsaCertificateIsTheSignersOrNone)
{
    const TspCertificate tsa = certtest::Load(certtest::Pki("tsa.cert.pem"));
    for (const char* name : {"real.token.der", "signed-keyid.der", "attrcert.token.der"}) {
        SCOPED_TRACE(name);
        TspTimeStamp ts = Decoded(name);
        ASSERT_NE(nullptr, ts.GetTsaCertificate());
        EXPECT_EQ(1, ts.GetTsaCertificate()->Equals(tsa));
    }
    EXPECT_EQ(nullptr, Decoded("nocerts.token.der").GetTsaCertificate());
    EXPECT_EQ(nullptr, Decoded("signed-nocerts.der").GetTsaCertificate());
    // A signer whose subject is the empty name counts as no certificate
    // (its subject prints as the empty text), and decoding does not fail.
    EXPECT_EQ(nullptr, Decoded("signed-emptysubject.der").GetTsaCertificate());
}

TEST(TspTimeStamp, NewObjectIsEmpty)
{
    TspTimeStamp ts;
    EXPECT_EQ(0, ts.GetTime());
    EXPECT_STREQ("", ts.GetGeneralizedTime().c_str());
    EXPECT_EQ(nullptr, ts.GetTsaCertificate());
    EXPECT_STREQ("0", ts.GetSerialNumberStringDec().c_str());
    EXPECT_STREQ("0", ts.GetNonceStringHex().c_str());
    EXPECT_EQ(TspException::kErrNoToken, NumberOf([&] { ts.Encode(0); }));
    EXPECT_EQ(TspException::kErrNoToken, NumberOf([&] { ts.VerifySignature(nullptr); }));
}

// The getters keep what a failed Decode read before it failed; the token
// itself is gone.
TEST(TspTimeStamp, FailedDecodeKeepsTheFieldsReadBeforeTheFailure)
{
    TspTimeStamp ts = Decoded("real.token.der");
    EXPECT_EQ(TspException::kErrAsn1Decoding,
              NumberOf([&] { ts.Decode(TokenArray("crafted-noz.der")); }));
    EXPECT_EQ(TspException::kErrNoToken, NumberOf([&] { ts.Encode(0); }));
    EXPECT_STREQ("0A0B0C", ts.GetSerialNumberStringHex().c_str());
    EXPECT_STREQ("1.2.3.4.5", ts.GetPolicyId().c_str());
    EXPECT_STREQ("20261217011500.5", ts.GetGeneralizedTime().c_str());
    EXPECT_EQ(0, ts.GetTime());
    EXPECT_EQ(nullptr, ts.GetTsaCertificate());
}

// Copies are independent and outlive their sources in either order (run
// under ASan by scripts/test --sanitize).
TEST(TspTimeStamp, CopiesAreIndependent)
{
    const TspArray<unsigned char> real = TokenArray("real.token.der");
    auto original = std::make_unique<TspTimeStamp>();
    original->Decode(real);
    auto copy = std::make_unique<TspTimeStamp>(*original);
    original->Decode(TokenArray("crafted-base.der"));
    EXPECT_EQ(real, copy->Encode(0));
    original.reset();
    EXPECT_EQ(real, copy->Encode(0));

    TspTimeStamp assigned;
    assigned = *copy;
    copy.reset();
    EXPECT_EQ(real, assigned.Encode(0));
    const MirvanLib::TspMessageImprint& imprint = assigned.GetMessageImprint();
    assigned = assigned;  // self-assignment keeps the token and its fields
    EXPECT_EQ(&imprint, &assigned.GetMessageImprint());
    EXPECT_EQ(real, assigned.Encode(0));

    assigned.Reset();
    EXPECT_EQ(TspException::kErrNoToken, NumberOf([&] { assigned.Encode(0); }));
}

// Encode(1) drops the [1] and [2] elements and nothing else: the result is
// the input minus those bytes, it decodes, and `openssl ts -verify`, which
// refuses the spliced input, accepts it.
TEST(TspTimeStamp, EncodeWithoutAttributeCertificates)
{
    TspTimeStamp spliced = Decoded("attrcert.token.der");
    const TspArray<unsigned char> stripped = spliced.Encode(1);
    EXPECT_EQ(TokenArray("real.token.der"), stripped);
    EXPECT_EQ(TokenArray("attrcert.token.der"), spliced.Encode(0));

    const std::string out = tarntest::WriteTempFile(
        "stripped.der",
        std::string(reinterpret_cast<const char*>(stripped.GetData()), stripped.GetSize()));
    const std::string verify = "openssl ts -verify -token_in -digest " + tstest::DataHashHex() +
                               " -CAfile '" + certtest::Pki("root.cert.pem") + "' -in ";
    EXPECT_NE(std::string::npos, tarntest::RunTool(verify + "'" + out + "' 2>&1").find("OK"));
    const int spliced_rc =
        std::system((verify + "'" + TokenPath("attrcert.token.der") + "' >/dev/null 2>&1").c_str());
    EXPECT_NE(0, spliced_rc);

    // Without attribute certificates the two forms agree.
    TspTimeStamp real = Decoded("real.token.der");
    EXPECT_EQ(real.Encode(0), real.Encode(1));
}

struct SignatureRow
{
    const char* token;
    const char* anchor;  // role of the CA certificate, or null for none
    std::optional<int> expected;
    // The message-digest attribute's values SET tagged primitive: OpenSSL's
    // check alone would pass it (see PrimitiveAttributeSet).
    bool primitiveSet = false;
};

// CMS_verify; with a CA the signer's path is validated for the
// time-stamping purpose and the ESS signing-certificate attribute is
// checked along it (CMS_CADES).
TEST(TspTimeStamp, VerifySignatureTable)
{
    const SignatureRow rows[] = {
        // Without trust anchors only the signature is checked, with the
        // certificate the token carries: this documents the mode.
        {"real.token.der", nullptr, std::nullopt},
        {"signed-noeku.der", nullptr, std::nullopt},
        {"essv1.token.der", nullptr, std::nullopt},
        {"signed-plain.der", nullptr, std::nullopt},
        {"nocerts.token.der", nullptr, TspException::kErrSignatureVerification},
        {"real.token.der", "root.cert.pem", std::nullopt},
        {"essv1.token.der", "root.cert.pem", std::nullopt},
        {"crafted-base.der", "root.cert.pem", std::nullopt},
        {"signed-keyid.der", "root.cert.pem", std::nullopt},
        {"attrcert.token.der", "root.cert.pem", std::nullopt},
        {"signed-noeku.der", "root.cert.pem", TspException::kErrSignatureVerification},
        {"signed-noncritical.der", "root.cert.pem", TspException::kErrSignatureVerification},
        {"signed-otherca.der", "root.cert.pem", TspException::kErrSignatureVerification},
        {"signed-otherca.der", "other.cert.pem", std::nullopt},
        {"real.token.der", "other.cert.pem", TspException::kErrSignatureVerification},
        // No ESS signing-certificate attribute (cms -sign without -cades).
        {"signed-plain.der", "root.cert.pem", TspException::kErrSignatureVerification},
        {"real.token.der", nullptr, TspException::kErrSignatureVerification, true},
        {"real.token.der", "root.cert.pem", TspException::kErrSignatureVerification, true},
    };
    for (const SignatureRow& row : rows) {
        SCOPED_TRACE(std::string(row.token) + " / " + (row.anchor ? row.anchor : "no CA") +
                     (row.primitiveSet ? " / SET tagged primitive" : ""));
        TspTimeStamp ts;
        if (row.primitiveSet) {
            const std::vector<unsigned char> real = TokenBytes(row.token);
            const std::string edited = tarntest::PrimitiveAttributeSet(
                std::string(real.begin(), real.end()), tarntest::kMessageDigestOid);
            ts.Decode(tstest::ArrayOf(std::vector<unsigned char>(edited.begin(), edited.end())));
        } else {
            ts = Decoded(row.token);
        }
        if (row.anchor) {
            TspVector<TspCertificate> anchors = Anchors(row.anchor);
            EXPECT_EQ(row.expected, NumberOf([&] { ts.VerifySignature(&anchors); }));
        } else {
            EXPECT_EQ(row.expected, NumberOf([&] { ts.VerifySignature(nullptr); }));
            TspVector<TspCertificate> empty;
            EXPECT_EQ(row.expected, NumberOf([&] { ts.VerifySignature(&empty); }));
        }
    }
}

// The checks of one object, one after another, and of its copy each come
// out as on a fresh object: nothing of an earlier check carries over.
TEST(TspTimeStamp, VerifySignatureRepeatsOnOneObjectAndItsCopies)
{
    TspTimeStamp ts = Decoded("real.token.der");
    TspVector<TspCertificate> root = Anchors("root.cert.pem");
    TspVector<TspCertificate> other = Anchors("other.cert.pem");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(TspException::kErrSignatureVerification,
                  NumberOf([&] { ts.VerifySignature(&other); }));
        EXPECT_EQ(std::nullopt, NumberOf([&] { ts.VerifySignature(&root); }));
        EXPECT_EQ(std::nullopt, NumberOf([&] { ts.VerifySignature(nullptr); }));
        TspTimeStamp copy(ts);
        EXPECT_EQ(TspException::kErrSignatureVerification,
                  NumberOf([&] { copy.VerifySignature(&other); }));
        EXPECT_EQ(std::nullopt, NumberOf([&] { copy.VerifySignature(&root); }));
        TspTimeStamp assigned;
        assigned = copy;
        EXPECT_EQ(std::nullopt, NumberOf([&] { assigned.VerifySignature(&root); }));
    }
    // A token decoded anew is checked anew.
    ts.Decode(TokenArray("signed-otherca.der"));
    EXPECT_EQ(TspException::kErrSignatureVerification,
              NumberOf([&] { ts.VerifySignature(&root); }));
    EXPECT_EQ(std::nullopt, NumberOf([&] { ts.VerifySignature(&other); }));
}

TEST(TspTimeStamp, AFlippedSignatureByteFails)
{
    std::vector<unsigned char> bytes = TokenBytes("real.token.der");
    bytes.back() ^= 0x01;  // the last byte of the SignerInfo's signature
    TspTimeStamp ts;
    ts.Decode(tstest::ArrayOf(bytes));
    TspVector<TspCertificate> anchors = Anchors("root.cert.pem");
    EXPECT_EQ(TspException::kErrSignatureVerification,
              NumberOf([&] { ts.VerifySignature(&anchors); }));
    EXPECT_EQ(TspException::kErrSignatureVerification,
              NumberOf([&] { ts.VerifySignature(nullptr); }));
}

TEST(TspTimeStamp, ACaElementWithoutCertificateIsAnInternalError)
{
    TspTimeStamp ts = Decoded("real.token.der");
    TspVector<TspCertificate> anchors = Anchors("root.cert.pem");
    anchors.Add(TspCertificate());
    std::string detail;
    EXPECT_EQ(TspException::kErrInternal, NumberOf([&] { ts.VerifySignature(&anchors); }, &detail));
    EXPECT_EQ("pX509=NULL", detail);
}
