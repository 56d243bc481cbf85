// The checks of a token against the request it answers, under a clock the
// test sets, and the C helpers under the token: the TSTInfo reader and the
// removal of attribute certificates.
#include <mirvan/TspException.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <openssl/err.h>

#include "certificate_files.h"
#include "fake_log_host.h"
#include "mirvan/tarn_cms.h"
#include "mirvan/tarn_ts_resp.h"
#include "mirvan/timestamp_request.h"
#include "mirvan/timestamp_token.h"
#include "mirvan/tsp_clock.h"
#include "support/logger.h"
#include "support/ossl_ptr.h"
#include "timestamp_files.h"

using certtest::NumberOf;
using MirvanLib::StlString;
using MirvanLib::TimeStampRequest;
using MirvanLib::TimeStampToken;
using MirvanLib::TspBigNumber;
using MirvanLib::TspException;
using MirvanLib::TspHash;

namespace {

using CmsPtr = OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;

// genTime of the crafted tokens: 2026-12-17 01:15:00.5 UTC.
constexpr int64_t kCraftedTime = 1797470100;
int64_t g_now = 0;
int64_t TestNow()
{
    return g_now;
}

class TokenChecks : public ::testing::Test
{
protected:
    void SetUp() override { previous_ = MirvanLib::SetTspClockSource(TestNow); }
    void TearDown() override
    {
        MirvanLib::SetTspClockSource(previous_);
        SetLogCallbacks(nullptr);
    }

    static TimeStampToken Token(const std::string& name)
    {
        const std::vector<unsigned char> der = tstest::TokenBytes(name);
        TimeStampToken token;
        token.Decode(der.data(), static_cast<unsigned int>(der.size()));
        return token;
    }

    // The request every crafted token answers.
    static TimeStampRequest Matching()
    {
        TimeStampRequest request;
        const std::vector<unsigned char> hash = tstest::DataHash();
        request.SetMessageImprint(TspHash::tspHashSHA256, hash.data(), hash.size());
        TspBigNumber nonce = {};
        const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::memcpy(nonce.data, bytes, sizeof bytes);
        nonce.length = sizeof bytes;
        request.SetNonce(nonce);
        request.SetPolicy(StlString("1.2.3.4.5"));
        return request;
    }

    MirvanLib::TspClockSource previous_ = nullptr;
};

CmsPtr ParseCms(const std::vector<unsigned char>& der)
{
    const unsigned char* p = der.data();
    return CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
}

}  // namespace

struct VerifyRow
{
    const char* name;
    const char* token;
    int64_t now;
    void (*edit)(TimeStampRequest&);
    std::optional<int> expected;
};

// The checks in their order: imprint 108, nonce 109, policy 110, time 111,
// TSA certificate 120; the first failing one decides.
TEST_F(TokenChecks, VerifyTable)
{
    auto none = [](TimeStampRequest&) {};
    const VerifyRow rows[] = {
        {"matching", "crafted-base.der", kCraftedTime, none, std::nullopt},
        {"300 s later", "crafted-base.der", kCraftedTime + 300, none, std::nullopt},
        {"300 s earlier", "crafted-base.der", kCraftedTime - 300, none, std::nullopt},
        {"301 s later", "crafted-base.der", kCraftedTime + 301, none,
         TspException::kErrTimeOutOfTolerance},
        {"301 s earlier", "crafted-base.der", kCraftedTime - 301, none,
         TspException::kErrTimeOutOfTolerance},
        {"other algorithm, same bytes", "crafted-base.der", kCraftedTime,
         [](TimeStampRequest& r) {
             const auto& m = r.GetMessageImprint().hashedMessage;
             r.SetMessageImprint(TspHash::tspHashSHA384, m.GetData(), m.GetSize());
         },
         TspException::kErrHashMismatch},
        {"shorter hash", "crafted-base.der", kCraftedTime,
         [](TimeStampRequest& r) {
             const auto& m = r.GetMessageImprint().hashedMessage;
             r.SetMessageImprint(TspHash::tspHashSHA256, m.GetData(), m.GetSize() - 1);
         },
         TspException::kErrHashMismatch},
        {"one hash byte differs", "crafted-base.der", kCraftedTime,
         [](TimeStampRequest& r) {
             std::vector<unsigned char> h = tstest::DataHash();
             h[31] ^= 1;
             r.SetMessageImprint(TspHash::tspHashSHA256, h.data(), h.size());
         },
         TspException::kErrHashMismatch},
        {"no nonce sent, one received", "crafted-base.der", kCraftedTime,
         [](TimeStampRequest& r) { r.SetNonce(TspBigNumber{}); }, TspException::kErrNonceMismatch},
        {"another nonce", "crafted-base.der", kCraftedTime,
         [](TimeStampRequest& r) {
             TspBigNumber n = r.GetNonce();
             n.data[7] ^= 1;
             r.SetNonce(n);
         },
         TspException::kErrNonceMismatch},
        // Negative nonces decode but never answer a request of ours: not
        // the same magnitude, nor the same content octets.
        {"negative nonce of the request's magnitude", "crafted-negnonce.der", kCraftedTime,
         [](TimeStampRequest& r) {
             TspBigNumber n{};
             n.data[0] = 0x04;
             n.data[1] = 0xD2;
             n.length = 2;
             r.SetNonce(n);
         },
         TspException::kErrNonceMismatch},
        {"negative nonce of the request's octets", "crafted-topbitnonce.der", kCraftedTime,
         [](TimeStampRequest& r) {
             TspBigNumber n{};
             n.data[0] = 0x9A;
             for (unsigned char i = 1; i < 20; ++i)
                 n.data[i] = i;
             n.length = 20;
             r.SetNonce(n);
         },
         TspException::kErrNonceMismatch},
        {"nonce sent, none received", "crafted-nononce.der", kCraftedTime, none,
         TspException::kErrNonceMismatch},
        {"neither has a nonce", "crafted-nononce.der", kCraftedTime,
         [](TimeStampRequest& r) { r.SetNonce(TspBigNumber{}); }, std::nullopt},
        {"other policy", "crafted-base.der", kCraftedTime,
         [](TimeStampRequest& r) { r.SetPolicy(StlString("1.2.3.4.6")); },
         TspException::kErrPolicyMismatch},
        {"no policy asked", "crafted-base.der", kCraftedTime,
         [](TimeStampRequest& r) { r.SetPolicy(StlString("")); }, std::nullopt},
        {"no certificates", "signed-nocerts.der", kCraftedTime, none,
         TspException::kErrNoTsaCertificate},
        {"TSA certificate with an empty subject", "signed-emptysubject.der", kCraftedTime, none,
         TspException::kErrNoTsaCertificate},
        {"no certificates and late", "signed-nocerts.der", kCraftedTime + 400, none,
         TspException::kErrTimeOutOfTolerance},
        {"imprint and nonce both wrong", "crafted-base.der", kCraftedTime,
         [](TimeStampRequest& r) {
             std::vector<unsigned char> h = tstest::DataHash();
             h[0] ^= 1;
             r.SetMessageImprint(TspHash::tspHashSHA256, h.data(), h.size());
             r.SetNonce(TspBigNumber{});
         },
         TspException::kErrHashMismatch},
    };
    for (const VerifyRow& row : rows) {
        SCOPED_TRACE(row.name);
        g_now = row.now;
        const TimeStampToken token = Token(row.token);
        TimeStampRequest request = Matching();
        row.edit(request);
        EXPECT_EQ(row.expected, NumberOf([&] { token.Verify(request); }));
    }
    TimeStampToken empty;
    EXPECT_EQ(TspException::kErrNoToken, NumberOf([&] { empty.Verify(Matching()); }));
}

// The Error lines name both sides, so a log shows what was sent and what
// came back.
TEST_F(TokenChecks, VerifyLogsBothSides)
{
    FakeLogHost host;
    InstallLogCallbacks(host.Table());
    g_now = kCraftedTime + 3600;
    const TimeStampToken token = Token("crafted-base.der");
    TimeStampRequest request = Matching();
    request.SetNonce(TspBigNumber{});
    EXPECT_EQ(TspException::kErrNonceMismatch, NumberOf([&] { token.Verify(request); }));
    EXPECT_EQ(TspException::kErrTimeOutOfTolerance, NumberOf([&] { token.Verify(Matching()); }));
    EXPECT_EQ(TspException::kErrNonceMismatch,
              NumberOf([&] { Token("crafted-negnonce.der").Verify(Matching()); }));
    std::vector<std::u16string> errors;
    for (const LogEvent& e : host.Of("error"))
        errors.push_back(e.text);
    ASSERT_EQ(3u, errors.size());
    EXPECT_EQ(u"Verify: Nonce not correct (req:None resp:72623859790382856).", errors[0]);
    EXPECT_EQ(u"Verify: Time difference is over 5 minutes (tokentime(UTC):17.12.2026 01:15:00 "
              u"systime(UTC):17.12.2026 02:15:00).",
              errors[1]);
    EXPECT_EQ(u"Verify: Nonce not correct (req:72623859790382856 resp:-1234).", errors[2]);
}

// A token that is checked stays as it was: the checks never change it.
TEST_F(TokenChecks, ChecksLeaveTheTokenUnchanged)
{
    g_now = kCraftedTime;
    const TimeStampToken token = Token("crafted-base.der");
    const TimeStampToken before(token);
    TimeStampRequest request = Matching();
    request.SetPolicy(StlString("1.2.3.4.6"));
    EXPECT_EQ(TspException::kErrPolicyMismatch, NumberOf([&] { token.Verify(request); }));
    EXPECT_EQ(std::nullopt, NumberOf([&] { token.VerifySignature(nullptr); }));
    EXPECT_EQ(before.Encode(0), token.Encode(0));
    EXPECT_STREQ(before.GetGeneralizedTime().c_str(), token.GetGeneralizedTime().c_str());
}

// Two attribute certificates next to each other are both removed, the
// copy is the input minus exactly those bytes, and the input is unchanged.
TEST(TarnCms, RemovesAttributeCertificates)
{
    const std::vector<unsigned char> spliced = tstest::TokenBytes("attrcert.token.der");
    const std::vector<unsigned char> real = tstest::TokenBytes("real.token.der");
    CmsPtr cms = ParseCms(spliced);
    ASSERT_TRUE(cms);
    std::vector<unsigned char> stripped;
    size_t removed = 0;
    ASSERT_TRUE(TARN_CMS_RemoveAttributeCertificatesDer(cms.get(), spliced.data(), spliced.size(),
                                                        stripped, &removed));
    EXPECT_EQ(2u, removed);
    EXPECT_EQ(real, stripped);

    // The object form: a new ContentInfo whose certificate set holds only
    // X.509 certificates, the input keeping its two attribute certificates.
    size_t count = 0;
    CmsPtr copy(TARN_CMS_SignedData_RemoveAttributeCertificates(cms.get(), &count));
    ASSERT_TRUE(copy);
    EXPECT_EQ(2u, count);
    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(copy.get(), &der);
    OpenSslMemPtr<unsigned char> owned(der);
    std::vector<unsigned char> reencoded(der, der + n);
    std::vector<unsigned char> again;
    size_t second = 9;
    ASSERT_TRUE(TARN_CMS_RemoveAttributeCertificatesDer(copy.get(), reencoded.data(),
                                                        reencoded.size(), again, &second));
    EXPECT_EQ(0u, second);
    unsigned char* original = nullptr;
    const int m = i2d_CMS_ContentInfo(cms.get(), &original);
    OpenSslMemPtr<unsigned char> ownedOriginal(original);
    EXPECT_EQ(static_cast<size_t>(m), spliced.size());

    // Not SignedData: nothing to remove from.
    CmsPtr data = ParseCms(tstest::TokenBytes("contentinfo-data.der"));
    ASSERT_TRUE(data);
    EXPECT_EQ(nullptr, TARN_CMS_SignedData_RemoveAttributeCertificates(data.get()));
    EXPECT_EQ(nullptr, TARN_CMS_SignedData_RemoveAttributeCertificates(nullptr));
}

// The TSTInfo reader queues the CMS library's reasons for what it refuses.
TEST(TarnTsGetTstInfo, RefusesWhatIsNoToken)
{
    struct Row
    {
        const char* token;
        int reason;  // 0: a TSTInfo comes back
    };
    const Row rows[] = {
        {"real.token.der", 0},
        {"contentinfo-data.der", CMS_R_CONTENT_TYPE_NOT_SIGNED_DATA},
        {"signed-econtent-data.der", CMS_R_CONTENT_TYPE_MISMATCH},
        {"signed-detached.der", CMS_R_NO_CONTENT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.token);
        ERR_clear_error();
        CmsPtr cms = ParseCms(tstest::TokenBytes(row.token));
        ASSERT_TRUE(cms);
        OsslPtr<TS_TST_INFO, TS_TST_INFO_free> tst(TARN_TS_GetTstInfo(cms.get()));
        EXPECT_EQ(row.reason == 0, tst != nullptr);
        const unsigned long e = ERR_peek_last_error();
        if (row.reason != 0) {
            EXPECT_EQ(ERR_LIB_CMS, ERR_GET_LIB(e));
            EXPECT_EQ(row.reason, ERR_GET_REASON(e));
        }
    }
    EXPECT_EQ(nullptr, TARN_TS_GetTstInfo(nullptr));
    ERR_clear_error();
}
