// What the CRL clients allocate while they load a CRL: the response must
// hold the very CRL decoded (OpenSSL's objects for every entry make a
// parsed CRL several times its DER, so a copy doubles the peak of a large
// download), and the reply's text must be read where it lies, never
// copied. Every allocation of the process is counted here: operator new
// (the foundation's arrays and strings, the standard containers),
// OpenSSL's allocator and pugixml's, so this test has an executable of its
// own.
#include <brasko/TarnArray.h>
#include <pellam/CrlClient.h>
#include <pellam/CrlClientPostZozide.h>
#include <pellam/CrlClientTarn.h>
#include <pellam/CrlResponse.h>
#include <pellam/HttpClient.h>
#include <pellam/X509Crl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pugixml.hpp>

#include "crl_fixtures.h"
#include "pellam_test_util.h"
#include "pki/TestPki.h"
#include "support/ossl_ptr.h"

namespace {

// What was allocated while a Tally was open. "Big" allocations are those
// of at least `bigFrom` bytes.
struct Counts
{
    size_t openssl = 0;  // every allocation through OpenSSL's allocator
    size_t bigOpenssl = 0;
    size_t bigNew = 0;
    size_t bigPugixml = 0;
};

bool g_counting = false;
size_t g_bigFrom = 0;
Counts g_counts;

void Note(size_t bytes, size_t Counts::*big)
{
    if (g_counting && bytes >= g_bigFrom)
        ++(g_counts.*big);
}

void* OpensslMalloc(size_t bytes, const char*, int)
{
    if (g_counting)
        ++g_counts.openssl;
    Note(bytes, &Counts::bigOpenssl);
    return std::malloc(bytes);
}

void* OpensslRealloc(void* p, size_t bytes, const char*, int)
{
    if (g_counting)
        ++g_counts.openssl;
    Note(bytes, &Counts::bigOpenssl);
    return std::realloc(p, bytes);
}

void OpensslFree(void* p, const char*, int)
{
    std::free(p);
}

void* PugixmlAllocate(size_t bytes)
{
    Note(bytes, &Counts::bigPugixml);
    return std::malloc(bytes);
}

// OpenSSL takes its allocator only before its first allocation, so it is
// set while this executable's statics are made, before any test runs.
const bool g_opensslCounted =
    CRYPTO_set_mem_functions(OpensslMalloc, OpensslRealloc, OpensslFree) == 1;

// Counts while alive.
class Tally
{
public:
    explicit Tally(size_t bigFrom)
    {
        g_counts = Counts();
        g_bigFrom = bigFrom;
        g_counting = true;
    }
    ~Tally() { g_counting = false; }
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;
    const Counts& Result() const { return g_counts; }
};

}  // namespace

// operator new, counted; the standard's other forms (arrays, nothrow)
// call these two. Not inlined: inlined into a caller, GCC would take the
// free() of operator delete for a mismatch with that caller's new.
[[gnu::noinline]] void* operator new(size_t bytes)
{
    Note(bytes, &Counts::bigNew);
    if (void* p = std::malloc(bytes ? bytes : 1))
        return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void* operator new(size_t bytes, const std::nothrow_t&) noexcept
{
    Note(bytes, &Counts::bigNew);
    return std::malloc(bytes ? bytes : 1);
}

[[gnu::noinline]] void* operator new[](size_t bytes)
{
    return operator new(bytes);
}

[[gnu::noinline]] void* operator new[](size_t bytes, const std::nothrow_t& tag) noexcept
{
    return operator new(bytes, tag);
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete[](void* p) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}

[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace {

using PellamLib::CrlResponse;
using tarntest::TestPki;

// A transport whose reply is a fresh array of the given bytes, as a real
// transport's reply is.
class ReplyTransport : public PellamLib::HttpClient
{
public:
    explicit ReplyTransport(const std::string& reply) : m_reply(pellamtest::Bytes(reply)) {}
    tarnstd::TarnArray<unsigned char> Post(const char16_t*, const unsigned char*,
                                           unsigned int) override
    {
        return Reply();
    }
    tarnstd::TarnArray<unsigned char> Post(const tarnstd::TarnStringW&,
                                           const tarnstd::TarnArray<unsigned char>&) override
    {
        return Reply();
    }
    tarnstd::TarnArray<unsigned char> Get(const char16_t*) override { return Reply(); }

private:
    tarnstd::TarnArray<unsigned char> Reply()
    {
        m_nStatusCode = 200;
        return m_reply;
    }
    tarnstd::TarnArray<unsigned char> m_reply;
};

std::string PemOf(X509_CRL* crl)
{
    BioPtr out(BIO_new(BIO_s_mem()));
    EXPECT_TRUE(out && PEM_write_bio_X509_CRL(out.get(), crl));
    char* text = nullptr;
    const long length = BIO_get_mem_data(out.get(), &text);
    return std::string(text, static_cast<size_t>(length));
}

std::string XmlAnswer(const std::string& crlPem, const std::string& certificatePem)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Tarn><Answer><Header>"
           "<Type version=\"1\">pellam</Type></Header><Body status=\"ok\"><OK><CRL>" +
           crlPem + "</CRL><IssuerCertificate>" + certificatePem +
           "</IssuerCertificate></OK></Body></Answer></Tarn>\n";
}

TEST(CrlLoad, NothingOfTheCrlsSizeIsCopied)
{
    ASSERT_TRUE(g_opensslCounted) << "OpenSSL allocated before this executable's statics";
    pugi::set_memory_management_functions(PugixmlAllocate, std::free);
    constexpr int64_t kThisUpdate = 1656676800;  // 2022-07-01 12:00:00 UTC
    constexpr long kEntries = 20000;
    const X509CrlPtr made = pellamtest::MakeIntCrl(kThisUpdate, kThisUpdate + 86400, kEntries);
    ASSERT_TRUE(made);
    const std::string der = pellamtest::DerOf(made.get());
    const std::string pem = PemOf(made.get());
    // The reply and the DER are at least this large; OpenSSL's table of
    // entries (a pointer each, grown by three fifths) stays below it.
    const size_t bigFrom = der.size() * 3 / 4;

    // The work itself: one d2i of the DER.
    Counts bare;
    {
        Tally tally(bigFrom);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        X509CrlPtr decoded(d2i_X509_CRL(nullptr, &p, static_cast<long>(der.size())));
        ASSERT_TRUE(decoded);
        bare = tally.Result();
    }

    const struct
    {
        const char* name;
        std::string reply;
        std::unique_ptr<PellamLib::CrlClient> client;
    } rows[] = {
        {"download URL", pem, std::make_unique<PellamLib::CrlClientPostZozide>()},
        {"XML service", XmlAnswer(pem, TestPki::ForThisRun().Text("int.cert.pem")),
         std::make_unique<PellamLib::CrlClientTarn>()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ReplyTransport transport(row.reply);
        row.client->SetHttpClient(&transport);
        row.client->SetUrl(u"http://127.0.0.1:9/crl?ca=int");
        row.client->SetIssueTime(kThisUpdate - 3600);  // one download
        CrlResponse response;
        Counts counts;
        {
            Tally tally(bigFrom);
            row.client->SendRequest(response);
            counts = tally.Result();
        }
        ASSERT_NE(nullptr, response.GetCrl());
        EXPECT_EQ(der, pellamtest::Text(response.GetCrl()->Export()));
        // The transport's reply and the DER decoded from it; no copy of
        // either.
        EXPECT_EQ(2u, counts.bigNew);
        // The XML document is parsed where the reply lies.
        EXPECT_EQ(0u, counts.bigPugixml);
        // One decoded CRL: OpenSSL's big allocations are those one d2i
        // makes, and the issuer's name, the extensions and the certificate
        // add little to its count.
        EXPECT_EQ(bare.bigOpenssl, counts.bigOpenssl);
        EXPECT_LT(counts.openssl, bare.openssl + bare.openssl / 10)
            << "one d2i of the CRL: " << bare.openssl;
    }
}

}  // namespace
