// The time-stamp request: its DER read back with OpenSSL's own decoder and
// the openssl tool, the C function that assembles it, and the PKCS#7
// parameter records.
#include <mirvan/TspException.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include "certificate_files.h"
#include "common/tools.h"
#include "mirvan/tarn_param_pkcs7.h"
#include "mirvan/tarn_ts_req.h"
#include "mirvan/timestamp_request.h"
#include "support/ossl_ptr.h"
#include "timestamp_files.h"

using certtest::NumberOf;
using MirvanLib::StlString;
using MirvanLib::TimeStampRequest;
using MirvanLib::TspArray;
using MirvanLib::TspException;
using MirvanLib::TspHash;

namespace {

using TsReqPtr = OsslPtr<TS_REQ, TS_REQ_free>;
using Pkcs7Ptr = OsslPtr<PKCS7, PKCS7_free>;

struct Algorithm
{
    TspHash::tspHashAlgorithm number;
    const char* oid;
    size_t size;
};
const Algorithm kAlgorithms[] = {
    {TspHash::tspHashSHA1, "1.3.14.3.2.26", 20},
    {TspHash::tspHashSHA224, "2.16.840.1.101.3.4.2.4", 28},
    {TspHash::tspHashSHA256, "2.16.840.1.101.3.4.2.1", 32},
    {TspHash::tspHashSHA384, "2.16.840.1.101.3.4.2.2", 48},
    {TspHash::tspHashSHA512, "2.16.840.1.101.3.4.2.3", 64},
};

std::string OidText(const ASN1_OBJECT* oid)
{
    char text[128];
    OBJ_obj2txt(text, sizeof text, oid, 1);
    return text;
}

TsReqPtr Parse(const TspArray<unsigned char>& der)
{
    const unsigned char* p = der.GetData();
    TsReqPtr request(d2i_TS_REQ(nullptr, &p, static_cast<long>(der.GetSize())));
    EXPECT_TRUE(request);
    EXPECT_EQ(der.GetData() + der.GetSize(), p) << "trailing bytes";
    return request;
}

// Tags of the elements of the outer SEQUENCE.
std::vector<int> TopLevelTags(const TspArray<unsigned char>& der)
{
    std::vector<int> tags;
    const unsigned char* p = der.GetData();
    long length = 0;
    int tag = 0, xclass = 0;
    ASN1_get_object(&p, &length, &tag, &xclass, static_cast<long>(der.GetSize()));
    const unsigned char* end = p + length;
    while (p < end) {
        const unsigned char* start = p;
        ASN1_get_object(&p, &length, &tag, &xclass, end - p);
        tags.push_back(tag);
        p += length;
        if (p <= start)
            break;
    }
    return tags;
}

TspArray<unsigned char> HashOf(size_t size)
{
    TspArray<unsigned char> hash(size);
    for (size_t i = 0; i < size; ++i)
        hash[i] = static_cast<unsigned char>(0xA0 + i);
    return hash;
}

}  // namespace

// {policy none, 1.2.3.4.5} x {nonce, none} x {SHA-1 .. SHA-512}: every
// field of our DER as OpenSSL's decoder reads it.
TEST(TimeStampRequest, EncodingTable)
{
    for (const char* policy : {"", "1.2.3.4.5"}) {
        for (bool nonce : {true, false}) {
            for (const Algorithm& a : kAlgorithms) {
                SCOPED_TRACE(std::string(a.oid) + " policy '" + policy + "' nonce " +
                             (nonce ? "yes" : "no"));
                TimeStampRequest request;
                const TspArray<unsigned char> hash = HashOf(a.size);
                request.SetMessageImprint(a.number, hash.GetData(), hash.GetSize());
                request.SetPolicy(StlString(policy));
                if (nonce)
                    request.GenerateNonce();
                const TspArray<unsigned char> der = request.Encode();
                TsReqPtr parsed = Parse(der);
                ASSERT_TRUE(parsed);

                EXPECT_EQ(1, TS_REQ_get_version(parsed.get()));
                TS_MSG_IMPRINT* imprint = TS_REQ_get_msg_imprint(parsed.get());
                const ASN1_OBJECT* oid = nullptr;
                int parameterType = -2;
                X509_ALGOR_get0(&oid, &parameterType, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
                EXPECT_EQ(a.oid, OidText(oid));
                EXPECT_EQ(V_ASN1_UNDEF, parameterType) << "parameters must be absent, not NULL";
                const ASN1_OCTET_STRING* message = TS_MSG_IMPRINT_get_msg(imprint);
                EXPECT_EQ(hash, TspArray<unsigned char>(ASN1_STRING_get0_data(message),
                                                        ASN1_STRING_length(message)));
                const ASN1_OBJECT* sentPolicy = TS_REQ_get_policy_id(parsed.get());
                EXPECT_EQ(policy, sentPolicy ? OidText(sentPolicy) : std::string());
                const ASN1_INTEGER* sentNonce = TS_REQ_get_nonce(parsed.get());
                ASSERT_EQ(nonce, sentNonce != nullptr);
                if (nonce) {
                    BignumPtr value(ASN1_INTEGER_to_BN(sentNonce, nullptr));
                    EXPECT_EQ(8, BN_num_bytes(value.get()));
                    EXPECT_EQ(0, BN_is_negative(value.get()));
                    std::vector<unsigned char> bytes(8);
                    BN_bn2bin(value.get(), bytes.data());
                    EXPECT_EQ(0, std::memcmp(bytes.data(), request.GetNonce().data, 8));
                }
                EXPECT_EQ(1, TS_REQ_get_cert_req(parsed.get()));
                EXPECT_EQ(nullptr, TS_REQ_get_exts(parsed.get()));
            }
        }
    }
}

// Without policy and nonce the request holds version, imprint and certReq
// only, and certReq is the BOOLEAN TRUE 01 01 FF.
TEST(TimeStampRequest, MinimalRequestLayout)
{
    TimeStampRequest request;
    const TspArray<unsigned char> hash = HashOf(32);
    request.SetMessageImprint(TspHash::tspHashSHA256, hash.GetData(), hash.GetSize());
    const TspArray<unsigned char> der = request.Encode();
    EXPECT_EQ((std::vector<int>{V_ASN1_INTEGER, V_ASN1_SEQUENCE, V_ASN1_BOOLEAN}),
              TopLevelTags(der));
    ASSERT_GE(der.GetSize(), 3u);
    EXPECT_EQ(0x01, der[der.GetSize() - 3]);
    EXPECT_EQ(0x01, der[der.GetSize() - 2]);
    EXPECT_EQ(0xFF, der[der.GetSize() - 1]);

    // certReq 0 is the DEFAULT FALSE and left out.
    request.SetCertReq(0);
    EXPECT_EQ((std::vector<int>{V_ASN1_INTEGER, V_ASN1_SEQUENCE}), TopLevelTags(request.Encode()));
}

// What `openssl ts -query -text` and `asn1parse` say about our request:
// the tool's own reading, not ours.
TEST(TimeStampRequest, TheToolReadsOurRequest)
{
    TimeStampRequest request;
    const std::vector<unsigned char> hash = tstest::DataHash();
    request.SetMessageImprint(TspHash::tspHashSHA256, hash.data(), hash.size());
    request.SetPolicy(StlString("1.2.3.4.5"));
    request.GenerateNonce();
    const TspArray<unsigned char> der = request.Encode();
    const std::string path = tarntest::WriteTempFile(
        "request.tsq", std::string(reinterpret_cast<const char*>(der.GetData()), der.GetSize()));
    const std::string text = tarntest::RunTool("openssl ts -query -in '" + path + "' -text");
    EXPECT_NE(std::string::npos, text.find("Hash Algorithm: sha256")) << text;
    EXPECT_NE(std::string::npos, text.find("Policy OID: 1.2.3.4.5")) << text;
    EXPECT_NE(std::string::npos, text.find("Certificate required: yes")) << text;
    EXPECT_NE(std::string::npos, text.find("Extensions:\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("Nonce: unspecified")) << text;
    const std::string parsed =
        tarntest::RunTool("openssl asn1parse -inform DER -in '" + path + "'");
    EXPECT_EQ(std::string::npos, parsed.find("NULL")) << parsed;
}

TEST(TimeStampRequest, EncodeRefusesMissingImprintOrAlgorithm)
{
    const TspArray<unsigned char> hash = HashOf(32);
    TimeStampRequest noImprint;
    EXPECT_EQ(TspException::kErrBadParameter, NumberOf([&] { noImprint.Encode(); }));
    TimeStampRequest noAlgorithm;
    noAlgorithm.SetMessageImprint(TspHash::tspHashNone, hash.GetData(), hash.GetSize());
    EXPECT_EQ(TspException::kErrBadParameter, NumberOf([&] { noAlgorithm.Encode(); }));
    // A policy that is not a numeric OID: the request cannot be built.
    TimeStampRequest named;
    named.SetMessageImprint(TspHash::tspHashSHA256, hash.GetData(), hash.GetSize());
    named.SetPolicy(StlString("tsa_policy1"));
    EXPECT_EQ(TspException::kErrAsn1Encoding, NumberOf([&] { named.Encode(); }));
}

TEST(TimeStampRequest, NonceHasEightSignificantBytes)
{
    TimeStampRequest a, b;
    a.GenerateNonce();
    b.GenerateNonce();
    EXPECT_EQ(8, a.GetNonce().length);
    EXPECT_NE(0, a.GetNonce().data[0]);
    EXPECT_NE(0, std::memcmp(a.GetNonce().data, b.GetNonce().data, 8));
    for (size_t i = 8; i < sizeof a.GetNonce().data; ++i)
        ASSERT_EQ(0, a.GetNonce().data[i]) << i;
}

struct NameRow
{
    const char* name;
    bool accepted;
};

// Digest names: OpenSSL's short and long names of a digest, and nothing
// else - signature algorithms are filed as digest aliases by OpenSSL.
TEST(TarnTsCreateRequestFromHash, DigestNames)
{
    const TspArray<unsigned char> hash = HashOf(32);
    const NameRow rows[] = {
        {"SHA256", true},         {"sha256", true},
        {"SHA512", true},         {"sha1", true},
        {"SHA-256", false},       {"sha256WithRSAEncryption", false},
        {"RSA-SHA256", false},    {"ecdsa-with-SHA256", false},
        {"rsaEncryption", false}, {"no such digest", false},
    };
    for (const NameRow& row : rows) {
        SCOPED_TRACE(row.name);
        TsReqPtr request(
            TARN_TS_CreateRequestFromHash(hash.GetData(), 32, row.name, nullptr, nullptr, 1));
        EXPECT_EQ(row.accepted, request != nullptr);
    }
    TsReqPtr shortName(
        TARN_TS_CreateRequestFromHash(hash.GetData(), 32, "SHA256", nullptr, nullptr, 1));
    TsReqPtr longName(
        TARN_TS_CreateRequestFromHash(hash.GetData(), 32, "sha256", nullptr, nullptr, 1));
    unsigned char* a = nullptr;
    unsigned char* b = nullptr;
    const int na = i2d_TS_REQ(shortName.get(), &a);
    const int nb = i2d_TS_REQ(longName.get(), &b);
    OpenSslMemPtr<unsigned char> ownA(a), ownB(b);
    ASSERT_GT(na, 0);
    ASSERT_EQ(na, nb);
    EXPECT_EQ(0, std::memcmp(a, b, static_cast<size_t>(na)));
}

TEST(TarnTsCreateRequestFromHash, RefusesMissingInputAndNamedPolicies)
{
    const TspArray<unsigned char> hash = HashOf(32);
    EXPECT_EQ(nullptr, TARN_TS_CreateRequestFromHash(nullptr, 32, "sha256", nullptr, nullptr, 1));
    EXPECT_EQ(nullptr,
              TARN_TS_CreateRequestFromHash(hash.GetData(), 0, "sha256", nullptr, nullptr, 1));
    EXPECT_EQ(nullptr,
              TARN_TS_CreateRequestFromHash(hash.GetData(), 32, nullptr, nullptr, nullptr, 1));
    // OBJ_txt2obj(text, 1) takes numeric OIDs only.
    EXPECT_EQ(nullptr, TARN_TS_CreateRequestFromHash(hash.GetData(), 32, "sha256", "tsa_policy1",
                                                     nullptr, 1));
    TsReqPtr numeric(
        TARN_TS_CreateRequestFromHash(hash.GetData(), 32, "sha256", "1.2.3.4.1", nullptr, 1));
    EXPECT_TRUE(numeric);
}

// PKCS#7 through parameter records: DER and PEM over memory, and kind 8
// (the record's own object), which a read-mode close leaves alive.
TEST(TarnParamPkcs7, OpenAndCloseOverMemoryAndObjects)
{
    const std::vector<unsigned char> der = tstest::TokenBytes("real.token.der");
    std::string pem = tarntest::ReadFile(tstest::TokenPath("real.token.pem"));
    TARN_Param derParam{const_cast<unsigned char*>(der.data()), der.size(),
                        TARN_PARAM_MEM | TARN_PARAM_DER};
    PKCS7* fromDer = TARN_Param_Pkcs7Open(&derParam, TARN_PARAM_READ);
    ASSERT_NE(nullptr, fromDer);
    EXPECT_TRUE(PKCS7_type_is_signed(fromDer));
    TARN_Param pemParam{pem.data(), pem.size(), TARN_PARAM_MEM | TARN_PARAM_PEM};
    PKCS7* fromPem = TARN_Param_Pkcs7Open(&pemParam, TARN_PARAM_READ);
    ASSERT_NE(nullptr, fromPem);
    EXPECT_EQ(0, TARN_Param_Pkcs7Close(&pemParam, TARN_PARAM_READ, fromPem));
    // The wrong encoding reads nothing.
    TARN_Param wrong{const_cast<unsigned char*>(der.data()), der.size(),
                     TARN_PARAM_MEM | TARN_PARAM_PEM};
    EXPECT_EQ(nullptr, TARN_Param_Pkcs7Open(&wrong, TARN_PARAM_READ));

    // Kind 8: the object itself, never freed by a read-mode close.
    TARN_Param own{fromDer, 0, TARN_PARAM_PKCS7};
    EXPECT_EQ(fromDer, TARN_Param_Pkcs7Open(&own, TARN_PARAM_READ));
    EXPECT_EQ(0, TARN_Param_Pkcs7Close(&own, TARN_PARAM_READ, fromDer));
    EXPECT_TRUE(PKCS7_type_is_signed(fromDer));  // still alive (ASan)

    // Written back to memory as DER: the same bytes as OpenSSL writes.
    TARN_Param out{nullptr, 0, TARN_PARAM_MEM | TARN_PARAM_DER};
    PKCS7* copy = PKCS7_dup(fromDer);
    ASSERT_EQ(0, TARN_Param_Pkcs7Close(&out, TARN_PARAM_WRITE, copy));
    unsigned char* expected = nullptr;
    const int n = i2d_PKCS7(fromDer, &expected);
    OpenSslMemPtr<unsigned char> owned(expected);
    ASSERT_EQ(static_cast<size_t>(n), out.length);
    EXPECT_EQ(0, std::memcmp(expected, out.data, out.length));
    EXPECT_EQ(0, TARN_Param_MemFree(&out));

    // A write-mode close hands the object to a kind-8 record.
    TARN_Param handBack{nullptr, 0, TARN_PARAM_PKCS7};
    EXPECT_EQ(0, TARN_Param_Pkcs7Close(&handBack, TARN_PARAM_WRITE, fromDer));
    EXPECT_EQ(fromDer, handBack.data);
    EXPECT_NE(0u, handBack.length);
    PKCS7_free(fromDer);

    EXPECT_EQ(nullptr, TARN_Param_Pkcs7Open(nullptr, TARN_PARAM_READ));
    EXPECT_EQ(-1, TARN_Param_Pkcs7Close(nullptr, TARN_PARAM_READ, nullptr));
    Pkcs7Ptr fresh(TARN_Param_Pkcs7Open(&derParam, TARN_PARAM_WRITE));
    EXPECT_TRUE(fresh);
    EXPECT_EQ(nullptr, TARN_Param_Pkcs7Open(&derParam, TARN_PARAM_EXTERNAL));
}
