#pragma once
// Helpers of the stand-in tests against the shared peers: the PKI's
// certificates in the stores, per-test TLS servers, proxies, records.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <tarnwin/CertStoreControl.h>
#include <tarnwin/InternetControl.h>

#include "common/printers.h"
#include "peers/LocalPeers.h"
#include "peers/Peers.h"
#include "platform/certstore/certstore.h"
#include "win_test_util.h"

namespace wintest {

inline const tarntest::Peers& P()
{
    return tarntest::Peers::ForThisRun();
}

inline std::u16string U(const std::string& text)
{
    return tarntest::ToUtf16(text);
}

// A loopback port nobody listens on: bound, then closed.
inline int DeadPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no loopback port";
        return 9;
    }
    close(fd);
    return ntohs(address.sin_port);
}

// The peers' root in the current user's "Root" store.
inline void TrustTestRoot()
{
    AddToStore(P().Pki(), u"Root", "root", false);
}

// The PKI's client certificate in "MY", with or without its key.
inline void AddClientToMy(bool withKey, const std::string& name = "client")
{
    AddToStore(P().Pki(), u"MY", name, withKey);
}

// The "MY" contexts of "client" (added with its key) and "client-otherca"
// (added without), released at the end of the scope.
struct Contexts
{
    tarnwin::PCCERT_CONTEXT withKey = nullptr;
    tarnwin::PCCERT_CONTEXT withoutKey = nullptr;
    Contexts()
    {
        const std::vector<unsigned char> client = CertificateDer(P().Pki(), "client");
        tarnwin::HCERTSTORE store =
            tarnwin::CertOpenStore(tarnwin::CERT_STORE_PROV_SYSTEM_W, 0, 0, 0x14000, u"MY");
        tarnwin::PCCERT_CONTEXT context = nullptr;
        while ((context = tarnwin::CertEnumCertificatesInStore(store, context)) != nullptr) {
            const bool isClient = std::vector<unsigned char>(context->pbCertEncoded,
                                                             context->pbCertEncoded +
                                                                 context->cbCertEncoded) == client;
            (isClient ? withKey : withoutKey) = tarnwin::CertDuplicateCertificateContext(context);
        }
        tarnwin::CertCloseStore(store, 0);
        EXPECT_NE(nullptr, withKey);
        EXPECT_NE(nullptr, withoutKey);
    }
    ~Contexts()
    {
        tarnwin::CertFreeCertificateContext(withKey);
        tarnwin::CertFreeCertificateContext(withoutKey);
    }
};

// `openssl s_server -WWW` with the PKI's certificate `name` and its chain
// (int, unless the certificate is under the other CA), serving hello.txt.
inline std::unique_ptr<tarntest::TlsServer> StartTlsServer(const std::string& name)
{
    const tarntest::TestPki& pki = P().Pki();
    tarntest::TlsServer::Options o;
    o.cert = pki.Path(name + ".cert.pem");
    o.key = pki.Path(name + ".key.pem");
    o.chain = name == "tls-otherca" ? "" : pki.Path("int.cert.pem");
    std::ofstream(tarntest::PerTestDir() + "/hello.txt") << "hello\n";
    return std::make_unique<tarntest::TlsServer>(o);
}

// "127.0.0.1:<port>" of a proxy role.
inline std::string ProxyAddress(const std::string& role)
{
    return "127.0.0.1:" + std::to_string(P().Port(role));
}

inline tarnwin::control::ExchangeRecord LastRecord()
{
    const std::vector<tarnwin::control::ExchangeRecord> records = tarnwin::control::Exchanges();
    if (records.empty()) {
        ADD_FAILURE() << "no exchange recorded";
        return tarnwin::control::ExchangeRecord();
    }
    return records.back();
}

inline bool HasHeader(const tarnwin::control::SentRequest& request, const std::string& line)
{
    return std::find(request.headers.begin(), request.headers.end(), line) != request.headers.end();
}

// The header names of one request the front logged, in order.
inline std::vector<std::string> HeaderNames(const tarntest::JsonValue& record)
{
    std::vector<std::string> names;
    for (const tarntest::JsonValue& header : record.At("headers").AsArray())
        names.push_back(header.AsArray()[0].AsString());
    return names;
}

inline std::string HeaderValue(const tarntest::JsonValue& record, const std::string& name)
{
    for (const tarntest::JsonValue& header : record.At("headers").AsArray())
        if (header.AsArray()[0].AsString() == name)
            return header.AsArray()[1].AsString();
    return "<none>";
}

// A clean stand-in per test; skips where the test peers are missing.
class NetTest : public StandInTest
{
protected:
    void SetUp() override
    {
        StandInTest::SetUp();
        const std::string missing = P().MissingMessage("nginx") + P().MissingMessage("tinyproxy");
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }
};

}  // namespace wintest
