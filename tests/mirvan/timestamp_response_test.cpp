// TimeStampResp bodies, real and crafted: status, failure information,
// the one-line status text, and the token taken out byte for byte.
#include <mirvan/TspException.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "certificate_files.h"
#include "mirvan/tarn_ts_resp.h"
#include "mirvan/timestamp_response.h"
#include "pki/TestPki.h"
#include "support/ossl_ptr.h"
#include "timestamp_files.h"

using certtest::NumberOf;
using MirvanLib::TimeStampResponse;
using MirvanLib::TspArray;
using MirvanLib::TspException;

namespace {

TspArray<unsigned char> PkiBody(const std::string& role)
{
    return tstest::ArrayOf(tarntest::TestPki::ForThisRun().Bytes(role));
}

TspArray<unsigned char> Append(TspArray<unsigned char> body, unsigned char byte)
{
    body.Append(&byte, 1);
    return body;
}

// A rejection whose PKIStatusInfo carries `text` as its one statusString:
// SEQUENCE { SEQUENCE { INTEGER 2, SEQUENCE { UTF8String text } } }.
TspArray<unsigned char> RejectionSaying(const std::string& text)
{
    auto wrap = [](unsigned char tag, const std::string& content) {
        EXPECT_LT(content.size(), 128u);  // short form lengths only
        return std::string(1, static_cast<char>(tag)) +
               std::string(1, static_cast<char>(content.size())) + content;
    };
    const std::string der =
        wrap(0x30, wrap(0x30, std::string("\x02\x01\x02", 3) + wrap(0x30, wrap(0x0C, text))));
    return TspArray<unsigned char>(reinterpret_cast<const unsigned char*>(der.data()), der.size());
}

}  // namespace

struct FailingBody
{
    const char* name;
    TspArray<unsigned char> body;
    int expected;
};

TEST(TimeStampResponse, BodiesThatFail)
{
    const unsigned char garbage[] = "not asn1";
    const FailingBody rows[] = {
        {"empty", TspArray<unsigned char>(), TspException::kErrResponseSizeMismatch},
        {"not ASN.1", TspArray<unsigned char>(garbage, sizeof garbage - 1),
         TspException::kErrNoToken},
        {"status 6", PkiBody("tsa.status6.tsr"), TspException::kErrUnexpectedResponse},
        {"status -1", PkiBody("tsa.status-neg.tsr"), TspException::kErrUnexpectedResponse},
        {"rejection with only bit 1", PkiBody("tsa.rejection-bit1.tsr"),
         TspException::kErrUnexpectedResponse},
        {"granted with an id-data ContentInfo", tstest::TokenArray("resp-granted-data.tsr"),
         TspException::kErrAsn1Decoding},
        {"granted with a malformed ContentInfo", tstest::TokenArray("resp-granted-badcms.tsr"),
         TspException::kErrNoToken},
        {"a real grant and one byte more", Append(tstest::TokenArray("real.tsr"), 0x00),
         TspException::kErrNoToken},
        {"a bare token", tstest::TokenArray("real.token.der"), TspException::kErrNoToken},
    };
    for (const FailingBody& row : rows) {
        SCOPED_TRACE(row.name);
        TimeStampResponse response;
        EXPECT_EQ(row.expected, NumberOf([&] { response.Decode(row.body); }));
    }
}

struct StatusRow
{
    const char* name;
    TspArray<unsigned char> body;
    int status;
    int failure;
    const char* statusText;   // exact, or null
    const char* information;  // contained, or null
    bool token;
};

TEST(TimeStampResponse, StatusTable)
{
    const StatusRow rows[] = {
        {"real grant", tstest::TokenArray("real.tsr"), 0, 0, "0:PKIS_granted, 0: PKIFI_badAlg, ",
         nullptr, true},
        {"granted with mods", tstest::TokenArray("status1.tsr"), 1, 0,
         "1:PKIS_grantedWithMods, 0: PKIFI_badAlg, ", nullptr, true},
        {"granted without token", PkiBody("tsa.granted-notoken.tsr"), 0, 0,
         "0:PKIS_granted, 0: PKIFI_badAlg, ", nullptr, false},
        {"rejection without failInfo", PkiBody("tsa.rejection-noinfo.tsr"), 2, 0, nullptr,
         "Status: Rejected. Status description: unspecified Failure info: unspecified", false},
        {"bits 2 and 5 with two texts", tstest::TokenArray("resp-rejection-text.tsr"), 2, 2,
         nullptr, "first reason second reason", false},
        {"real policy rejection", PkiBody("tsa.badpolicy.tsr"), 2, 15, nullptr,
         "Requested policy is not supported.", false},
        {"real algorithm rejection", PkiBody("tsa.badalg.tsr"), 2, 0, nullptr, nullptr, false},
        // The TSA's words reach the log as UTF-8, without its control
        // characters: no line of its own, no terminal sequences.
        {"text beyond ASCII", RejectionSaying("Ung\xC3\xBCltig \xE2\x82\xAC\xC2\xA0!"), 2, 0,
         nullptr, "Status description: Ung\xC3\xBCltig \\U20AC\xC2\xA0! ", false},
        {"control characters",
         RejectionSaying("a\x1B[2Jb\x7F\xC2\x9B" "31m\x0B" "c\r\nFAKE: line"), 2, 0, nullptr,
         "Status description: a?[2Jb??31m?c FAKE: line ", false},
    };
    for (const StatusRow& row : rows) {
        SCOPED_TRACE(row.name);
        TimeStampResponse response;
        ASSERT_EQ(std::nullopt, NumberOf([&] { response.Decode(row.body); }));
        EXPECT_EQ(row.status, response.GetStatus());
        EXPECT_EQ(row.failure, response.GetFailureInformation());
        const std::string text = response.GetStatusText().c_str();
        if (row.statusText) {
            EXPECT_EQ(row.statusText, text);
        }
        const std::string information = response.GetStatusInformation().c_str();
        if (row.information) {
            EXPECT_NE(std::string::npos, information.find(row.information)) << information;
        }
        // One line, and the information ends the status text.
        EXPECT_EQ(std::string::npos, information.find_first_of("\n\t\r")) << information;
        EXPECT_EQ(information, text.substr(text.size() - information.size()));
        EXPECT_EQ(row.token, response.GetToken().IsPresent());
    }
    // The name of the failure number goes into the text.
    TimeStampResponse rejection;
    rejection.Decode(tstest::TokenArray("resp-rejection-text.tsr"));
    EXPECT_EQ(0u, std::string(rejection.GetStatusText().c_str())
                      .rfind("2:PKIS_rejection, 2: PKIFI_badRequest, ", 0));
    TimeStampResponse policy;
    policy.Decode(PkiBody("tsa.badpolicy.tsr"));
    EXPECT_EQ(0u, std::string(policy.GetStatusText().c_str())
                      .rfind("2:PKIS_rejection, 15: PKIFI_unacceptedPolicy, ", 0));
}

// The token is decoded from its own bytes in the body: its DER is what the
// TSA sent, which `-token_out` also writes.
TEST(TimeStampResponse, TokenKeepsTheBytesSent)
{
    TimeStampResponse response;
    response.Decode(tstest::TokenArray("real.tsr"));
    EXPECT_EQ(tstest::TokenArray("real.token.der"), response.GetToken().Encode(0));
}

// A new decode starts from nothing.
TEST(TimeStampResponse, DecodeResetsEverything)
{
    TimeStampResponse response;
    response.Decode(PkiBody("tsa.badpolicy.tsr"));
    response.Decode(tstest::TokenArray("real.tsr"));
    EXPECT_EQ(0, response.GetFailureInformation());
    EXPECT_STREQ("", response.GetStatusInformation().c_str());
    EXPECT_EQ(TspException::kErrResponseSizeMismatch,
              NumberOf([&] { response.Decode(TspArray<unsigned char>()); }));
    EXPECT_FALSE(response.GetToken().IsPresent());
    EXPECT_STREQ("", response.GetStatusText().c_str());
}

// The C layer's reader: no reuse of an old object, no trailing bytes.
TEST(TarnTsResp, DecodesExactlyOneResponse)
{
    const std::vector<unsigned char> body = tstest::TokenBytes("real.tsr");
    const unsigned char* p = body.data();
    OsslPtr<TARN_TS_RESP, TARN_TS_RESP_free> response(
        d2i_TARN_TS_RESP(nullptr, &p, static_cast<long>(body.size())));
    ASSERT_TRUE(response);
    EXPECT_EQ(body.data() + body.size(), p);
    EXPECT_EQ(0, TARN_TS_RESP_GetStatus(response.get(), nullptr, nullptr));
    const std::vector<unsigned char> token = tstest::TokenBytes("real.token.der");
    ASSERT_EQ(token.size(), response->token_length);
    EXPECT_EQ(0, std::memcmp(body.data() + response->token_offset, token.data(), token.size()));

    p = body.data();
    EXPECT_EQ(nullptr, d2i_TARN_TS_RESP(nullptr, &p, static_cast<long>(body.size()) - 1));
    EXPECT_EQ(body.data(), p);
    TARN_TS_RESP* reuse = response.get();
    EXPECT_EQ(nullptr, d2i_TARN_TS_RESP(&reuse, &p, static_cast<long>(body.size())));
    EXPECT_EQ(-1, TARN_TS_RESP_GetStatus(nullptr, nullptr, nullptr));
}
