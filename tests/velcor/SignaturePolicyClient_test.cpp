// The signature-policy clients against the shared front (documents under
// /files/) and the hostile server: every outcome of the download, what the
// log shows of it, that every call downloads again, and the stack's walk.
#include <velcor/CryptException.h>
#include <velcor/CurlSignaturePolicyClientOnline.h>
#include <velcor/SignaturePolicy.h>
#include <velcor/SignaturePolicyClientStack.h>
#include <velcor/Velcor.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "common/printers.h"
#include "common/tools.h"
#include "peers/Peers.h"
#include "policy_test_util.h"
#include "velcor/velcor_log.h"

namespace {

using namespace policytest;
using tarntest::VelcorLog;
using VelcorLib::CurlSignaturePolicyClientOnline;
using VelcorLib::SignaturePolicy;
using VelcorLib::SignaturePolicyClient;
using VelcorLib::SignaturePolicyClientStack;

// The policy OID inside the generated base.der; asking for it is what makes the online client
// answer.
const char kBaseOid[] = "1.3.6.1.4.1.61094.99.1";

// Starts Velcor once, on the first call, then hands out the shared peers. The result is kept and
// checked on each call, so a failed start is reported in each test that comes through here.
const tarntest::Peers& P()
{
    static const bool started = Velcor_Initialize(0) == 1;
    EXPECT_TRUE(started);
    return tarntest::Peers::ForThisRun();
}

// The generated documents under the front's /files/, one folder per process.
const std::string& FilesFolder()
{
    static const std::string folder = [] {
        // The bare folder name is returned, not a path, because it serves twice: under FilesDir()
        // on disk and under /files/ in a URL.
        const std::string name = "policy-" + std::to_string(getpid());
        const std::string dir = P().FilesDir() + "/" + name;
        tarntest::RunTool(std::string(TARN_PYTHON) + " '" + TARN_POLICY_GENERATOR + "' '" + dir +
                          "' '" + P().Pki().Path("root.cert.der") + "'");
        // Has to come after the generator, which creates the folder; the redirection would fail
        // without it.
        tarntest::RunTool("printf 'not a policy' > '" + dir + "/garbage.der'");
        return name;
    }();
    return folder;
}

std::string DocumentUrl(const std::string& file)
{
    return P().Url("front.http", "/files/" + FilesFolder() + "/" + file);
}

// Reaches the transport itself, for the codes the online client turns into null.
struct Transport : CurlSignaturePolicyClientOnline
{
    // Runs the download step alone and returns its error code. GetSignaturePolicy would hide these
    // codes, since it answers null for a failed download.
    int CodeFor(const std::string& url)
    {
        tarnstd::TarnArray<unsigned char> der;
        return CodeOf([&] { GetPolicyEncoded(tarntest::ToUtf16(url).c_str(), der); });
    }
};

TEST(SignaturePolicyClient, TransportOutcomes)
{
    struct Row
    {
        const char* name;
        std::string url;
        long timeout;
        int code;
    };
    // The redirect points at a document that does exist, so a client that followed it would give 0
    // instead of 604. The silent server is asked to wait 5 seconds against a time-out of 1, so the
    // time-out comes first.
    const Row rows[] = {
        {"document", DocumentUrl("base.der"), 0, 0},
        {"503", P().Url("hostile.http", "/status/503"), 0, 603},
        {"404", P().Url("hostile.http", "/status/404"), 0, 604},
        {"302 not followed",
         P().Url("hostile.http", "/status/302?location=" + DocumentUrl("base.der")), 0, 604},
        {"closed port", "http://127.0.0.1:9/policy.der", 0, 602},
        {"silence past the time-out", P().Url("hostile.http", "/silent?seconds=5"), 1, 600},
        {"stream past 1 MiB", P().Url("hostile.http", "/no-length-stream"), 0, 604},
        {"empty URL", "", 0, 102},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new transport for each row, so no time-out carries over to the next.
        Transport transport;
        transport.SetTimeout(row.timeout);
        EXPECT_EQ(row.code, transport.CodeFor(row.url));
        EXPECT_EQ(row.timeout, transport.GetTimeout());
    }
}

TEST(SignaturePolicyClient, OnlineClientAnswersOnlyForItsDocumentsOid)
{
    CurlSignaturePolicyClientOnline client;
    client.SetUrl(tarntest::ToUtf16(DocumentUrl("base.der")).c_str());
    // Created ahead of the two calls, so that both downloads fall within what it reads.
    tarntest::LogCursor front(P().LogPath("front"));

    // every call downloads again; only the latest pointer is read
    client.GetSignaturePolicy(kBaseOid);
    const SignaturePolicy* policy = client.GetSignaturePolicy(kBaseOid);
    ASSERT_NE(nullptr, policy);
    EXPECT_EQ(kBaseOid, std::string(policy->GetOID().c_str()));
    // Two calls, two requests at the front: a cached answer would leave one.
    EXPECT_EQ(2u, front.AwaitRecords(tarntest::TestToken(), 2).size());

    // a copy keeps its own document
    CurlSignaturePolicyClientOnline copy(client);
    EXPECT_EQ(nullptr, client.GetSignaturePolicy("1.2.3.4"));  // another policy: nothing kept
    copy.Reset();
    EXPECT_TRUE(copy.GetUrl().empty());

    // download failures give null; a document that does not decode throws
    client.SetUrl(tarntest::ToUtf16(P().Url("hostile.http", "/status/503")).c_str());
    EXPECT_EQ(nullptr, client.GetSignaturePolicy(kBaseOid));
    client.SetUrl(tarntest::ToUtf16(DocumentUrl("garbage.der")).c_str());
    EXPECT_EQ(109, CodeOf([&] { client.GetSignaturePolicy(kBaseOid); }));
    client.SetUrl(u"");
    // An empty URL is an error of 102 in the transport but null from the online client.
    EXPECT_EQ(nullptr, client.GetSignaturePolicy(kBaseOid));
}

TEST(SignaturePolicyClient, LogShowsNeitherCredentialsNorRawBytes)
{
    P();
    VelcorLog capture;
    CurlSignaturePolicyClientOnline client;
    // Taken by value because the elements of an initializer list are const and the URL is changed
    // below.
    for (std::string url :
         {P().Url("hostile.http", "/status/503"), P().Url("hostile.http", "/body-nul"),
          P().Url("hostile.http", "/status/404?canned=tsa-default.token.der")}) {
        url.insert(url.find("://") + 3, "user:password@");
        client.SetUrl(tarntest::ToUtf16(url).c_str());
        // null or a decoding failure (body-nul answers 200); the log is the point
        CodeOf([&] { client.GetSignaturePolicy(kBaseOid); });
    }
    client.SetUrl(u"");
    EXPECT_EQ(nullptr, client.GetSignaturePolicy(kBaseOid));
    const std::string all = capture.All();
    EXPECT_EQ(std::string::npos, all.find("password")) << all;
    // Shows that response bodies did reach the log; without this, an empty log would pass the
    // password check.
    EXPECT_NE(std::string::npos, all.find("HTTP body: ")) << all;
    EXPECT_NE(std::string::npos, all.find("Server address not set")) << all;
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters.
    for (char c : all)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << all;
}

// A client with a preset answer. It counts the call before it throws or returns, so failed calls
// are counted too.
struct FixedClient : SignaturePolicyClient
{
    // Not owned; the policy it points to must outlive the client.
    const SignaturePolicy* answer = nullptr;
    int calls = 0;
    bool fail = false;
    const SignaturePolicy* GetSignaturePolicy(const tarnstd::TarnString&) override
    {
        ++calls;
        if (fail)
            VelcorLib::CryptException::Throw(604, u"");
        return answer;
    }
};

TEST(SignaturePolicyClient, StackAsksInOrderUntilOneAnswers)
{
    P();
    const SignaturePolicy policy(
        Bytes(tarntest::ReadFile(P().FilesDir() + "/" + FilesFolder() + "/base.der")));
    // Declared before the stack and its copy, which are given their addresses, so the clients are
    // destroyed after both.
    FixedClient none, some, last;
    some.answer = &policy;
    SignaturePolicyClientStack stack;
    EXPECT_EQ(nullptr, stack.GetSignaturePolicy(kBaseOid));
    stack.AddClient(&none);
    stack.AddClient(&some);
    stack.AddClient(&last);
    // Compares addresses: the stack passes on the client's own pointer, not a copy of the policy.
    EXPECT_EQ(&policy, stack.GetSignaturePolicy(kBaseOid));
    EXPECT_EQ(1, none.calls);
    EXPECT_EQ(0, last.calls);

    // The copy asks the same client objects, so the fail flag set next takes effect in it and the
    // call counts carry on.
    SignaturePolicyClientStack copy(stack);
    none.fail = true;  // a failing client ends the walk
    EXPECT_EQ(604, CodeOf([&] { copy.GetSignaturePolicy(kBaseOid); }));
    // Still 1 from the first walk: the exception left the stack before this client was asked
    // again.
    EXPECT_EQ(1, some.calls);
    copy.RemoveClient(&none);
    EXPECT_EQ(&policy, copy.GetSignaturePolicy(kBaseOid));
}

}  // namespace
