// velcor's one libcurl GET (white-box: it is internal to libvelcor) against
// the shared front, the hostile server and nginx: the body of a 200, the
// caller's codes for every other outcome, the bounds on time and size, the
// schemes it refuses, TLS against the caller's CAs, and log lines that
// carry neither userinfo nor raw remote bytes.
#include "curl_get.h"

#include <velcor/CryptException.h>
#include <velcor/Velcor.h>

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/printers.h"
#include "peers/Peers.h"
#include "support/logger.h"
#include "velcor/velcor_log.h"

namespace {

using tarntest::VelcorLog;
using VelcorLib::CryptException;
using VelcorLib::CurlGet;
using VelcorLib::CurlGetCodes;
using VelcorLib::CurlGetSettings;

// The CRL download's codes; a test of the mapping needs distinct numbers only.
constexpr CurlGetCodes kCodes{503, 500, 501, 502};

const tarntest::Peers& P()
{
    static const bool started = Velcor_Initialize(0) == 1;
    EXPECT_TRUE(started);
    return tarntest::Peers::ForThisRun();
}

struct Outcome
{
    int code = 0;  // 0: returned
    std::vector<unsigned char> body;
};

Outcome Get(const std::string& url, const CurlGetSettings& settings = CurlGetSettings())
{
    Logger log(u"CurlGetTest");
    tarnstd::TarnArray<unsigned char> out;
    Outcome outcome;
    try {
        CurlGet(log, tarntest::ToUtf16(url).c_str(), settings, kCodes, out);
    } catch (const CryptException& e) {
        outcome.code = e.GetErrorNumber();
    }
    outcome.body.assign(out.GetData(), out.GetData() + out.GetSize());
    return outcome;
}

struct X509StackFree
{
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};

std::unique_ptr<STACK_OF(X509), X509StackFree> Roots()
{
    std::unique_ptr<STACK_OF(X509), X509StackFree> roots(sk_X509_new_null());
    const std::string pem = P().Pki().Text("root.cert.pem");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    X509* root = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    EXPECT_NE(nullptr, root);
    sk_X509_push(roots.get(), root);
    return roots;
}

TEST(CurlGet, AnswersAndTheirCodes)
{
    const std::vector<unsigned char> der = P().Pki().Bytes("crl.int-now.der");
    struct Row
    {
        const char* name;
        std::string url;
        int code;
        bool bodyIsCrl;
    };
    const Row rows[] = {
        {"200 DER", P().Url("front.http", "/files/crl/int.crl"), 0, true},
        {"200 empty", P().Url("hostile.http", "/status/200?empty=1"), 0, false},
        {"404", P().Url("front.http", "/files/crl/missing.crl"), 502, false},
        {"503 with a body", P().Url("nginx.plain", "/status/503"), 501, false},
        {"302 not followed", P().Url("nginx.plain", "/status/302"), 502, false},
        {"short body", P().Url("hostile.http", "/short-body"), 500, false},
        {"ftp refused", "ftp://127.0.0.1:9/int.crl", 500, false},
        {"file refused", "file://" + P().Pki().Path("crl.int-now.der"), 500, false},
        {"ldap refused", "ldap://127.0.0.1:9/cn=x", 500, false},
        {"blank in the URL", P().Url("front.http", "/files/crl/int .crl"), 500, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome got = Get(row.url);
        EXPECT_EQ(row.code, got.code);
        if (row.bodyIsCrl) {
            EXPECT_EQ(der, got.body);
        } else if (row.code == 0) {
            EXPECT_TRUE(got.body.empty());
        }
    }
}

TEST(CurlGet, NullAndEmptyUrlsAreParameterErrors)
{
    P();
    Logger log(u"CurlGetTest");
    tarnstd::TarnArray<unsigned char> out;
    for (const char16_t* url : {static_cast<const char16_t*>(nullptr), u""}) {
        try {
            CurlGet(log, url, CurlGetSettings(), kCodes, out);
            ADD_FAILURE() << "no exception";
        } catch (const CryptException& e) {
            EXPECT_EQ(102, e.GetErrorNumber());
        }
    }
    CurlGetSettings negative;
    negative.timeout = -1;
    EXPECT_EQ(102, Get(P().Url("front.http", "/files/crl/int.crl"), negative).code);
}

// The silent server and the trickling body end within the lowered
// transfer bound (ctest's TIMEOUT catches a wait without end).
TEST(CurlGet, WaitsAreBounded)
{
    CurlGetSettings settings;
    settings.timeout = 1;
    EXPECT_EQ(503, Get(P().Url("hostile.http", "/silent"), settings).code);
    EXPECT_EQ(503, Get(P().Url("hostile.http", "/trickle-body"), settings).code);
}

TEST(CurlGet, BodiesAreBounded)
{
    CurlGetSettings settings;
    struct Row
    {
        const char* name;
        std::string url;
    };
    const Row rows[] = {
        {"stream without length", P().Url("hostile.http", "/no-length-stream")},
        {"announced length past the bound", P().Url("hostile.http", "/huge-length")},
        {"a file past the bound", P().Url("front.http", "/files/crl/int.crl")},
    };
    settings.maxBytes = 64 * 1024;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CurlGetSettings s = settings;
        if (std::string(row.name) == "a file past the bound")
            s.maxBytes = P().Pki().Bytes("crl.int-now.der").size() - 1;
        const Outcome got = Get(row.url, s);
        EXPECT_EQ(500, got.code);
        EXPECT_LE(got.body.size(), s.maxBytes);
    }
    // Exactly at the bound still passes.
    CurlGetSettings exact;
    exact.maxBytes = P().Pki().Bytes("crl.int-now.der").size();
    EXPECT_EQ(0, Get(P().Url("front.http", "/files/crl/int.crl"), exact).code);
}

TEST(CurlGet, HttpsTrustsTheSystemStoreAndTheCallersCas)
{
    const std::string url = P().Url("nginx.tls", "/front/files/crl/int.crl");
    EXPECT_EQ(500, Get(url).code);  // the test root is in no system store
    auto roots = Roots();
    CurlGetSettings settings;
    settings.caCertificates = roots.get();
    const Outcome got = Get(url, settings);
    EXPECT_EQ(0, got.code);
    EXPECT_EQ(P().Pki().Bytes("crl.int-now.der"), got.body);
    // The name check stays on: the certificate names localhost and
    // 127.0.0.1 only.
    EXPECT_EQ(500, Get(P().Url("nginx.tls-nameonly", "/front/files/crl/int.crl"), settings).code);
}

// ctest sets http_proxy, HTTP_PROXY, https_proxy and ALL_PROXY to a dead
// port for this executable: the download still goes direct.
TEST(CurlGet, EnvironmentProxiesAreIgnored)
{
    ASSERT_NE(nullptr, getenv("ALL_PROXY"));
    EXPECT_EQ(0, Get(P().Url("front.http", "/files/crl/int.crl")).code);
}

TEST(CurlGet, LogLinesCarryNoUserinfoNorRawBytes)
{
    P();
    VelcorLog capture;
    // A DER body: NUL, control and non-UTF-8 bytes.
    std::string url = P().Url("hostile.http", "/status/404?canned=tsa-default.token.der");
    url.insert(url.find("://") + 3, "user:secret@");
    EXPECT_NE(0, Get(url).code);
    const std::string all = capture.All();
    EXPECT_EQ(std::string::npos, all.find("secret")) << all;
    EXPECT_NE(std::string::npos, all.find("HTTP body: ")) << all;
    for (char c : all)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << all;
}

// A failure inside the write function (here: the sink's append throws)
// comes back to the caller as it was, after libcurl returned.
TEST(CurlGet, WriteFunctionFailuresComeBackAfterTheTransfer)
{
    P();
    Logger log(u"CurlGetTest");
    tarnstd::TarnArray<unsigned char> out;
    auto throwing = [](char*, size_t, size_t, void* sink) -> size_t {
        auto* s = static_cast<VelcorLib::CurlGetSink*>(sink);
        try {
            throw std::runtime_error("sink failed");
        } catch (...) {
            s->failure = std::current_exception();
        }
        return 0;
    };
    EXPECT_THROW(CurlGet(log,
                         tarntest::ToUtf16(P().Url("front.http", "/files/crl/int.crl")).c_str(),
                         CurlGetSettings(), kCodes, out, throwing),
                 std::runtime_error);
    EXPECT_EQ(0u, VelcorLib::CurlGetWrite(const_cast<char*>("x"), 1, 1, nullptr));
}

}  // namespace
