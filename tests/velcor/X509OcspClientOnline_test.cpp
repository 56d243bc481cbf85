// The online OCSP source against real `openssl ocsp` responders behind the
// shared front, through dostel's libcurl transport.
#include <dostel/CurlHttpClient.h>
#include <dostel/OcspException.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspSingleResponse.h>
#include <velcor/CryptException.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509MemoryStore.h>
#include <velcor/X509OcspClientOnline.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/printers.h"
#include "peers/LocalPeers.h"
#include "peers/Peers.h"
#include "velcor/velcor_log.h"
#include "velcor_start.h"

namespace {

using DostelLib::CurlHttpClient;
using DostelLib::OcspException;
using DostelLib::OcspResponse;
using DostelLib::OcspSingleResponse;
using tarntest::VelcorLog;
using VelcorLib::CryptException;
using VelcorLib::X509Certificate;
using VelcorLib::X509MemoryStore;
using VelcorLib::X509OcspClientOnline;

const tarntest::Peers &P() {
  tarntest::StartVelcorForTests();
  return tarntest::Peers::ForThisRun();
}

X509Certificate Cert(const std::string &name) {
  return X509Certificate(P().Pki().Text(name + ".cert.pem").c_str());
}

tarnstd::TarnStringW W(const std::string &text) {
  return tarnstd::TarnStringW(tarntest::ToUtf16(text).c_str());
}

std::string JsonText(const std::string &text) {
  std::string out = "\"";
  for (char c : text)
    out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return out + "\"";
}

// A one-shot responder over int's database, signed by the delegated
// responder `ocsp`.
std::string IntRoute(const std::vector<std::string> &args,
                     const std::string &faketime = "") {
  const tarntest::TestPki &pki = P().Pki();
  std::string spec = "{\"index\": " + JsonText(pki.Path("ocsp.int.index")) +
                     ", \"ca\": " + JsonText(pki.Path("int.cert.pem")) +
                     ", \"rsigner\": " + JsonText(pki.Path("ocsp.cert.pem")) +
                     ", \"rkey\": " + JsonText(pki.Path("ocsp.key.pem")) +
                     ", \"args\": [";
  for (size_t i = 0; i < args.size(); ++i)
    spec += (i ? ", " : "") + JsonText(args[i]);
  spec += "]";
  if (!faketime.empty())
    spec += ", \"faketime\": " + JsonText(faketime);
  return spec + "}";
}

// The number of the exception a call throws (CryptException or dostel's
// OcspException), with its message; nullopt when it returns.
struct Failed {
  int code;
  std::string message;
};

template <class F> std::optional<Failed> FailureOf(F &&call) {
  try {
    call();
  } catch (const CryptException &e) {
    return Failed{e.GetErrorNumber(),
                  tarntest::ToUtf8(e.GetErrorMessage().c_str())};
  } catch (const OcspException &e) {
    return Failed{e.GetErrorNumber(), tarntest::ToUtf8(e.GetErrorMessage())};
  }
  return std::nullopt;
}

struct Fixture {
  Fixture() {
    transport.SetTimeout(20);
    root.AddCertificate(Cert("root"));
    source.SetHttpClient(&transport);
    source.SetTrustStore(&root);
  }
  CurlHttpClient transport;
  X509MemoryStore root;
  X509OcspClientOnline source;
};

constexpr auto kGood = OcspSingleResponse::ocspCertStatusGood;
constexpr auto kRevoked = OcspSingleResponse::ocspCertStatusRevoked;

TEST(X509OcspClientOnline, AsksTheResponder) {
  struct Row {
    const char *name;
    const char *cert;
    std::vector<std::string>
        routeArgs; // empty route: the certificate's own URL
    bool ownUrl;
    OcspSingleResponse::ocspCertificateStatus status;
  } rows[] = {
      // the shared /ocsp/int route signs with `ocsp` and carries no int:
      // its chain is completed with the issuer given with the request
      {"the certificate's URL, responder without int",
       "leafA",
       {},
       true,
       kGood},
      {"configured URL", "leafA", {}, false, kGood},
      {"configured URL, with int carried",
       "leafA",
       {"-rother", "int"},
       false,
       kGood},
      {"responder named by key", "leafA", {"-resp_key_id"}, false, kGood},
      {"revoked", "leafR", {}, false, kRevoked},
  };
  int n = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args;
    for (const std::string &a : row.routeArgs)
      args.push_back(a == "int" ? P().Pki().Path("int.cert.pem") : a);
    const std::string name = tarntest::TestToken() + "-" + std::to_string(++n);
    tarntest::OcspRoute route(P(), name, IntRoute(args));
    tarntest::LogCursor front(P().LogPath("front"));
    Fixture f;
    if (!row.ownUrl)
      f.source.SetUrl(W(P().Url("front.http", "/ocsp/" + name)));
    OcspResponse *response = nullptr;
    ASSERT_EQ(std::nullopt, FailureOf([&] {
                response =
                    f.source.GetOcspResponse(Cert(row.cert), Cert("int"));
              }));
    ASSERT_NE(nullptr, response);
    ASSERT_EQ(1u, response->GetSingleResponses().GetSize());
    const OcspSingleResponse &single = response->GetSingleResponses().GetAt(0);
    EXPECT_EQ(row.status, single.GetCertificateStatus());
    if (row.status == kRevoked) {
      EXPECT_EQ(P().Pki().Time("R"), single.GetRevocationTime());
      EXPECT_EQ(OcspSingleResponse::ocspReasonKeyCompromise,
                single.GetRevocationReason());
    }
    if (!row.ownUrl) {
      // the configured URL wins over the certificate's
      const auto records = front.AwaitRecords(tarntest::TestToken(), 1);
      ASSERT_EQ(1u, records.size());
      const std::string path = records[0].At("path").AsString();
      EXPECT_NE(std::string::npos, path.find("/ocsp/" + name)) << path;
    }
  }
}

TEST(X509OcspClientOnline, PssSignedCertificateWithDefaultHash) {
  // leafPSS is signed with RSASSA-PSS over SHA-256: its CertID follows
  // that digest.
  Fixture f;
  f.source.SetUrl(W(P().Url("front.http", "/ocsp/int")));
  OcspResponse *response =
      f.source.GetOcspResponse(Cert("leafPSS"), Cert("int"));
  ASSERT_NE(nullptr, response);
  ASSERT_EQ(1u, response->GetSingleResponses().GetSize());
  EXPECT_EQ(
      32u,
      response->GetSingleResponses().GetAt(0).GetIssuerNameHash().GetSize());
  EXPECT_EQ(kGood,
            response->GetSingleResponses().GetAt(0).GetCertificateStatus());
}

TEST(X509OcspClientOnline, RefusedRequests) {
  {
    SCOPED_TRACE("no URL anywhere");
    VelcorLog log;
    Fixture f;
    // a response held from before is freed first (LeakSanitizer sees it)
    f.source.SetUrl(W(P().Url("front.http", "/ocsp/int")));
    ASSERT_NE(nullptr, f.source.GetOcspResponse(Cert("leafA"), Cert("int")));
    f.source.SetUrl(W(""));
    const auto failure = FailureOf(
        [&] { f.source.GetOcspResponse(Cert("leafNoCrldp"), Cert("int")); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(117, failure->code);
    EXPECT_EQ("cert.GetOcspResponderUrl() is empty", failure->message);
    EXPECT_TRUE(log.HasLine(
        "error",
        "GetOcspResponse: Certificate does not contain OSCP responder URL"))
        << log.All();
  }
  {
    SCOPED_TRACE("no trust store");
    Fixture f;
    f.source.SetTrustStore(nullptr);
    f.source.SetUrl(W(P().Url("front.http", "/ocsp/int")));
    const auto failure = FailureOf(
        [&] { f.source.GetOcspResponse(Cert("leafA"), Cert("int")); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(OcspException::kErrBadParameter, failure->code);
    EXPECT_EQ("m_vCACerts is empty", failure->message);
  }
  {
    SCOPED_TRACE("a store that does not hold the responder's root");
    Fixture f;
    X509MemoryStore other;
    other.AddCertificate(Cert("other"));
    f.source.SetTrustStore(&other);
    f.source.SetUrl(W(P().Url("front.http", "/ocsp/int")));
    const auto failure = FailureOf(
        [&] { f.source.GetOcspResponse(Cert("leafA"), Cert("int")); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(OcspException::kErrResponseVerification, failure->code);
  }
}

TEST(X509OcspClientOnline, AfterTimeKeepsOnlyResponsesProducedSince) {
  // a frozen responder clock: every answer is produced at ocsp.at
  const std::string name = tarntest::TestToken() + "-frozen";
  tarntest::OcspRoute route(P(), name, IntRoute({}, "2022-06-15 12:00:00"));
  const int64_t producedAt = P().Pki().Time("ocsp.at");
  Fixture f;
  f.source.SetUrl(W(P().Url("front.http", "/ocsp/" + name)));
  struct Row {
    const char *name;
    int64_t time;
    bool kept;
  } rows[] = {
      {"time before producedAt", producedAt - 1, true},
      {"time = producedAt", producedAt, true},
      {"one second later", producedAt + 1, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    OcspResponse *response =
        f.source.GetOcspResponseAfterTime(Cert("leafA"), Cert("int"), row.time);
    EXPECT_EQ(row.kept, response != nullptr);
    if (response) {
      EXPECT_EQ(producedAt, response->GetProducedAt());
    }
  }
}

} // namespace
