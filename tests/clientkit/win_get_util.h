#pragma once
// What the real-GET tests of the WinHTTP and WinINet bodies share: the
// front's view of a GET, a table of replies, the body's Error lines.
#include <mirvan/TspArray.h>
#include <mirvan/TspException.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <tarnwin/InternetControl.h>

#include "common/printers.h"
#include "fake_log_host.h"
#include "peers/Peers.h"
#include "support/logger.h"

namespace wingettest {

inline const tarntest::Peers& P()
{
    return tarntest::Peers::ForThisRun();
}

inline std::u16string U(const std::string& text)
{
    return tarntest::ToUtf16(text);
}

// The test's own copy of the support layer (the body's logger) logs here.
class Log
{
public:
    Log() { InstallLogCallbacks(m_host.Table()); }
    ~Log() { InstallLogCallbacks(nullptr); }
    std::vector<std::string> Errors() const
    {
        std::vector<std::string> out;
        for (const LogEvent& e : m_host.Of("error"))
            out.push_back(tarntest::ToUtf8(e.text));
        return out;
    }

private:
    FakeLogHost m_host;
};

template <class F>
std::optional<int> CodeOf(F&& call)
{
    try {
        call();
    } catch (const MirvanLib::TspException& e) {
        return e.GetErrorNumber();
    }
    return std::nullopt;
}

inline std::string HeaderOf(const tarntest::JsonValue& record, const std::string& name)
{
    for (const tarntest::JsonValue& header : record.At("headers").AsArray())
        if (header.AsArray()[0].AsString() == name)
            return header.AsArray()[1].AsString();
    return "<none>";
}

struct Shape
{
    std::string version;
    std::string accept;
};

// A GET with parameters as the front saw it: method, no body, no
// Content-Type or Content-Length, the query kept.
template <class Client>
Shape ShapeOfGet(Client& client)
{
    tarntest::LogCursor front(P().LogPath("front"));
    const std::string url = P().Url("front.http", "/capture/get?_do=11-01-2018&_content=PEM");
    const MirvanLib::TspArray<unsigned char> body = client.Get(U(url).c_str());
    EXPECT_EQ("captured\n",
              std::string(reinterpret_cast<const char*>(body.GetData()), body.GetSize()));
    EXPECT_EQ(200u, client.GetStatusCode());
    const auto seen = front.AwaitRecords(tarntest::TestToken(), 1);
    Shape shape;
    if (seen.size() != 1) {
        ADD_FAILURE() << "the front saw " << seen.size() << " requests";
        return shape;
    }
    EXPECT_EQ("GET", seen[0].At("method").AsString());
    EXPECT_EQ(0, seen[0].At("body_length").AsInt());
    EXPECT_EQ("<none>", HeaderOf(seen[0], "Content-Type"));
    EXPECT_EQ("<none>", HeaderOf(seen[0], "Content-Length"));
    EXPECT_EQ("PEM", seen[0].At("query").At("_content").AsArray().at(0).AsString());
    EXPECT_EQ("Mozilla/4.0 (compatible; )", HeaderOf(seen[0], "User-Agent"));
    shape.version = seen[0].At("version").AsString();
    shape.accept = HeaderOf(seen[0], "Accept");
    return shape;
}

enum class Expect
{
    Ok,
    Communication,
};

struct GetRow
{
    const char* name;
    const char* path;  // of the hostile server, or /files/... of the front
    Expect expect;
    unsigned long status;
};

// Each row a GET with ContentTypeReply set, which a GET never compares.
template <class Client>
void RunGetRows(const std::vector<GetRow>& rows)
{
    for (const GetRow& row : rows) {
        SCOPED_TRACE(row.name);
        Log log;
        Client client;
        client.SetContentTypeReply(u"application/timestamp-reply");
        const std::string path = row.path;
        const std::string role = path.rfind("/files/", 0) == 0 ? "front.http" : "hostile.http";
        std::optional<int> code;
        MirvanLib::TspArray<unsigned char> body;
        code = CodeOf([&] { body = client.Get(U(P().Url(role, path)).c_str()); });
        EXPECT_EQ(row.status, client.GetStatusCode());
        if (row.expect == Expect::Ok) {
            EXPECT_FALSE(code.has_value()) << log.Errors().at(0);
            EXPECT_GT(body.GetSize(), 0u);
        } else {
            EXPECT_EQ(MirvanLib::TspException::kErrCommunication, code);
            const std::vector<std::string> errors = log.Errors();
            ASSERT_EQ(1u, errors.size());
            EXPECT_EQ(0u, errors[0].rfind(
                              "Get Status: -3\nHTTP status: " + std::to_string(row.status), 0))
                << errors[0];
        }
    }
}

}  // namespace wingettest
