// One OCSP exchange without the network: libdostel's OcspClient against the
// same work done with OpenSSL's OCSP API directly, in one run.
//
//   ocsp_bench [--benchmark_min_time=...]
//
// A PKI is made in-process (a root, an end-entity certificate, a delegated
// responder with id-kp-OCSPSigning) and one BasicOCSPResponse "good" for
// the end entity, signed by the responder and carrying its certificate.
// Each side:
//   exchange: build the request (one SHA-256 CertID, no nonce, DER), then
//             decode the response, find the single response for the CertID,
//             verify signature, signer chain and delegation against a store
//             of the root, and check thisUpdate/nextUpdate;
//   response: the decoding and verification alone.
// libdostel also picks the issuer among candidates, keeps copies of the
// certificates, reads every field of the response and imports the
// responder's certificate; the ratios show what that costs.
#include <dostel/HttpClient.h>
#include <dostel/OcspArray.h>
#include <dostel/OcspCertificate.h>
#include <dostel/OcspClient.h>
#include <dostel/OcspHash.h>
#include <dostel/OcspResponse.h>
#include <dostel/OcspVector.h>
#include <dostel/StlStringW.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "bench_setup.h"
#include "ratios.h"

using namespace DostelLib;

namespace {

using bench::Certificate;
using bench::Require;

template <class T, void (*Free)(T*)>
struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Ptr = std::unique_ptr<T, Deleter<T, Free>>;
using KeyPtr = Ptr<EVP_PKEY, EVP_PKEY_free>;
using StorePtr = Ptr<X509_STORE, X509_STORE_free>;
using RequestPtr = Ptr<OCSP_REQUEST, OCSP_REQUEST_free>;
using ResponsePtr = Ptr<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using BasicPtr = Ptr<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using CertIdPtr = Ptr<OCSP_CERTID, OCSP_CERTID_free>;

KeyPtr RsaKey()
{
    KeyPtr key(EVP_RSA_gen(2048));
    Require(key != nullptr, "EVP_RSA_gen");
    return key;
}

struct Fixture
{
    KeyPtr rootKey, responderKey, eeKey;
    X509Ptr root, responder, ee;
    std::string response;  // OCSPResponse DER, "good" for ee

    Fixture() : rootKey(RsaKey()), responderKey(RsaKey()), eeKey(RsaKey())
    {
        root = Certificate(rootKey.get(), rootKey.get(), nullptr, "Bench Root", 1,
                           "critical,CA:TRUE", "critical,keyCertSign,cRLSign", nullptr, "keyid");
        responder =
            Certificate(responderKey.get(), rootKey.get(), root.get(), "Bench OCSP", 2,
                        "critical,CA:FALSE", "critical,digitalSignature", "OCSPSigning", "keyid");
        ee = Certificate(eeKey.get(), rootKey.get(), root.get(), "Bench Leaf", 3,
                         "critical,CA:FALSE", "critical,digitalSignature", nullptr, "keyid");
        CertIdPtr id(OCSP_cert_to_id(EVP_sha256(), ee.get(), root.get()));
        BasicPtr basic(OCSP_BASICRESP_new());
        Require(id && basic, "OCSP objects");
        Ptr<ASN1_TIME, ASN1_TIME_free> thisUpdate(X509_gmtime_adj(nullptr, -60));
        Ptr<ASN1_TIME, ASN1_TIME_free> nextUpdate(X509_gmtime_adj(nullptr, 3600));
        Require(OCSP_basic_add1_status(basic.get(), id.get(), V_OCSP_CERTSTATUS_GOOD, 0, nullptr,
                                       thisUpdate.get(), nextUpdate.get()) != nullptr,
                "OCSP_basic_add1_status");
        Require(OCSP_basic_sign(basic.get(), responder.get(), responderKey.get(), EVP_sha256(),
                                nullptr, 0) == 1,
                "OCSP_basic_sign");
        ResponsePtr r(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
        unsigned char* p = nullptr;
        const int n = i2d_OCSP_RESPONSE(r.get(), &p);
        Require(n > 0, "i2d_OCSP_RESPONSE");
        response.assign(reinterpret_cast<char*>(p), static_cast<size_t>(n));
        OPENSSL_free(p);
    }
};

const Fixture& F()
{
    static const Fixture fixture;
    return fixture;
}

// The "network": answers every request with the fixture's response.
class Canned : public HttpClient
{
public:
    OcspArray<unsigned char> Post(const char16_t*, const unsigned char*, unsigned int) override
    {
        const std::string& r = F().response;
        return OcspArray<unsigned char>(reinterpret_cast<const unsigned char*>(r.data()), r.size());
    }
    OcspArray<unsigned char> Post(const StlStringW& url,
                                  const OcspArray<unsigned char>& data) override
    {
        return Post(url.c_str(), data.GetData(), static_cast<unsigned int>(data.GetSize()));
    }
};

OcspCertificate Wrap(X509* cert)
{
    return OcspCertificate(cert);
}

void DostelExchange(benchmark::State& state)
{
    Canned transport;
    OcspClient client;
    client.SetHttpClient(&transport);
    client.SetUrl(StlStringW(u"http://127.0.0.1/"));
    client.SetHashAlgorithm(OcspHash::ocspHashSHA256);
    client.SetUseNonce(0);
    OcspVector<OcspCertificate> roots;
    roots.Add(Wrap(F().root.get()));
    client.SetIssuerCertificates(roots);
    client.SetCACertificates(roots);
    const OcspCertificate ee = Wrap(F().ee.get());
    for (auto _ : state) {
        OcspResponse response;
        client.SendRequest(ee, response, 1);
        benchmark::DoNotOptimize(response.GetSingleResponses().GetAt(0).GetCertificateStatus());
    }
}

// The OpenSSL side of one exchange; throws on any failure.
void OpenSslCheck(const std::string& der, OCSP_CERTID* id)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    ResponsePtr response(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
    Require(response && OCSP_response_status(response.get()) == OCSP_RESPONSE_STATUS_SUCCESSFUL,
            "response");
    BasicPtr basic(OCSP_response_get1_basic(response.get()));
    Require(basic != nullptr, "basic");
    const int index = OCSP_resp_find(basic.get(), id, -1);
    Require(index >= 0, "OCSP_resp_find");
    StorePtr store(X509_STORE_new());
    Require(store && X509_STORE_add_cert(store.get(), F().root.get()) == 1, "store");
    Require(OCSP_basic_verify(basic.get(), nullptr, store.get(), 0) == 1, "OCSP_basic_verify");
    ASN1_GENERALIZEDTIME *thisUpdate = nullptr, *nextUpdate = nullptr;
    const int status = OCSP_single_get0_status(OCSP_resp_get0(basic.get(), index), nullptr, nullptr,
                                               &thisUpdate, &nextUpdate);
    Require(status == V_OCSP_CERTSTATUS_GOOD, "status");
    Require(OCSP_check_validity(thisUpdate, nextUpdate, 300, -1) == 1, "OCSP_check_validity");
}

void OpenSslExchange(benchmark::State& state)
{
    for (auto _ : state) {
        RequestPtr request(OCSP_REQUEST_new());
        OCSP_CERTID* id = OCSP_cert_to_id(EVP_sha256(), F().ee.get(), F().root.get());
        Require(request && id && OCSP_request_add0_id(request.get(), id), "request");
        unsigned char* p = nullptr;
        const int n = i2d_OCSP_REQUEST(request.get(), &p);
        Require(n > 0, "i2d_OCSP_REQUEST");
        benchmark::DoNotOptimize(p);
        OPENSSL_free(p);
        OpenSslCheck(F().response, id);
    }
}

void DostelResponse(benchmark::State& state)
{
    OcspVector<OcspCertificate> roots;
    roots.Add(Wrap(F().root.get()));
    const std::string& der = F().response;
    for (auto _ : state) {
        OcspResponse response;
        response.Decode(reinterpret_cast<const unsigned char*>(der.data()), der.size());
        response.Verify(&roots);
        benchmark::DoNotOptimize(response.GetSingleResponses().GetAt(0).GetCertificateStatus());
    }
}

void OpenSslResponse(benchmark::State& state)
{
    CertIdPtr id(OCSP_cert_to_id(EVP_sha256(), F().ee.get(), F().root.get()));
    for (auto _ : state)
        OpenSslCheck(F().response, id.get());
}

BENCHMARK(DostelExchange);
BENCHMARK(OpenSslExchange);
BENCHMARK(DostelResponse);
BENCHMARK(OpenSslResponse);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Both sides must succeed on the fixture: a failure here would measure
    // error paths.
    {
        CertIdPtr id(OCSP_cert_to_id(EVP_sha256(), F().ee.get(), F().root.get()));
        OpenSslCheck(F().response, id.get());
        OcspVector<OcspCertificate> roots;
        roots.Add(Wrap(F().root.get()));
        OcspResponse response;
        response.Decode(reinterpret_cast<const unsigned char*>(F().response.data()),
                        F().response.size());
        response.Verify(&roots);
    }
    bench::RunAndPrintRatios("dostel / OpenSSL OCSP API",
                             {{"exchange", "DostelExchange", "OpenSslExchange"},
                              {"response", "DostelResponse", "OpenSslResponse"}});
    return 0;
}
