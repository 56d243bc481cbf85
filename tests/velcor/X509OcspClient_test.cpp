// The OCSP sources that pick or combine other sources: the map (by issuer)
// and the stack, over stub sources that record what they were asked and
// which trust store they held.
#include <dostel/OcspException.h>
#include <dostel/OcspResponse.h>
#include <velcor/CryptException.h>
#include <velcor/Velcor.h>
#include <velcor/X509Certificate.h>
#include <velcor/X509MemoryStore.h>
#include <velcor/X509Name.h>
#include <velcor/X509OcspClientMap.h>
#include <velcor/X509OcspClientStack.h>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "common/printers.h"
#include "pki/TestPki.h"
#include "velcor/velcor_log.h"
#include "velcor_start.h"

namespace {

using DostelLib::OcspException;
using DostelLib::OcspResponse;
using tarntest::VelcorLog;
using VelcorLib::CryptException;
using VelcorLib::X509Certificate;
using VelcorLib::X509MemoryStore;
using VelcorLib::X509OcspClient;
using VelcorLib::X509OcspClientMap;
using VelcorLib::X509OcspClientStack;
using VelcorLib::X509Store;

const tarntest::TestPki &Pki() {
  tarntest::StartVelcorForTests();
  return tarntest::TestPki::ForThisRun();
}

X509Certificate Cert(const std::string &name) {
  return X509Certificate(Pki().Text(name + ".cert.pem").c_str());
}

std::string Upper(std::string text) {
  for (char &c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

template <class F> std::pair<int, std::string> Failure(F &&call) {
  try {
    call();
  } catch (const CryptException &e) {
    return {e.GetErrorNumber(), tarntest::ToUtf8(e.GetErrorMessage().c_str())};
  }
  return {-1, ""};
}

// Answers with its own response (or null, or throws) and records the calls
// and the trust store it held while asked.
class StubSource : public X509OcspClient {
public:
  enum class Mode { Answer, Null, ThrowOcsp };
  explicit StubSource(Mode mode = Mode::Answer) : m_mode(mode) {}

  OcspResponse *GetOcspResponse(const X509Certificate &,
                                const X509Certificate &) override {
    return Ask();
  }
  OcspResponse *GetOcspResponseAfterTime(const X509Certificate &,
                                         const X509Certificate &,
                                         const int64_t &time) override {
    lastTime = time;
    ++afterTimeCalls;
    return Ask();
  }

  int calls = 0;
  int afterTimeCalls = 0;
  int64_t lastTime = 0;
  X509Store *storeWhenAsked = nullptr;
  OcspResponse response;

private:
  OcspResponse *Ask() {
    ++calls;
    storeWhenAsked = GetTrustStore();
    if (m_mode == Mode::ThrowOcsp)
      OcspException::Throw(OcspException::kErrResponseVerification, u"stub");
    return m_mode == Mode::Answer ? &response : nullptr;
  }
  Mode m_mode;
};

// ---- map --------------------------------------------------------------------

TEST(X509OcspClientMap, PicksTheSourceOfTheIssuer) {
  // int and int-samedn share a subject name and differ in key.
  const X509Certificate leaf = Cert("leafA");
  const X509Certificate intCa = Cert("int");
  const X509Certificate sameDn = Cert("int-samedn");
  const std::string byName = intCa.GetSubjectName().GetSHA1HashHex().c_str();
  const std::string byCert = intCa.GetSHA1HashHex().c_str();
  ASSERT_EQ(byName,
            std::string(sameDn.GetSubjectName().GetSHA1HashHex().c_str()));
  ASSERT_NE(byCert, std::string(sameDn.GetSHA1HashHex().c_str()));

  struct Row {
    const char *name;
    X509OcspClientMap::cptIdentificationMethod method;
    std::string key;
    const X509Certificate *issuer;
    bool entryAnswers; // else the default source answers
  } rows[] = {
      {"by name, the issuer", X509OcspClientMap::cptIdentifyBySubjectName,
       byName, &intCa, true},
      {"by name, another key of the same name",
       X509OcspClientMap::cptIdentifyBySubjectName, byName, &sameDn, true},
      {"by name, key in upper case",
       X509OcspClientMap::cptIdentifyBySubjectName, Upper(byName), &intCa,
       true},
      {"by certificate, the issuer",
       X509OcspClientMap::cptIdentifyByCertificate, byCert, &intCa, true},
      {"by certificate, upper case",
       X509OcspClientMap::cptIdentifyByCertificate, Upper(byCert), &intCa,
       true},
      {"by certificate, another key of the same name",
       X509OcspClientMap::cptIdentifyByCertificate, byCert, &sameDn, false},
      {"by certificate, keyed by name",
       X509OcspClientMap::cptIdentifyByCertificate, byName, &intCa, false},
      {"any non-zero method is by certificate",
       static_cast<X509OcspClientMap::cptIdentificationMethod>(7), byCert,
       &intCa, true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    StubSource entry, fallback;
    X509OcspClientMap map;
    map.SetIssuerIdentificationMethod(row.method);
    map.AddOcspClientForIssuer(row.key.c_str(), &entry);
    map.SetDefaultClient(&fallback);
    StubSource &expected = row.entryAnswers ? entry : fallback;
    EXPECT_EQ(&expected.response, map.GetOcspResponse(leaf, *row.issuer));
    EXPECT_EQ(&expected.response,
              map.GetOcspResponseAfterTime(leaf, *row.issuer, 42));
    EXPECT_EQ(2, expected.calls);
    EXPECT_EQ(42, expected.lastTime);
    EXPECT_EQ(0, (row.entryAnswers ? fallback : entry).calls);
  }
}

TEST(X509OcspClientMap, EntriesAndTheDefaultSource) {
  const X509Certificate leaf = Cert("leafA");
  const X509Certificate intCa = Cert("int");
  const tarnstd::TarnString key = intCa.GetSubjectName().GetSHA1HashHex();

  // no entry, no default: null
  X509OcspClientMap map;
  EXPECT_EQ(nullptr, map.GetOcspResponse(leaf, intCa));

  // a null entry: the default source answers
  StubSource fallback;
  map.SetDefaultClient(&fallback);
  map.AddOcspClientForIssuer(key, nullptr);
  EXPECT_EQ(&fallback.response, map.GetOcspResponse(leaf, intCa));

  // a second source for the key replaces the first
  StubSource first, second;
  map.AddOcspClientForIssuer(key, &first);
  map.AddOcspClientForIssuer(Upper(key.c_str()).c_str(), &second);
  EXPECT_EQ(&second.response, map.GetOcspResponse(leaf, intCa));
  EXPECT_EQ(0, first.calls);

  // an entry that answers null is the answer: the default is not asked
  StubSource silent(StubSource::Mode::Null);
  map.AddOcspClientForIssuer(key, &silent);
  fallback.calls = 0;
  EXPECT_EQ(nullptr, map.GetOcspResponse(leaf, intCa));
  EXPECT_EQ(0, fallback.calls);

  // a copy keeps entries, default and method
  map.SetIssuerIdentificationMethod(
      X509OcspClientMap::cptIdentifyByCertificate);
  X509OcspClientMap copy(map);
  EXPECT_EQ(X509OcspClientMap::cptIdentifyByCertificate,
            copy.GetIssuerIdentificationMethod());
  EXPECT_EQ(&fallback.response, copy.GetOcspResponse(leaf, intCa));

  // exceptions of the chosen source pass through
  StubSource failing(StubSource::Mode::ThrowOcsp);
  map.SetIssuerIdentificationMethod(
      X509OcspClientMap::cptIdentifyBySubjectName);
  map.AddOcspClientForIssuer(key, &failing);
  EXPECT_THROW(map.GetOcspResponse(leaf, intCa), OcspException);
}

// The map lends a store only to sources without one, and takes it back
// from those only.
TEST(X509OcspClientMap, LentStoreLeavesOwnStoresAlone) {
  const X509Certificate leaf = Cert("leafA");
  const X509Certificate intCa = Cert("int");
  X509MemoryStore policyStore, ownStore;
  StubSource bare, owning, fallback;
  owning.SetTrustStore(&ownStore);
  X509OcspClientMap map;
  map.AddOcspClientForIssuer(intCa.GetSubjectName().GetSHA1HashHex(), &owning);
  map.AddOcspClientForIssuer("00", &bare);
  map.AddOcspClientForIssuer("01", nullptr);
  map.SetDefaultClient(&fallback);

  map.SetTrustStore(&policyStore);
  EXPECT_EQ(nullptr, map.GetTrustStore()); // the map keeps none itself
  EXPECT_EQ(&policyStore, bare.GetTrustStore());
  EXPECT_EQ(&policyStore, fallback.GetTrustStore());
  EXPECT_EQ(&ownStore, owning.GetTrustStore());
  ASSERT_NE(nullptr, map.GetOcspResponse(leaf, intCa));
  EXPECT_EQ(&ownStore, owning.storeWhenAsked);

  // lending again replaces only what the map lent
  X509MemoryStore another;
  map.SetTrustStore(&another);
  EXPECT_EQ(&another, bare.GetTrustStore());
  EXPECT_EQ(&ownStore, owning.GetTrustStore());

  map.SetTrustStore(nullptr);
  EXPECT_EQ(nullptr, bare.GetTrustStore());
  EXPECT_EQ(nullptr, fallback.GetTrustStore());
  EXPECT_EQ(&ownStore, owning.GetTrustStore());
  EXPECT_EQ(nullptr, map.GetTrustStore());
}

// ---- stack ------------------------------------------------------------------

TEST(X509OcspClientStack, AsksInOrderUntilOneAnswers) {
  const X509Certificate leaf = Cert("leafA");
  const X509Certificate intCa = Cert("int");
  for (int afterTime = 0; afterTime < 2; ++afterTime) {
    SCOPED_TRACE(afterTime ? "GetOcspResponseAfterTime" : "GetOcspResponse");
    StubSource a(StubSource::Mode::Null), b, c;
    X509OcspClientStack stack;
    auto ask = [&] {
      return afterTime ? stack.GetOcspResponseAfterTime(leaf, intCa, 7)
                       : stack.GetOcspResponse(leaf, intCa);
    };
    EXPECT_EQ(nullptr, ask()); // empty list
    stack.AddClient(&a);
    stack.AddClient(&b);
    stack.AddClient(&a); // stored once
    stack.AddClient(&c);
    EXPECT_EQ(&b.response, ask());
    EXPECT_EQ(1, a.calls);
    EXPECT_EQ(1, b.calls);
    EXPECT_EQ(0, c.calls);
    EXPECT_EQ(afterTime ? 1 : 0, b.afterTimeCalls);

    StubSource failing(StubSource::Mode::ThrowOcsp);
    X509OcspClientStack failingFirst;
    failingFirst.AddClient(&failing);
    failingFirst.AddClient(&b);
    try {
      afterTime ? failingFirst.GetOcspResponseAfterTime(leaf, intCa, 7)
                : failingFirst.GetOcspResponse(leaf, intCa);
      ADD_FAILURE() << "no exception";
    } catch (const OcspException &e) {
      EXPECT_EQ(OcspException::kErrResponseVerification, e.GetErrorNumber());
    }
    EXPECT_EQ(1, b.calls);
  }
}

TEST(X509OcspClientStack, KeepsTheStoreAndLendsItToSourcesWithout) {
  X509MemoryStore policyStore, ownStore;
  StubSource bare, owning;
  owning.SetTrustStore(&ownStore);
  X509OcspClientStack stack;
  stack.AddClient(&bare);
  stack.AddClient(&owning);

  stack.SetTrustStore(&policyStore);
  EXPECT_EQ(&policyStore, stack.GetTrustStore());
  EXPECT_EQ(&policyStore, bare.GetTrustStore());
  EXPECT_EQ(&ownStore, owning.GetTrustStore());

  stack.SetTrustStore(nullptr);
  EXPECT_EQ(nullptr, stack.GetTrustStore());
  EXPECT_EQ(nullptr, bare.GetTrustStore());
  EXPECT_EQ(&ownStore, owning.GetTrustStore());
}

// ---- parameters -------------------------------------------------------------

TEST(X509OcspSources, CertificateOrIssuerWithoutX509IsRefused) {
  const X509Certificate leaf = Cert("leafA");
  const X509Certificate intCa = Cert("int");
  const X509Certificate empty;
  struct Row {
    const char *name;
    const X509Certificate *cert;
    const X509Certificate *issuer;
    const char *message;
    const char *what; // in the Error line
  } rows[] = {
      {"no certificate", &empty, &intCa, "cert.GetX509()=NULL", "cert"},
      {"no issuer", &leaf, &empty, "issuer.GetX509()=NULL", "issuer"},
      {"neither: the certificate is named", &empty, &empty,
       "cert.GetX509()=NULL", "cert"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    VelcorLog log;
    StubSource source;
    X509OcspClientMap map;
    map.SetDefaultClient(&source);
    X509OcspClientStack stack;
    stack.AddClient(&source);
    X509OcspClient *sources[] = {&map, &stack};
    for (X509OcspClient *s : sources) {
      const auto plain =
          Failure([&] { s->GetOcspResponse(*row.cert, *row.issuer); });
      const auto timed = Failure(
          [&] { s->GetOcspResponseAfterTime(*row.cert, *row.issuer, 0); });
      EXPECT_EQ(102, plain.first);
      EXPECT_EQ(row.message, plain.second);
      EXPECT_EQ(102, timed.first);
      EXPECT_EQ(row.message, timed.second);
    }
    const std::string tail =
        std::string(": Bad parameter - ") + row.what + ".GetX509() is null";
    EXPECT_TRUE(log.HasLine("error", "GetOcspResponse" + tail)) << log.All();
    EXPECT_TRUE(log.HasLine("error", "GetOcspResponseAfterTime" + tail))
        << log.All();
    EXPECT_EQ(0, source.calls);
  }
}

} // namespace
