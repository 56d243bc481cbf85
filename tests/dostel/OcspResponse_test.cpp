// OcspResponse and OcspSingleResponse on responses made by `openssl ocsp`
// (the test PKI's canned ones and ones made here under a faked clock):
// the parsed fields against the tool's own reading, verification against
// CA lists, the validity windows, hostile bytes, copies.
#include <dostel/OcspResponse.h>
#include <dostel/OcspSingleResponse.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>

#include "common/tools.h"
#include "dostel/ocsp_ptr.h"
#include "dostel_test_util.h"
#include "support/ossl_ptr.h"

namespace {

using namespace dosteltest;
using DostelLib::OcspResponse;
using DostelLib::OcspSingleResponse;
using tarntest::TestPki;

const TestPki& Pki()
{
    return TestPki::ForThisRun();
}

OcspResponse Decoded(const std::string& der)
{
    OcspResponse response;
    response.Decode(Bytes(der));
    return response;
}

std::string Canned(const std::string& name)
{
    return tarntest::ReadFile(Pki().Path("ocsp." + name + ".resp"));
}

std::string NoSpaces(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

std::string After(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size();
    return text.substr(start, text.find('\n', start) - start);
}

int64_t ToolTime(const std::string& text)  // "Jun 15 12:00:00 2022 GMT"
{
    std::tm tm{};
    char month[4] = {};
    if (std::sscanf(text.c_str(), "%3s %d %d:%d:%d %d", month, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &tm.tm_year) != 6)
        return -2;
    tm.tm_mon =
        static_cast<int>(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(month) / 3);
    tm.tm_year -= 1900;
    return static_cast<int64_t>(timegm(&tm));
}

X509Ptr ReadCertificate(const std::string& name)
{
    BioPtr in(BIO_new_file(Pki().Path(name + ".cert.pem").c_str(), "r"));
    return X509Ptr(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The DER of `object`; "" (and a failure of the test) when there is none.
template <class T>
std::string DerOf(const T* object, int (*encode)(const T*, unsigned char**))
{
    unsigned char* der = nullptr;
    const int length = object ? encode(object, &der) : -1;
    const OpenSslMemPtr<unsigned char> owned(der);
    if (length <= 0) {
        ADD_FAILURE() << "no encoding";
        return "";
    }
    return std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
}

// The time of a crafted response given a text of its own: producedAt, or
// one time of its last single response.
enum class Field
{
    None,
    ProducedAt,
    ThisUpdate,
    NextUpdate,
    RevocationTime,
};

// A response of the "ocsp" responder about leafA (good), leafH (good) and
// leafR (revoked), each with thisUpdate and nextUpdate, with `field` set
// to `text` by ASN1_STRING_set (producedAt after signing, since signing
// sets it). OpenSSL decodes any text in a GeneralizedTime.
std::string Crafted(Field field = Field::None, const char* text = "")
{
    const X509Ptr issuer = ReadCertificate("int");
    const X509Ptr signer = ReadCertificate("ocsp");
    BioPtr keyFile(BIO_new_file(Pki().Path("ocsp.key.pem").c_str(), "r"));
    const EvpPkeyPtr key(keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr)
                                 : nullptr);
    OsslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free> basic(OCSP_BASICRESP_new());
    const Asn1TimePtr thisUpdate(X509_gmtime_adj(nullptr, -60));
    const Asn1TimePtr nextUpdate(X509_gmtime_adj(nullptr, 3600));
    const Asn1TimePtr revoked(X509_gmtime_adj(nullptr, -86400));
    if (!issuer || !signer || !key || !basic || !thisUpdate || !nextUpdate || !revoked) {
        ADD_FAILURE() << "crafting set-up";
        return "";
    }
    OCSP_SINGLERESP* last = nullptr;
    for (const std::string leaf : {"leafA", "leafH", "leafR"}) {
        const X509Ptr subject = ReadCertificate(leaf);
        OsslPtr<OCSP_CERTID, OCSP_CERTID_free> id(
            subject ? OCSP_cert_to_id(EVP_sha1(), subject.get(), issuer.get()) : nullptr);
        const bool isRevoked = leaf == "leafR";
        last = id ? OCSP_basic_add1_status(
                        basic.get(), id.get(),
                        isRevoked ? V_OCSP_CERTSTATUS_REVOKED : V_OCSP_CERTSTATUS_GOOD,
                        isRevoked ? OCSP_REVOKED_STATUS_KEYCOMPROMISE : 0,
                        isRevoked ? revoked.get() : nullptr, thisUpdate.get(), nextUpdate.get())
                  : nullptr;
        if (!last) {
            ADD_FAILURE() << "OCSP_basic_add1_status " << leaf;
            return "";
        }
    }
    ASN1_GENERALIZEDTIME* times[3] = {};  // revocationTime, thisUpdate, nextUpdate
    OCSP_single_get0_status(last, nullptr, &times[0], &times[1], &times[2]);
    ASN1_STRING* target = field == Field::RevocationTime ? times[0]
                          : field == Field::ThisUpdate   ? times[1]
                          : field == Field::NextUpdate   ? times[2]
                                                         : nullptr;
    EXPECT_TRUE(!target || ASN1_STRING_set(target, text, -1) == 1);
    EXPECT_EQ(1, OCSP_basic_sign(basic.get(), signer.get(), key.get(), EVP_sha256(), nullptr, 0));
    if (field == Field::ProducedAt) {
        auto* producedAt =
            const_cast<ASN1_GENERALIZEDTIME*>(OCSP_resp_get0_produced_at(basic.get()));
        EXPECT_EQ(1, ASN1_STRING_set(producedAt, text, -1));
    }
    const DostelLib::OcspResponsePtr response(
        OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
    return DerOf(response.get(), i2d_OCSP_RESPONSE);
}

// A DER TLV of `tag` around `content`.
std::string Tlv(unsigned char tag, const std::string& content)
{
    std::string length;
    for (size_t n = content.size(); n; n >>= 8)
        length.insert(0, 1, static_cast<char>(n & 0xFF));
    if (content.size() < 0x80)
        length = std::string(1, static_cast<char>(content.size()));
    else
        length.insert(0, 1, static_cast<char>(0x80 | length.size()));
    return std::string(1, static_cast<char>(tag)) + length + content;
}

// The size of the header of the TLV at `der`, and of its contents
// (definite lengths: the test's own encodings).
std::pair<size_t, size_t> TlvSizes(const std::string& der)
{
    size_t header = 2;
    size_t length = static_cast<unsigned char>(der.at(1));
    if (length & 0x80) {
        const size_t octets = length & 0x7F;
        length = 0;
        for (size_t i = 0; i < octets; ++i)
            length = (length << 8) | static_cast<unsigned char>(der.at(header++));
    }
    return {header, length};
}

std::string Contents(const std::string& der)
{
    const auto [header, length] = TlvSizes(der);
    return der.substr(header, length);
}

// `response` with version v2 (1) written into its ResponseData, which
// OpenSSL leaves out for v1 (DEFAULT); with `indefinite`, the outer
// OCSPResponse SEQUENCE takes BER's indefinite-length form.
std::string WithVersion2(const std::string& response, bool indefinite)
{
    const DostelLib::OcspBasicRespPtr basic = DostelLib::DecodeBasicResponse(
        reinterpret_cast<const unsigned char*>(response.data()), response.size());
    const std::string basicDer = DerOf(basic.get(), i2d_OCSP_BASICRESP);
    if (basicDer.empty())
        return "";
    //   BasicOCSPResponse ::= SEQUENCE { tbsResponseData ResponseData, ... }
    const std::string content = Contents(basicDer);
    const auto [header, tbsLength] = TlvSizes(content);
    const std::string tbs = content.substr(0, header + tbsLength);
    const std::string edited =
        Tlv(0x30, Tlv(0x30, Tlv(0xA0, std::string("\x02\x01\x01", 3)) + Contents(tbs)) +
                      content.substr(tbs.size()));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(edited.data());
    const DostelLib::OcspBasicRespPtr v2(
        d2i_OCSP_BASICRESP(nullptr, &p, static_cast<long>(edited.size())));
    const DostelLib::OcspResponsePtr wrapped(
        v2 ? OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, v2.get()) : nullptr);
    const std::string result = DerOf(wrapped.get(), i2d_OCSP_RESPONSE);
    if (result.empty() || !indefinite)
        return result;
    return "\x30\x80" + Contents(result) + std::string(2, '\0');
}

size_t Count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Every canned response of the test PKI, read by us and by the tool.
TEST(OcspResponse, FieldsMatchTheTool)
{
    for (const char* name :
         {"leafA-good", "leafA-good-nononce", "leafR-revoked", "leafH-hold", "leafA-nmin",
          "leafA-ndays", "leafA-keyid", "leafA-nocerts", "leafA-casigned"}) {
        SCOPED_TRACE(name);
        const std::string der = Canned(name);
        const std::string text = tarntest::RunTool(
            "openssl ocsp -respin '" + Pki().Path(std::string("ocsp.") + name + ".resp") +
            "' -resp_text -noverify 2>/dev/null");
        const OcspResponse r = Decoded(der);
        EXPECT_EQ(OcspResponse::ocspRespStatusSuccessful, r.GetStatus());
        EXPECT_STREQ("successful", r.GetStatusString().c_str());
        EXPECT_EQ(ToolTime(After(text, "Produced At: ")), r.GetProducedAt());
        EXPECT_EQ(Pki().Time("ocsp.at"), r.GetProducedAt());
        EXPECT_EQ(0u, r.GetVersion());
        EXPECT_EQ(NID_sha256WithRSAEncryption, r.GetSignatureAlgorithmNID());
        EXPECT_STREQ("sha256WithRSAEncryption", r.GetSignatureAlgorithmName().c_str());
        const std::string responderId = After(text, "Responder Id: ");
        const auto& id = r.GetResponderId();
        if (std::string(name) == "leafA-keyid") {
            EXPECT_EQ(u"", std::u16string(id.m_wszName.c_str()));
            ASSERT_EQ(22u, id.m_aKey.GetSize());
            EXPECT_EQ("0414", Hex(id.m_aKey.GetData(), 2));
            std::string toolKey = responderId;
            std::transform(toolKey.begin(), toolKey.end(), toolKey.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
            EXPECT_EQ(toolKey, Hex(id.m_aKey.GetData() + 2, 20));
        } else {
            EXPECT_EQ(NoSpaces(responderId), NoSpaces(tarntest::ToUtf8(id.m_wszName.c_str())));
            EXPECT_EQ(0u, id.m_aKey.GetSize());
        }
        // The responder's certificate is found among the carried ones, by
        // key hash or by name.
        const bool carried = std::string(name) != "leafA-nocerts";
        ASSERT_EQ(carried, r.GetResponderCertificate() != nullptr);
        if (carried) {
            EXPECT_TRUE(const_cast<OcspCertificate&>(*r.GetResponderCertificate()) ==
                        Cert(Pki(), std::string(name) == "leafA-casigned" ? "int" : "ocsp"));
        }
        ASSERT_EQ(Count(text, "Certificate ID:"), r.GetSingleResponses().GetSize());
        const OcspSingleResponse& single = r.GetSingleResponses().GetAt(0);
        EXPECT_EQ(ToolTime(After(text, "This Update: ")), single.GetThisUpdate());
        const std::string next = After(text, "Next Update: ");
        EXPECT_EQ(next.empty() ? 0 : ToolTime(next), single.GetNextUpdate());
        std::string serial = After(text, "Serial Number: ");
        EXPECT_EQ(serial, single.GetCertificateSerialNumberHex().c_str());
        std::string keyHash = After(text, "Issuer Key Hash: ");
        std::transform(keyHash.begin(), keyHash.end(), keyHash.begin(),
                       [](char c) { return static_cast<char>(std::tolower(c)); });
        EXPECT_EQ(keyHash, single.GetIssuerKeyHashHex().c_str());
        const std::string status = After(text, "Cert Status: ");
        const auto expected = status == "good"      ? OcspSingleResponse::ocspCertStatusGood
                              : status == "revoked" ? OcspSingleResponse::ocspCertStatusRevoked
                                                    : OcspSingleResponse::ocspCertStatusUnknown;
        EXPECT_EQ(expected, single.GetCertificateStatus());
        if (expected == OcspSingleResponse::ocspCertStatusRevoked) {
            EXPECT_EQ(ToolTime(After(text, "Revocation Time: ")), single.GetRevocationTime());
        } else {
            EXPECT_EQ(0, single.GetRevocationTime());
            EXPECT_EQ(OcspSingleResponse::ocspReasonNone, single.GetRevocationReason());
        }
    }
}

TEST(OcspResponse, HashAndEquality)
{
    const std::string der = Canned("leafA-good");
    const std::string path = Pki().Path("ocsp.leafA-good.resp");
    const std::string sha1 = tarntest::RunTool("sha1sum '" + path + "'").substr(0, 40);
    OcspResponse a = Decoded(der);
    EXPECT_STREQ(sha1.c_str(), a.GetSHA1HashHex().c_str());
    EXPECT_EQ(20u, a.GetSHA1Hash().GetSize());
    EXPECT_STREQ("da39a3ee5e6b4b0d3255bfef95601890afd80709",
                 OcspResponse().GetSHA1HashHex().c_str());

    OcspResponse b = Decoded(der);
    OcspResponse other = Decoded(Canned("leafR-revoked"));
    OcspResponse empty1, empty2;
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != other);
    EXPECT_TRUE(empty1 == empty2);
    EXPECT_EQ(1, a.Equals(a));
    EXPECT_EQ(der, Text(a.Encode()));
    // The BasicOCSPResponse is the OCTET STRING inside responseBytes.
    const std::string basic = Text(a.GetBasicResponse());
    EXPECT_NE(std::string::npos, der.find(basic));
    EXPECT_EQ(0u, OcspResponse().GetBasicResponse().GetSize());
}

// Copies own everything but share nothing (sanitizer build: no double
// release of the responder certificate or a single response).
TEST(OcspResponse, CopiesAndAssignment)
{
    auto source = std::make_unique<OcspResponse>(Decoded(Canned("leafA-casigned")));
    OcspResponse copy(*source);
    OcspResponse assigned = Decoded(Canned("leafA-nocerts"));
    assigned = *source;
    OcspResponse& alias = assigned;
    assigned = alias;
    ASSERT_NE(nullptr, assigned.GetResponderCertificate());
    EXPECT_NE(source->GetResponderCertificate(), assigned.GetResponderCertificate());
    source.reset();
    EXPECT_TRUE(copy == assigned);
    EXPECT_EQ(1u, assigned.GetSingleResponses().GetSize());
    EXPECT_EQ(std::nullopt, CodeOf([&] { assigned.Verify(nullptr); }));
    assigned = OcspResponse();
    EXPECT_EQ(nullptr, assigned.GetResponderCertificate());
    EXPECT_EQ(0u, assigned.GetSingleResponses().GetSize());
    EXPECT_EQ(0, assigned.GetProducedAt());
}

TEST(OcspResponse, HostileAndUnsuccessfulBytes)
{
    const std::string good = Canned("leafA-good");
    struct Row
    {
        const char* name;
        std::string der;
        std::optional<int> decode;
        OcspResponse::ocspResponseStatus status;
    };
    const Row rows[] = {
        {"garbage", "not an OCSP response", OcspException::kErrInvalidResponse,
         OcspResponse::ocspRespStatusSuccessful},
        {"truncated", good.substr(0, good.size() - 1), OcspException::kErrInvalidResponse,
         OcspResponse::ocspRespStatusSuccessful},
        {"a byte after it", good + "x", OcspException::kErrInvalidResponse,
         OcspResponse::ocspRespStatusSuccessful},
        // A successful status without responseBytes.
        {"successful without body", std::string("\x30\x03\x0A\x01\x00", 5),
         OcspException::kErrInvalidResponse, OcspResponse::ocspRespStatusSuccessful},
        {"tryLater", std::string("\x30\x03\x0A\x01\x03", 5), std::nullopt,
         OcspResponse::ocspRespStatusTryLater},
        {"unauthorized", std::string("\x30\x03\x0A\x01\x06", 5), std::nullopt,
         OcspResponse::ocspRespStatusUnauthorized},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OcspResponse r = Decoded(good);  // what a failed Decode must not leave behind
        EXPECT_EQ(row.decode, CodeOf([&] { r.Decode(Bytes(row.der)); }));
        EXPECT_EQ(row.der, Text(r.Encode()));
        EXPECT_EQ(row.status, r.GetStatus());
        EXPECT_EQ(0u, r.GetSingleResponses().GetSize());
        EXPECT_EQ(nullptr, r.GetResponderCertificate());
        EXPECT_EQ(0, r.GetProducedAt());
        // A failed decode keeps the bytes but parsed nothing: no single
        // responses to verify. An unsuccessful status is never verified.
        EXPECT_EQ(row.decode ? OcspException::kErrNoResponse
                             : OcspException::kErrInvalidResponseStatus,
                  CodeOf([&] { r.Verify(nullptr); }));
        if (!row.decode) {
            EXPECT_EQ(OcspException::kErrAsn1Decoding, CodeOf([&] { r.GetBasicResponse(); }));
        }
    }
    OcspResponse r;
    const unsigned char byte = 0x30;
    EXPECT_EQ(OcspException::kErrNoResponse, CodeOf([&] { r.Decode(nullptr, 5); }));
    EXPECT_EQ(OcspException::kErrResponseSizeMismatch, CodeOf([&] { r.Decode(&byte, 0); }));
}

// A time that does not read as "YYYYMMDDHHMMSS[.f]Z" from 1970 on makes the
// response unusable (137): read as -1 it would pass the window checks as
// 1969. A failure in the last single response leaves none of the others.
TEST(OcspResponse, UnreadableTimes)
{
    struct Row
    {
        const char* name;
        Field field;
        const char* text;
        std::optional<int> expected;
        const char* detail;
    };
    const Row rows[] = {
        {"every time as made", Field::None, "", std::nullopt, ""},
        {"thisUpdate set by hand", Field::ThisUpdate, "20200101000000Z", std::nullopt, ""},
        {"producedAt with an offset", Field::ProducedAt, "20200101000000+0100",
         OcspException::kErrParseResponse, "pRespData->producetAt"},
        {"producedAt in words", Field::ProducedAt, "yesterday", OcspException::kErrParseResponse,
         "pRespData->producetAt"},
        {"thisUpdate with an offset", Field::ThisUpdate, "20200101000000+0100",
         OcspException::kErrParseResponse, "thisUpdate"},
        {"nextUpdate with dashes", Field::NextUpdate, "2020-01-01",
         OcspException::kErrParseResponse, "nextUpdate"},
        {"revocationTime before 1970", Field::RevocationTime, "19691231235959Z",
         OcspException::kErrParseResponse, "revocationTime"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OcspResponse r = Decoded(Canned("leafA-good"));
        std::string detail;
        EXPECT_EQ(row.expected,
                  CodeOf([&] { r.Decode(Bytes(Crafted(row.field, row.text))); }, &detail));
        if (row.expected) {
            EXPECT_EQ(row.detail, detail);
            EXPECT_EQ(0u, r.GetSingleResponses().GetSize());
            EXPECT_EQ(0, r.GetProducedAt());
            EXPECT_EQ(nullptr, r.GetResponderCertificate());
            continue;
        }
        const auto& singles = r.GetSingleResponses();
        ASSERT_EQ(3u, singles.GetSize());
        EXPECT_EQ(OcspSingleResponse::ocspCertStatusGood, singles.GetAt(0).GetCertificateStatus());
        EXPECT_EQ(OcspSingleResponse::ocspCertStatusGood, singles.GetAt(1).GetCertificateStatus());
        EXPECT_EQ(OcspSingleResponse::ocspCertStatusRevoked,
                  singles.GetAt(2).GetCertificateStatus());
        EXPECT_EQ(OcspSingleResponse::ocspReasonKeyCompromise,
                  singles.GetAt(2).GetRevocationReason());
        EXPECT_STREQ(Pki().Cert("leafR").serialHex.c_str(),
                     singles.GetAt(2).GetCertificateSerialNumberHex().c_str());
        if (row.field == Field::ThisUpdate) {
            EXPECT_EQ(1577836800, singles.GetAt(2).GetThisUpdate());
        }
    }
}

// The ResponseData version, read from the bytes held or, where those take a
// BER form, from OpenSSL's encoding of the ResponseData.
TEST(OcspResponse, Version)
{
    const std::string v1 = Crafted();
    const struct
    {
        const char* name;
        std::string der;
        unsigned long version;
    } rows[] = {
        {"v1, left out", v1, 0},
        {"v2", WithVersion2(v1, false), 1},
        {"v2 in an indefinite-length OCSPResponse", WithVersion2(v1, true), 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OcspResponse r;
        ASSERT_EQ(std::nullopt, CodeOf([&] { r.Decode(Bytes(row.der)); }));
        EXPECT_EQ(row.version, r.GetVersion());
        EXPECT_EQ(3u, r.GetSingleResponses().GetSize());
    }
}

// One logger per response: its single responses open no channel of their
// own, neither when decoded nor when copied; a line one of them writes goes
// through a channel opened for it and closed after it.
TEST(OcspResponse, OneLoggerPerResponse)
{
    const std::string der = Crafted();
    const std::string future = Crafted(Field::ThisUpdate, "20991231000000Z");
    LogCapture log;
    OcspResponse r;
    r.Decode(Bytes(der));
    ASSERT_EQ(3u, r.GetSingleResponses().GetSize());
    EXPECT_EQ(std::vector<std::u16string>{u"Dostel.OcspResponse"}, log.Opened());
    {
        const OcspResponse copy(r);
        const OcspSingleResponse single(r.GetSingleResponses().GetAt(2));
        const OcspVector<OcspSingleResponse> singles(r.GetSingleResponses());
        r.Decode(Bytes(future));
    }
    EXPECT_EQ((std::vector<std::u16string>{u"Dostel.OcspResponse", u"Dostel.OcspResponse"}),
              log.Opened());

    log.Clear();
    EXPECT_EQ(OcspException::kErrResponseNotTimeValid,
              CodeOf([&] { r.GetSingleResponses().GetAt(2).CheckValidity(300); }));
    EXPECT_EQ(std::vector<std::u16string>{u"Dostel.OcspSingleResponse"}, log.Opened());
    EXPECT_EQ(1u, log.Lines("close").size());
    EXPECT_NE(std::string::npos, log.All().find("CheckValidity: Error OCSP_check_validity"))
        << log.All();
}

// Verify checks what the object holds now: a later Decode, an assignment
// or a Reset replaces what an earlier Decode made, a copy verifies on its
// own, and verifying twice gives the same answer.
TEST(OcspResponse, VerifyFollowsTheBytesHeld)
{
    const std::string request = MakeRequest(Pki(), "leafA", "int", {"-no_nonce"});
    Responder badsig;
    badsig.args = {"-badsig"};
    const std::string good = MakeResponse(Pki(), request);
    const std::string bad = MakeResponse(Pki(), request, badsig);
    const OcspVector<OcspCertificate> cas = Certs(Pki(), {"root", "int"});
    using Made = std::unique_ptr<OcspResponse>;
    auto verified = [&](const std::string& der) {
        Made r = std::make_unique<OcspResponse>();
        r->Decode(Bytes(der));
        CodeOf([&] { r->Verify(&cas); });
        return r;
    };
    struct Row
    {
        const char* name;
        std::function<Made()> make;
        std::optional<int> expected;
    };
    const Row rows[] = {
        {"decoded", [&] { return verified(good); }, std::nullopt},
        {"decoded, bad signature", [&] { return verified(bad); },
         OcspException::kErrInvalidSignature},
        {"decoded again, bad signature",
         [&] {
             Made r = verified(good);
             r->Decode(Bytes(bad));
             return r;
         },
         OcspException::kErrInvalidSignature},
        {"assigned one with a bad signature",
         [&] {
             Made r = verified(good);
             *r = *verified(bad);
             return r;
         },
         OcspException::kErrInvalidSignature},
        {"assigned a good one",
         [&] {
             Made r = verified(bad);
             *r = *verified(good);
             return r;
         },
         std::nullopt},
        {"a copy", [&] { return std::make_unique<OcspResponse>(*verified(good)); }, std::nullopt},
        {"a copy, bad signature", [&] { return std::make_unique<OcspResponse>(*verified(bad)); },
         OcspException::kErrInvalidSignature},
        {"reset",
         [&] {
             Made r = verified(good);
             r->Reset();
             return r;
         },
         OcspException::kErrNoResponse},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Made r = row.make();
        EXPECT_EQ(row.expected, CodeOf([&] { r->Verify(&cas); }));
        EXPECT_EQ(row.expected, CodeOf([&] { r->Verify(&cas); }));
    }
}

// Verify against CA lists, on responses made with the real clock.
TEST(OcspResponse, VerifyAgainstCaLists)
{
    const std::string request = MakeRequest(Pki(), "leafA", "int", {"-no_nonce"});
    Responder badsig;
    badsig.args = {"-badsig"};
    Responder nocerts;
    nocerts.args = {"-resp_no_certs"};
    const std::string good = MakeResponse(Pki(), request);
    struct Row
    {
        const char* name;
        std::string der;
        std::vector<std::string> cas;  // empty: no list at all
        int logging;
        std::optional<int> expected;
    };
    const Row rows[] = {
        {"chain given", good, {"root", "int"}, 1, std::nullopt},
        {"no CA list: signature only", good, {}, 1, std::nullopt},
        {"bad signature",
         MakeResponse(Pki(), request, badsig),
         {"root", "int"},
         1,
         OcspException::kErrInvalidSignature},
        {"bad signature, Error logging off",
         MakeResponse(Pki(), request, badsig),
         {"root", "int"},
         0,
         OcspException::kErrInvalidSignature},
        {"bad signature, no CA list",
         MakeResponse(Pki(), request, badsig),
         {},
         1,
         OcspException::kErrInvalidSignature},
        {"delegated signer not carried",
         MakeResponse(Pki(), request, nocerts),
         {"root", "int"},
         1,
         OcspException::kErrResponseVerification},
        {"another root", good, {"other"}, 1, OcspException::kErrResponseVerification},
        {"an empty CA certificate", good, {"root", ""}, 1, OcspException::kErrInternal},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LogCapture log(row.logging);
        OcspResponse r = Decoded(row.der);
        const OcspVector<OcspCertificate> cas = Certs(Pki(), row.cas);
        EXPECT_EQ(row.expected, CodeOf([&] { r.Verify(row.cas.empty() ? nullptr : &cas); }));
        if (row.cas.empty() && row.logging) {
            EXPECT_TRUE(log.HasLine("warning", "Verify: no CA certificates, signer not checked"))
                << log.All();
        }
        if (row.expected == OcspException::kErrInvalidSignature && row.logging) {
            EXPECT_NE(std::string::npos, log.All().find("Verify: Error OCSP_basic_verify"));
        }
    }
}

// The Debug line of each CA added: a serial number over 63 bits reads -1
// and leaves nothing on the error queue for a later call to trip over.
TEST(OcspResponse, CaDebugLinesWithLongSerials)
{
    LogCapture log;
    OcspResponse r = Decoded(Canned("leafA-good"));
    OcspVector<OcspCertificate> cas = Certs(Pki(), {"root", "int"});
    cas.Add(OcspCertificate(
        tarntest::ReadFile(std::string(TARN_EDGE_DIR) + "/long-serial.cert.pem").c_str()));
    ASSERT_EQ(std::nullopt, CodeOf([&] { r.Verify(&cas); })) << log.All();
    EXPECT_TRUE(
        log.HasLine("debug", "certificate CA: SN=4096 '/C=XX/O=Tarn Test/CN=Tarn Test Root CA'"))
        << log.All();
    EXPECT_TRUE(log.HasLine("debug", "certificate CA: SN=-1 '/CN=Long serial'")) << log.All();
    EXPECT_EQ(0ul, ERR_peek_error());
}

// CheckValidity(300) through Verify, on responses made under a faked clock.
TEST(OcspSingleResponse, ValidityWindow)
{
    const std::string request = MakeRequest(Pki(), "leafA", "int", {"-no_nonce"});
    struct Row
    {
        const char* name;
        std::vector<std::string> args;
        std::string fakeTime;
        std::optional<int> expected;
    };
    const Row rows[] = {
        {"thisUpdate now", {}, "", std::nullopt},
        {"thisUpdate 200 s ahead", {}, "+200s", std::nullopt},
        {"thisUpdate 400 s ahead", {}, "+400s", OcspException::kErrResponseNotTimeValid},
        {"nextUpdate 200 s ago", {"-nmin", "1"}, "-260s", std::nullopt},
        {"nextUpdate 400 s ago", {"-nmin", "1"}, "-460s", OcspException::kErrResponseNotTimeValid},
        {"years old without nextUpdate", {}, "@2022-06-15 12:00:00", std::nullopt},
        {"thisUpdate at 0", {}, "@1970-01-01 00:00:00", OcspException::kErrResponseNotTimeValid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Responder responder;
        responder.args = row.args;
        responder.fakeTime = row.fakeTime;
        LogCapture log;
        OcspResponse r = Decoded(MakeResponse(Pki(), request, responder));
        const OcspVector<OcspCertificate> cas = Certs(Pki(), {"root", "int"});
        std::string detail;
        // The chain check inside OCSP_basic_verify runs on the real clock:
        // the windows are what is tested here.
        EXPECT_EQ(row.expected, CodeOf([&] { r.Verify(&cas); }, &detail));
        if (row.fakeTime == "@1970-01-01 00:00:00") {
            EXPECT_EQ(0, r.GetSingleResponses().GetAt(0).GetThisUpdate());
            EXPECT_EQ("m_dtThisUpdate=0", detail);
            EXPECT_TRUE(log.HasLine("error", "CheckValidity: m_dtThisUpdate=0")) << log.All();
        }
    }
}

TEST(OcspSingleResponse, CopiesAndComparison)
{
    const OcspResponse good = Decoded(Canned("leafA-good"));
    const OcspResponse revoked = Decoded(Canned("leafR-revoked"));
    OcspSingleResponse a(good.GetSingleResponses().GetAt(0));
    OcspSingleResponse b(revoked.GetSingleResponses().GetAt(0));
    EXPECT_TRUE(a == const_cast<OcspSingleResponse&>(good.GetSingleResponses().GetAt(0)));
    EXPECT_TRUE(a != b);
    b = a;
    OcspSingleResponse& alias = b;
    b = alias;
    EXPECT_TRUE(a == b);
    EXPECT_STREQ(a.GetCertificateSerialNumberDec().c_str(),
                 b.GetCertificateSerialNumberDec().c_str());
    EXPECT_EQ(std::to_string(std::stoul(Pki().Cert("leafA").serialHex, nullptr, 16)),
              a.GetCertificateSerialNumberDec().c_str());
    EXPECT_EQ(OcspSingleResponse::ocspReasonKeyCompromise,
              revoked.GetSingleResponses().GetAt(0).GetRevocationReason());
    EXPECT_EQ(Pki().Time("R"), revoked.GetSingleResponses().GetAt(0).GetRevocationTime());
    EXPECT_EQ(OcspException::kErrBadParameter, CodeOf([] { OcspSingleResponse s(nullptr); }));
}

// A serial number of zero reads "0" in both forms.
TEST(OcspSingleResponse, SerialZero)
{
    const std::string cnf =
        tarntest::WriteTempFile("zero.cnf", "[req]\ndistinguished_name=d\n[d]\n");
    const std::string cert = cnf + ".pem";
    tarntest::RunTool("openssl req -new -key '" + Pki().Path("leafA.key.pem") +
                      "' -subj /CN=Zero -config '" + cnf + "' | openssl x509 -req -CA '" +
                      Pki().Path("int.cert.pem") + "' -CAkey '" + Pki().Path("int.key.pem") +
                      "' -set_serial 0 -days 30 -out '" + cert + "' 2>/dev/null");
    const std::string request =
        tarntest::RunTool("openssl ocsp -issuer '" + Pki().Path("int.cert.pem") + "' -cert '" +
                          cert + "' -no_nonce -reqout /dev/stdout 2>/dev/null");
    const OcspResponse r = Decoded(MakeResponse(Pki(), request));
    const OcspSingleResponse& single = r.GetSingleResponses().GetAt(0);
    EXPECT_STREQ("0", single.GetCertificateSerialNumberDec().c_str());
    EXPECT_STREQ("0", single.GetCertificateSerialNumberHex().c_str());
    EXPECT_EQ(OcspSingleResponse::ocspCertStatusUnknown, single.GetCertificateStatus());
}

}  // namespace

namespace {

// Every truncation and every byte of a response changed two ways: Decode,
// Verify and the hash may refuse with OcspException, never anything else
// (run under the sanitizer build as well).
TEST(OcspResponse, SurvivesTruncationAndCorruption)
{
    const OcspVector<OcspCertificate> cas = Certs(Pki(), {"root", "int"});
    size_t refused = 0;
    size_t runs = 0;
    auto run = [&](const std::string& der) {
        ++runs;
        OcspResponse r;
        try {
            r.Decode(Bytes(der));
            r.GetSHA1HashHex();
            if (r.GetStatus() == OcspResponse::ocspRespStatusSuccessful) {
                r.GetBasicResponse();
                r.Verify(&cas);
            }
        } catch (const OcspException&) {
            ++refused;
        }
    };
    for (const char* name : {"leafA-good", "leafA-keyid"}) {
        SCOPED_TRACE(name);
        const std::string der = Canned(name);
        for (size_t n = 0; n < der.size(); ++n)
            run(der.substr(0, n));
        for (size_t i = 0; i < der.size(); ++i) {
            for (unsigned char change : {0x00, 0xFF}) {
                std::string bad = der;
                bad[i] = static_cast<char>(change == 0xFF ? ~bad[i] : change);
                if (bad != der)
                    run(bad);
            }
        }
    }
    EXPECT_GT(refused, runs / 2);
}

}  // namespace
