// The CRL clients without a network, over a transport that answers from a
// table: the settings checked before any exchange, the issue time as
// text, Reset and copies, the virtual slots velcor calls through, the
// XML client's request bytes and its reading of every kind of answer, and
// the download client's URLs and its one retry a day later.
#include <pellam/CrlClient.h>
#include <pellam/CrlClientPostZozide.h>
#include <pellam/CrlClientTarn.h>
#include <pellam/CrlException.h>
#include <pellam/CrlResponse.h>
#include <pellam/X509Crl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/tools.h"
#include "common/vtable_slot.h"
#include "crl_fixtures.h"
#include "fake_transport.h"
#include "pellam_test_util.h"
#include "pki/TestPki.h"
#include "xml_answers.h"

namespace {

using PellamLib::CrlClient;
using PellamLib::CrlClientPostZozide;
using PellamLib::CrlClientTarn;
using PellamLib::CrlException;
using PellamLib::CrlResponse;
using pellamtest::Failure;
using pellamtest::FailureOf;
using pellamtest::FakeTransport;
using pellamtest::LogCapture;
using tarntest::SlotOf;
using tarntest::TestPki;
using tarntest::ToUtf8;

constexpr int64_t kIssueTime = 1515663480;  // 2018-01-11 09:38:00 UTC

// SendRequestCheck is protected; velcor and hosts reach the slots the same
// way.
struct ExposedClient : CrlClientTarn
{
    using CrlClientTarn::SendRequestCheck;
};

TEST(CrlClient, VirtualOperationsKeepTheirSlots)
{
    EXPECT_EQ(2, SlotOf(&CrlClient::SendRequest));
    EXPECT_EQ(3, SlotOf(&ExposedClient::SendRequestCheck));
}

TEST(CrlClient, SettingsAreCheckedInOrderBeforeAnyExchange)
{
    FakeTransport transport;
    struct Row
    {
        const char* name;
        bool client;
        const char16_t* url;
        int64_t time;
        const char* message;
        const char* line;
    };
    const Row rows[] = {
        {"nothing set", false, u"", 0, "m_pClient is null", "SendRequest: HTTP client not set."},
        {"no HTTP client", false, u"http://127.0.0.1:9/", kIssueTime, "m_pClient is null",
         "SendRequest: HTTP client not set."},
        {"no URL", true, u"", kIssueTime, "m_wszUrl is empty", "SendRequest: URL not set."},
        {"no issue time", true, u"http://127.0.0.1:9/", 0, "_issueTime == 0",
         "SendRequest: IssuerTime not set."},
    };
    for (const Row& row : rows) {
        for (bool tarn : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (tarn ? " (Tarn)" : " (PostZozide)"));
            LogCapture log;
            std::unique_ptr<CrlClient> client;
            if (tarn)
                client = std::make_unique<CrlClientTarn>();
            else
                client = std::make_unique<CrlClientPostZozide>();
            client->SetHttpClient(row.client ? &transport : nullptr);
            client->SetUrl(row.url);
            client->SetIssueTime(row.time);
            CrlResponse response;
            EXPECT_EQ((Failure{102, row.message}),
                      FailureOf([&] { client->SendRequest(response); }));
            EXPECT_EQ(std::vector<std::string>{row.line}, log.Lines("error"));
        }
    }
    EXPECT_TRUE(transport.requests.empty());
}

TEST(CrlClient, IssueTimeAsText)
{
    const struct
    {
        const char* text;
        std::optional<int64_t> stored;  // nullopt: 102, the previous value kept
    } rows[] = {
        {"2018-01-11T09:38:00Z", kIssueTime},
        {"2018/01/11 09:38:00Z", kIssueTime},  // the separators are not read
        {"2018-01-11T09:38:00", std::nullopt},
        {"2018-13-11T09:38:00Z", std::nullopt},
        {"", std::nullopt},
        {"1970-01-01T00:00:00Z", 0},
        {"2049-12-31T23:59:59Z", 2524607999},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        CrlClientTarn client;
        client.SetIssueTime(int64_t(42));
        const auto failure = FailureOf([&] { client.SetIssueTime(tarnstd::TarnString(row.text)); });
        if (row.stored) {
            EXPECT_EQ(std::nullopt, failure);
            EXPECT_EQ(*row.stored, client.GetIssueTime());
        } else {
            EXPECT_EQ((Failure{102, "Unknown format of time"}), failure);
            EXPECT_EQ(42, client.GetIssueTime());
        }
    }
    CrlClientTarn client;
    tarnstd::TarnStringW text(u"before");
    client.SetIssueTime(kIssueTime);
    client.GetIssueTime(text);
    EXPECT_EQ(u"2018-01-11T09:38:00Z", std::u16string(text.c_str()));
    // A time without a calendar day gives the empty text.
    client.SetIssueTime(std::numeric_limits<int64_t>::max());
    client.GetIssueTime(text);
    EXPECT_EQ(u"", std::u16string(text.c_str()));

    // 1970-01-01T00:00:00Z is 0, which means "not set".
    FakeTransport transport;
    client.SetHttpClient(&transport);
    client.SetUrl(u"http://127.0.0.1:9/");
    client.SetIssueTime(tarnstd::TarnString("1970-01-01T00:00:00Z"));
    CrlResponse response;
    EXPECT_EQ((Failure{102, "_issueTime == 0"}), FailureOf([&] { client.SendRequest(response); }));
}

TEST(CrlClient, ResetAndCopies)
{
    FakeTransport transport;
    auto configure = [&](CrlClient& c) {
        c.SetHttpClient(&transport);
        c.SetUrl(u"http://127.0.0.1:9/");
        c.SetIssueTime(kIssueTime);
        c.SetIssuerDN(tarnstd::TarnString("ABC"));
    };
    CrlClientTarn tarn;
    CrlClientPostZozide zozide;
    for (CrlClient* c : {static_cast<CrlClient*>(&tarn), static_cast<CrlClient*>(&zozide)}) {
        configure(*c);
        c->Reset();  // not virtual: the base's, which keeps the DN
        EXPECT_EQ(nullptr, c->GetHttpClient());
        EXPECT_TRUE(c->GetUrl().empty());
        EXPECT_EQ(0, c->GetIssueTime());
        EXPECT_STREQ("ABC", c->GetIssuerDN().c_str());
    }
    configure(tarn);
    tarn.Reset();  // CrlClientTarn's own empties the DN too
    EXPECT_STREQ("", tarn.GetIssuerDN().c_str());
    configure(zozide);
    zozide.Reset();
    EXPECT_STREQ("ABC", zozide.GetIssuerDN().c_str());

    // Copies share the borrowed transport and release only their own
    // loggers.
    LogCapture log;
    auto original = std::make_unique<CrlClientTarn>();
    configure(*original);
    CrlClientTarn copy(*original);
    CrlClientTarn assigned;
    assigned = *original;
    original.reset();
    for (const CrlClient* c :
         {static_cast<CrlClient*>(&copy), static_cast<CrlClient*>(&assigned)}) {
        EXPECT_EQ(&transport, c->GetHttpClient());
        EXPECT_EQ(kIssueTime, c->GetIssueTime());
        EXPECT_STREQ("ABC", c->GetIssuerDN().c_str());
    }
    const std::vector<std::u16string> opened = {u"CrlLogger.CrlClient", u"CrlLogger.CrlClientTarn",
                                                u"CrlLogger.CrlClient", u"CrlLogger.CrlClientTarn",
                                                u"CrlLogger.CrlClient", u"CrlLogger.CrlClientTarn"};
    EXPECT_EQ(opened, log.Opened());
}

// --- CrlClientTarn ---------------------------------------------------------

struct TarnSetup
{
    FakeTransport transport;
    CrlClientTarn client;
    TarnSetup(const std::string& reply, const std::string& dn = "ABC")
    {
        transport.answer = [reply](const FakeTransport::Request&) { return reply; };
        client.SetHttpClient(&transport);
        client.SetUrl(u"http://127.0.0.1:9/xml");
        client.SetIssueTime(kIssueTime);
        client.SetIssuerDN(tarnstd::TarnString(dn.c_str()));
    }
};

TEST(CrlClientTarn, RequestDocumentByteForByte)
{
    const std::string ok = pellamtest::XmlCases(TestPki::ForThisRun()).at(0).bytes;
    const std::string head = "<?xml version=\"1.0\"?>\n<Tarn>\n\t<Request>\n\t\t<Header>\n"
                             "\t\t\t<Type version=\"1\">pellam</Type>\n\t\t</Header>\n\t\t<Body>\n"
                             "\t\t\t<Issuer>";
    const std::string tail = "</Issuer>\n\t\t\t<IssueTime>2018-01-11T09:38:00Z</IssueTime>\n"
                             "\t\t</Body>\n\t</Request>\n</Tarn>\n";
    const struct
    {
        const char* name;
        std::string dn;
        std::string sent;
    } rows[] = {
        {"plain", "ABC", "ABC"},
        {"empty", "", ""},
        {"references", "A&B<C>D\"E'F", "A&amp;B&lt;C&gt;D\"E'F"},
        {"control character",
         std::string("A\x01"
                     "B\tC"),
         "A&#01;B\tC"},
        {"Base64 in lines", "MIIBIjAN\nBgkqhkiG\n9w0BAQEF", "MIIBIjAN\nBgkqhkiG\n9w0BAQEF"},
        {"UTF-8", "CN=Z\xc3\xbcrich", "CN=Z\xc3\xbcrich"},
        {"not UTF-8: sent empty", "CN=Z\xfcrich", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TarnSetup s(ok, row.dn);
        CrlResponse response;
        s.client.SendRequest(response);
        ASSERT_EQ(1u, s.transport.requests.size());
        const auto& request = s.transport.requests[0];
        EXPECT_EQ("POST", request.method);
        EXPECT_EQ("http://127.0.0.1:9/xml", request.url);
        EXPECT_EQ("text/xml", request.queryType);
        EXPECT_EQ("text/xml", request.replyType);
        EXPECT_EQ(head + row.sent + tail, request.body);
    }
    // The content types stay set on the transport.
    TarnSetup s(ok);
    CrlResponse response;
    s.client.SendRequest(response);
    EXPECT_EQ(u"text/xml", std::u16string(s.transport.GetContentTypeReply().c_str()));
}

TEST(CrlClientTarn, ReadsEveryKindOfAnswer)
{
    const TestPki& pki = TestPki::ForThisRun();
    const std::string crlDer = tarntest::ReadFile(pki.Path("crl.int-b.der"));
    const std::string certificateDer = tarntest::ReadFile(pki.Path("int.cert.der"));
    for (const pellamtest::XmlCase& c : pellamtest::XmlCases(pki)) {
        SCOPED_TRACE(c.name);
        TarnSetup s(c.bytes);
        CrlResponse response;
        // Whatever it held before is gone once the answer is read.
        response.SetErrorCode(99);
        EXPECT_EQ(c.failure, FailureOf([&] { s.client.SendRequest(response); }));
        pellamtest::ExpectAnswerRead(c, response, crlDer, certificateDer);
    }
}

// Every answer meant to be well-formed is, by libxml2's reading.
TEST(CrlClientTarn, AnswersAreWellFormedXml)
{
    for (const pellamtest::XmlCase& c : pellamtest::XmlCases(TestPki::ForThisRun())) {
        if (!c.wellFormed)
            continue;
        SCOPED_TRACE(c.name);
        const std::string path = tarntest::WriteTempFile("pellam-xml-" + c.name, c.bytes);
        tarntest::RunTool("xmllint --noout --nonet '" + path + "' 2>&1");
    }
}

TEST(CrlClientTarn, SecondRequestLeavesOnlyItsOwnResult)
{
    const auto cases = pellamtest::XmlCases(TestPki::ForThisRun());
    std::string reply = cases.at(0).bytes;  // ok
    TarnSetup s("");
    s.transport.answer = [&](const FakeTransport::Request&) { return reply; };
    CrlResponse response;
    s.client.SendRequest(response);
    ASSERT_NE(nullptr, response.GetCrl());
    for (const auto& c : cases)
        if (c.name == "error")
            reply = c.bytes;
    s.client.SendRequest(response);
    EXPECT_EQ(nullptr, response.GetCrl());
    EXPECT_EQ(nullptr, response.GetIssuerCert());
    EXPECT_EQ(17u, response.GetErrorCode());
    // A transport failure leaves the response untouched.
    s.transport.answer = [](const FakeTransport::Request&) -> std::string {
        CrlException::Throw(CrlException::kErrCommunication, nullptr);
    };
    EXPECT_EQ((Failure{105, ""}), FailureOf([&] { s.client.SendRequest(response); }));
    EXPECT_EQ(17u, response.GetErrorCode());
}

// The certificate a service sends is handed out unchecked; a Debug line
// says when it is not the CRL's issuer or signer.
TEST(CrlClientTarn, CertificateOfAnotherIssuerIsDeliveredWithADebugLine)
{
    const TestPki& pki = TestPki::ForThisRun();
    std::string reply = pellamtest::XmlCases(pki).at(0).bytes;
    const std::string ownCert = pki.Text("int.cert.pem");
    reply.replace(reply.find(ownCert), ownCert.size(), pki.Text("other.cert.pem"));
    LogCapture log;
    TarnSetup s(reply);
    CrlResponse response;
    s.client.SendRequest(response);
    EXPECT_NE(nullptr, response.GetCrl());
    EXPECT_NE(nullptr, response.GetIssuerCert());
    EXPECT_TRUE(log.HasLine("debug", "DecodeResponse: the IssuerCertificate's subject is not the "
                                     "CRL's issuer."));
    EXPECT_TRUE(log.HasLine("debug", "DecodeResponse: the CRL's signature does not verify with "
                                     "the IssuerCertificate's key."));
}

// --- CrlClientPostZozide -----------------------------------------------------

struct DaySetup
{
    FakeTransport transport;
    CrlClientPostZozide client;
    std::map<std::string, std::string> days;  // _do -> body; missing: 122

    explicit DaySetup(const std::string& url = "http://127.0.0.1:9/crl/dl?ca=test")
    {
        transport.answer = [this](const FakeTransport::Request& r) {
            const size_t at = r.url.find("&_do=");
            const std::string day = at == std::string::npos ? "" : r.url.substr(at + 5, 10);
            const auto found = days.find(day);
            if (found == days.end())
                CrlException::Throw(CrlException::kErrHttpUnexpectedStatus, nullptr);
            return found->second;
        };
        client.SetHttpClient(&transport);
        client.SetUrl(tarntest::ToUtf16(url).c_str());
        client.SetIssueTime(kIssueTime);
    }
    std::vector<std::string> Urls() const
    {
        std::vector<std::string> urls;
        for (const auto& r : transport.requests)
            urls.push_back(r.url);
        return urls;
    }
};

std::string DayPath(const std::string& kase, const std::string& day)
{
    return TestPki::ForThisRun().Path("crlday.dir") + "/" + kase + "/" + day + ".pem";
}

std::string DayCrl(const std::string& kase, const std::string& day)
{
    return tarntest::ReadFile(DayPath(kase, day));
}

TEST(CrlClientPostZozide, KeepsTheFirstDayOnlyWhenIssuedAfterTheIssueTime)
{
    const std::string day1 = "http://127.0.0.1:9/crl/dl?ca=test&_do=11-01-2018&_content=PEM";
    const std::string day2 = "http://127.0.0.1:9/crl/dl?ca=test&_do=12-01-2018&_content=PEM";
    const struct
    {
        const char* kase;
        std::vector<std::string> urls;
        const char* kept;  // the day whose CRL the response holds
        std::optional<Failure> failure;
    } rows[] = {
        {"after", {day1}, "11-01-2018", std::nullopt},
        {"before", {day1, day2}, "12-01-2018", std::nullopt},
        {"equal", {day1, day2}, "12-01-2018", std::nullopt},
        {"second-stale", {day1, day2}, "12-01-2018", std::nullopt},  // kept whatever its time
        {"second-missing", {day1, day2}, "11-01-2018", Failure{122, ""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kase);
        DaySetup s;
        for (const char* day : {"11-01-2018", "12-01-2018"})
            if (std::filesystem::exists(DayPath(row.kase, day)))
                s.days[day] = DayCrl(row.kase, day);
        CrlResponse response;
        EXPECT_EQ(row.failure, FailureOf([&] { s.client.SendRequest(response); }));
        EXPECT_EQ(row.urls, s.Urls());
        ASSERT_NE(nullptr, response.GetCrl());
        PellamLib::X509Crl expected;
        expected.ImportPEM(tarnstd::TarnString(DayCrl(row.kase, row.kept).c_str()));
        EXPECT_EQ(1, expected.Equals(*response.GetCrl()));
        EXPECT_EQ(nullptr, response.GetIssuerCert());
        for (const auto& r : s.transport.requests) {
            EXPECT_EQ("", r.queryType);
            EXPECT_EQ("", r.replyType);
        }
    }
}

TEST(CrlClientPostZozide, BodiesThatAreNoCrl)
{
    const std::string crl = DayCrl("after", "11-01-2018");
    const std::string format = "Format of CRL-PEM is invalid.";
    const struct
    {
        const char* name;
        std::string body;
        std::optional<Failure> failure;
    } rows[] = {
        {"empty", "", Failure{116, "Response is empty"}},
        {"HTML", "<!DOCTYPE html>\n<html><body>No CRL today.</body></html>\n",
         Failure{102, format}},
        {"DER", tarntest::ReadFile(TestPki::ForThisRun().Path("crl.int-b.der")),
         Failure{102, format}},
        // The body has no terminator: a zero byte ends the text, before END.
        {"zero byte inside", crl.substr(0, 40) + std::string(1, '\0') + crl.substr(40),
         Failure{102, format}},
        {"END before BEGIN", "-----END X509 CRL-----\n" + crl, std::nullopt},
        {"markers out of order only", "-----END X509 CRL-----\n-----BEGIN X509 CRL-----\n",
         Failure{102, format}},
        {"PEM with text around it", "Your CRL:\n" + crl + "Thank you.\n", std::nullopt},
    };
    PellamLib::X509Crl expected;
    expected.ImportPEM(tarnstd::TarnString(crl.c_str()));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DaySetup s;
        s.days["11-01-2018"] = row.body;
        CrlResponse response;
        response.SetErrorCode(5);
        EXPECT_EQ(row.failure, FailureOf([&] { s.client.SendRequest(response); }));
        if (row.failure) {
            EXPECT_EQ(nullptr, response.GetCrl());
        } else {
            ASSERT_NE(nullptr, response.GetCrl());
            EXPECT_EQ(1, expected.Equals(*response.GetCrl()));
        }
        EXPECT_EQ(0u, response.GetErrorCode());  // reset before the body is read
    }
}

// Sets TZ for its lifetime; nullptr leaves it alone.
class TimeZone
{
public:
    explicit TimeZone(const char* zone)
    {
        if (!zone)
            return;
        const char* old = std::getenv("TZ");
        m_old = old ? std::optional<std::string>(old) : std::nullopt;
        m_set = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone()
    {
        if (!m_set)
            return;
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    bool m_set = false;
    std::optional<std::string> m_old;
};

TEST(CrlClientPostZozide, DownloadUrls)
{
    const struct
    {
        const char* name;
        std::string url;
        int64_t time;
        const char* first;
        const char* logged;
        const char* tz = nullptr;  // the local time zone while the row runs
    } rows[] = {
        {"query given", "http://127.0.0.1:9/dl?ca=test", kIssueTime,
         "http://127.0.0.1:9/dl?ca=test&_do=11-01-2018&_content=PEM",
         "Created url: http://127.0.0.1:9/dl?ca=test&_do=11-01-2018&_content=PEM"},
        {"no query: one is started", "http://127.0.0.1:9/dl", kIssueTime,
         "http://127.0.0.1:9/dl?&_do=11-01-2018&_content=PEM",
         "Created url: http://127.0.0.1:9/dl?&_do=11-01-2018&_content=PEM"},
        {"23:30 UTC asks for that UTC day", "http://127.0.0.1:9/dl?ca=x", 1515713400,
         "http://127.0.0.1:9/dl?ca=x&_do=11-01-2018&_content=PEM", nullptr},
        // 13:30 on the 12th in local time.
        {"23:30 UTC under UTC+14", "http://127.0.0.1:9/dl?ca=x", 1515713400,
         "http://127.0.0.1:9/dl?ca=x&_do=11-01-2018&_content=PEM", nullptr, "Pacific/Kiritimati"},
        {"credentials in the url are not logged", "http://alice:s3cret@127.0.0.1:9/dl?ca=x",
         kIssueTime, "http://alice:s3cret@127.0.0.1:9/dl?ca=x&_do=11-01-2018&_content=PEM",
         "Created url: http://127.0.0.1:9/dl?ca=x&_do=11-01-2018&_content=PEM"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TimeZone zone(row.tz);
        LogCapture log;
        DaySetup s(row.url);
        s.client.SetIssueTime(row.time);
        CrlResponse response;
        FailureOf([&] { s.client.SendRequest(response); });
        ASSERT_FALSE(s.transport.requests.empty());
        EXPECT_EQ(row.first, s.transport.requests[0].url);
        if (row.logged) {
            EXPECT_TRUE(log.HasLine("debug", row.logged)) << log.All();
        }
        EXPECT_EQ(std::string::npos, log.All().find("s3cret"));
    }
}

// velcor writes the issue time in place, unchecked: times at the ends of
// the range ask for an empty day and neither overflow nor fail.
TEST(CrlClientPostZozide, IssueTimesAtTheEndsOfTheRange)
{
    const std::string before = DayCrl("before", "11-01-2018");
    const struct
    {
        const char* name;
        int64_t time;
        size_t gets;
    } rows[] = {
        {"largest", std::numeric_limits<int64_t>::max(), 2},
        {"a day before the largest", std::numeric_limits<int64_t>::max() - 86399, 2},
        {"smallest", std::numeric_limits<int64_t>::min(), 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        DaySetup s;
        s.transport.answer = [&](const FakeTransport::Request&) { return before; };
        s.client.SetIssueTime(row.time);
        CrlResponse response;
        EXPECT_EQ(std::nullopt, FailureOf([&] { s.client.SendRequest(response); }));
        ASSERT_EQ(row.gets, s.transport.requests.size());
        for (const auto& r : s.transport.requests)
            EXPECT_EQ("http://127.0.0.1:9/crl/dl?ca=test&_do=&_content=PEM", r.url);
        EXPECT_NE(nullptr, response.GetCrl());
    }
}

TEST(CrlClientPostZozide, LogsBothTimesOfEachDownload)
{
    LogCapture log;
    DaySetup s;
    s.days["11-01-2018"] = DayCrl("before", "11-01-2018");
    s.days["12-01-2018"] = DayCrl("before", "12-01-2018");
    CrlResponse response;
    s.client.SendRequest(response);
    EXPECT_TRUE(log.HasLine("debug", "IssueTime: 20180111093800, CrlTime: 20180111080000"));
    EXPECT_TRUE(log.HasLine("debug", "IssueTime is after CRL.ThisUpdate. Get new CRL ..."));
    EXPECT_TRUE(log.HasLine("debug", "IssueTime: 20180111093800, CrlTime: 20180112080000"));
}

}  // namespace
