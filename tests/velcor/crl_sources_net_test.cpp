// CRL sources that take their CRLs from the network, through libvelcor's
// exports: a cache over the libcurl source fetches the CRL named by the
// leaves' distribution points once. These URLs carry no per-test token, so the
// cases run serially (RUN_SERIAL) and count the front's log lines.
#include <velcor/CryptException.h>
#include <velcor/X509CacheCrlClient.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509Crl.h>
#include <velcor/X509CurlCrlClientOnline.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/printers.h"
#include "peers/Peers.h"
#include "velcor_start.h"

namespace {

using VelcorLib::CryptException;
using VelcorLib::X509Certificate;

const tarntest::Peers& P()
{
    tarntest::StartVelcorForTests();
    return tarntest::Peers::ForThisRun();
}

X509Certificate Cert(const std::string& name)
{
    return X509Certificate(P().Pki().Text(name + ".cert.pem").c_str());
}

// The path of the CRL the leaves name (the now-relative Int CRL, which
// lists leafR).
std::string CrlPath()
{
    const std::string url = P().Pki().Url("crl.int");
    return url.substr(url.find("/files/"));
}

// The cache asks the online source once per issuer: leafA's request
// downloads Int's CRL, leafR's (same issuer) is answered from the cache and
// finds leafR revoked on it.
TEST(CrlSourceChain, CacheOverTheLibcurlSourceFetchesOnce)
{
    tarntest::LogCursor front(P().LogPath("front"));
    VelcorLib::X509CurlCrlClientOnline online;
    online.SetTimeout(30);
    VelcorLib::X509CacheCrlClient cache;
    cache.SetSubordinateClient(&online);

    VelcorLib::X509Crl* forA = cache.GetCrl(Cert("leafA"));
    ASSERT_NE(nullptr, forA);
    EXPECT_EQ(0, forA->IsPresent(Cert("leafA")));
    VelcorLib::X509Crl* forR = cache.GetCrl(Cert("leafR"));
    ASSERT_NE(nullptr, forR);
    EXPECT_EQ(1, forR->IsPresent(Cert("leafR")));
    ASSERT_EQ(1u, front.AwaitLinesWith(CrlPath(), 1).size());
    // Nothing more arrives after the first line.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(front.NewLinesWith(CrlPath()).empty());
}

}  // namespace
