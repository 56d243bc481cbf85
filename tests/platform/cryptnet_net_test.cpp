// The CRL retrieval stand-in against the shared peers: the URLs of a
// certificate's distribution points, CRLs fetched by URL over the WinINet
// engine (http and https only, DER or PKCS#7, status 200 only, bounded),
// certificate contexts made from DER, LocalAlloc and the n-th-call faults.
#include <gtest/gtest.h>

#include <tarnwin/CryptNetControl.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/cryptnet/cryptnet.h"
#include "platform/kernel/kernel.h"
#include "win_net_util.h"

namespace {

using namespace tarnwin;
using wintest::P;
using wintest::U;

class CryptNet : public wintest::NetTest
{
protected:
    void TearDown() override
    {
        control::ResetCallFaults();
        EXPECT_EQ(0u, control::LiveCrlContexts());
        wintest::NetTest::TearDown();
    }
};

// A certificate context of the PKI's certificate, freed at the end.
struct Context
{
    PCCERT_CONTEXT context = nullptr;
    explicit Context(const std::string& name)
    {
        const std::vector<unsigned char> der = wintest::CertificateDer(P().Pki(), name);
        context = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()));
        EXPECT_NE(nullptr, context) << name;
    }
    ~Context() { CertFreeCertificateContext(context); }
};

// The URLs CryptGetObjectUrl gives, through the two-call size query; the
// error when it fails.
struct Urls
{
    BOOL ok = 0;
    DWORD error = 0;
    std::vector<std::u16string> list;
};

Urls UrlsOf(PCCERT_CONTEXT context)
{
    Urls out;
    DWORD size = 0;
    const DWORD flags = CRYPT_GET_URL_FROM_PROPERTY | CRYPT_GET_URL_FROM_EXTENSION;
    out.ok =
        CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, const_cast<CERT_CONTEXT*>(context),
                          flags, nullptr, &size, nullptr, nullptr, nullptr);
    if (!out.ok) {
        out.error = GetLastError();
        return out;
    }
    std::vector<unsigned char> block(size);
    auto* array = reinterpret_cast<CRYPT_URL_ARRAY*>(block.data());
    out.ok =
        CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT, const_cast<CERT_CONTEXT*>(context),
                          flags, array, &size, nullptr, nullptr, nullptr);
    if (!out.ok) {
        out.error = GetLastError();
        return out;
    }
    for (DWORD i = 0; i < array->cUrl; ++i)
        out.list.push_back(array->rgwszUrl[i]);
    return out;
}

TEST_F(CryptNet, DistributionPointUrlsInOrder)
{
    const tarntest::TestPki& pki = P().Pki();
    {
        Context list("leafCrldpList");
        const Urls got = UrlsOf(list.context);
        ASSERT_TRUE(got.ok) << got.error;
        // Every scheme, the relative name left out.
        const std::vector<std::u16string> expected = {
            U(pki.Url("crl.int.ldap")), U(pki.Url("crl.int.tls")), U(pki.Url("crl.missing")),
            U(pki.Url("crl.int.caps")), U(pki.Url("crl.int"))};
        EXPECT_EQ(expected, got.list);
    }
    Context none("leafNoCrldp");
    EXPECT_EQ(CRYPT_E_NOT_FOUND, UrlsOf(none.context).error);

    // A buffer too small: ERROR_MORE_DATA and the size needed.
    Context one("leafA");
    DWORD size = 0;
    ASSERT_TRUE(CryptGetObjectUrl(URL_OID_CERTIFICATE_CRL_DIST_POINT,
                                  const_cast<CERT_CONTEXT*>(one.context), 2, nullptr, &size,
                                  nullptr, nullptr, nullptr));
    std::vector<unsigned char> small(size - 1);
    DWORD given = size - 1;
    EXPECT_FALSE(CryptGetObjectUrl(
        URL_OID_CERTIFICATE_CRL_DIST_POINT, const_cast<CERT_CONTEXT*>(one.context), 2,
        reinterpret_cast<CRYPT_URL_ARRAY*>(small.data()), &given, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_MORE_DATA, GetLastError());
    EXPECT_EQ(size, given);

    // A context that is not live is refused, never read.
    CERT_CONTEXT fake{};
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), UrlsOf(&fake).error);

    // The second call of a pair fails when a test says so.
    control::FailNthCall("CryptGetObjectUrl", 2, 0x1234);
    EXPECT_EQ(0x1234u, UrlsOf(one.context).error);
    EXPECT_TRUE(UrlsOf(one.context).ok);
}

struct Retrieved
{
    DWORD error = 0;
    std::vector<unsigned char> der;
};

Retrieved Retrieve(const std::string& url, DWORD timeoutMs = 15000)
{
    Retrieved out;
    void* object = nullptr;
    if (!CryptRetrieveObjectByUrlW(U(url).c_str(), CONTEXT_OID_CRL, CRYPT_WIRE_ONLY_RETRIEVAL,
                                   timeoutMs, &object, nullptr, nullptr, nullptr, nullptr)) {
        out.error = GetLastError();
        EXPECT_EQ(nullptr, object);
        return out;
    }
    const auto* crl = static_cast<PCCRL_CONTEXT>(object);
    out.der.assign(crl->pbCrlEncoded, crl->pbCrlEncoded + crl->cbCrlEncoded);
    EXPECT_EQ(1u, control::LiveCrlContexts());
    EXPECT_TRUE(CertFreeCRLContext(crl));
    return out;
}

TEST_F(CryptNet, RetrievesCrlsOverHttpAndHttpsOnly)
{
    const std::vector<unsigned char> der = P().Pki().Bytes("crl.int-now.der");
    struct Row
    {
        const char* name;
        std::string url;
        bool crl;
        DWORD error;  // when no CRL; 0: any
    };
    const Row rows[] = {
        {"DER", P().Url("front.http", "/files/crl/int.crl"), true, 0},
        {"PKCS#7", P().Url("front.http", "/files/crl/int.p7c"), true, 0},
        {"redirect followed",
         P().Url("hostile.http",
                 "/status/302?location=" + P().Url("front.http", "/files/crl/int.crl")),
         true, 0},
        {"PEM", P().Url("front.http", "/files/crl/int.pem"), false, CRYPT_E_NO_MATCH},
        {"empty body", P().Url("hostile.http", "/status/200?empty=1"), false, CRYPT_E_NO_MATCH},
        {"404", P().Url("front.http", "/files/crl/missing.crl"), false, ERROR_FILE_NOT_FOUND},
        {"503", P().Url("nginx.plain", "/status/503"), false, ERROR_FILE_NOT_FOUND},
        {"short body", P().Url("hostile.http", "/short-body"), false, 0},
        {"file", "file://" + P().Pki().Path("crl.int-now.der"), false, 0},
        {"ldap", P().Pki().Url("crl.int.ldap"), false, 0},
        {"https, test root not trusted", P().Url("nginx.tls", "/front/files/crl/int.crl"), false,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Retrieved got = Retrieve(row.url);
        if (row.crl) {
            EXPECT_EQ(0u, got.error);
            EXPECT_EQ(der, got.der);
        } else {
            EXPECT_NE(0u, got.error);
            if (row.error) {
                EXPECT_EQ(row.error, got.error);
            }
        }
    }
    wintest::TrustTestRoot();
    EXPECT_EQ(der, Retrieve(P().Url("nginx.tls", "/front/files/crl/int.crl")).der);
}

TEST_F(CryptNet, RetrievalIsBounded)
{
    control::SetTimeoutCeiling(1000);
    for (const char* path : {"/silent", "/trickle-body"}) {
        SCOPED_TRACE(path);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NE(0u, Retrieve(P().Url("hostile.http", path)).error);
        // Far below the caller's 15 s: the ceiling holds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    control::SetMaxBodyBytes(64 * 1024);
    EXPECT_NE(0u, Retrieve(P().Url("hostile.http", "/no-length-stream")).error);
}

TEST_F(CryptNet, CertificateContextsFromDer)
{
    const size_t before = control::LiveCertificateContexts();
    std::vector<unsigned char> der = wintest::CertificateDer(P().Pki(), "leafA");
    PCCERT_CONTEXT context =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(nullptr, context);
    EXPECT_EQ(der, std::vector<unsigned char>(context->pbCertEncoded,
                                              context->pbCertEncoded + context->cbCertEncoded));
    EXPECT_EQ(before + 1, control::LiveCertificateContexts());
    EXPECT_TRUE(CertFreeCertificateContext(context));
    EXPECT_EQ(before, control::LiveCertificateContexts());

    struct Row
    {
        const char* name;
        DWORD encoding;
        const BYTE* data;
        DWORD length;
        DWORD error;
    };
    const Row rows[] = {
        {"truncated", X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size() / 2),
         CRYPT_E_ASN1_BADTAG},
        {"no data", X509_ASN_ENCODING, nullptr, 10, ERROR_INVALID_PARAMETER},
        {"PKCS#7 encoding only", PKCS_7_ASN_ENCODING, der.data(),
         static_cast<DWORD>(der.size()), ERROR_INVALID_PARAMETER},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(nullptr, CertCreateCertificateContext(row.encoding, row.data, row.length));
        EXPECT_EQ(row.error, GetLastError());
    }
}

TEST_F(CryptNet, LocalAllocAndItsFault)
{
    void* memory = LocalAlloc(LMEM_FIXED, 16);
    ASSERT_NE(nullptr, memory);
    EXPECT_EQ(nullptr, LocalFree(memory));
    control::FailNthCall("LocalAlloc", 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(nullptr, LocalAlloc(LMEM_FIXED, 16));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
    memory = LocalAlloc(LMEM_FIXED, 16);
    EXPECT_NE(nullptr, memory);
    LocalFree(memory);
    EXPECT_EQ(nullptr, LocalAlloc(0x2, 16));  // LMEM_MOVEABLE is not served
}

}  // namespace
